// The enable-state update passes: the rule tables against the registry, the
// rules' own edge cases on a full registry, settling within one call, and
// that a pass moves states only.
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/definitions/enable_rule_rows.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using definitions::EnableRule;
using definitions::EnableRuleRow;

// A pointer dynamic_cast gives null both for a null entry and for an entry of another type, so an
// unregistered number and a wrong kind both answer false without a check of their own.
bool is_switch(const ParameterRegistry& registry, int number) {
  return dynamic_cast<const BoolParameter*>(registry.find_parameter(number)) != nullptr;
}

// Accepts the same two types that set_number below can write, so an operand that passes here can
// also be set by a test.
bool is_number_entry(const ParameterRegistry& registry, int number) {
  const Parameter* entry = registry.find_parameter(number);
  return dynamic_cast<const FloatParameter*>(entry) != nullptr || dynamic_cast<const IntParameter*>(entry) != nullptr;
}

// Rules that compare a key need a choice entry. As in is_switch, an unregistered number answers
// false.
bool is_choice(const ParameterRegistry& registry, int number) {
  return dynamic_cast<const ChoiceParameter*>(registry.find_parameter(number)) != nullptr;
}

// Expands each row to the numbers first to first + count - 1, then checks that its operands have
// the type its rule reads. One set serves all tables, so a number ruled in two tables fails just
// like one ruled twice in the same table.
TEST(UpdateStatesTest, EveryRuledNumberIsRegisteredOnceAndReadsEntriesOfTheRightKind) {
  const ParameterRegistry registry{EngineSettings{}};
  std::set<int> ruled;
  for (const auto& table : definitions::enable_rule_tables()) {
    for (const EnableRuleRow& row : table) {
      SCOPED_TRACE(row.first);
      // With a count of 0 the loops over the row would run no check and the row would pass
      // unnoticed.
      ASSERT_GE(row.count, 1);
      for (int k = 0; k < row.count; ++k) {
        EXPECT_NE(registry.find_parameter(row.first + k), nullptr) << row.first + k;
        // The insert reports false when the number is already there. A row with first 10 and count
        // 3 takes 10, 11 and 12, so a later row starting at 12 fails.
        EXPECT_TRUE(ruled.insert(row.first + k).second) << "ruled twice: " << row.first + k;
      }
      // The rule decides which operands count: some read only source, some source and other, and
      // the band rules use source to look up a feature.
      switch (row.rule) {
        case EnableRule::follows_switch:
        case EnableRule::follows_switch_off:
          EXPECT_TRUE(is_switch(registry, row.source));
          break;
        case EnableRule::copies_enabled:
          // Any kind of entry will do here, since it is the enabled state that is copied and not a
          // value.
          EXPECT_NE(registry.find_parameter(row.source), nullptr);
          break;
        case EnableRule::switch_and_above:
        case EnableRule::switch_and_at_least:
        case EnableRule::switch_and_not_at_least:
          // For the threshold rules source is the switch and other is the entry holding the number
          // that is compared.
          EXPECT_TRUE(is_switch(registry, row.source));
          EXPECT_TRUE(is_number_entry(registry, row.other));
          break;
        case EnableRule::switch_and_key_equals:
        case EnableRule::switch_and_key_at_least:
        case EnableRule::switch_and_key_at_most:
          // The key rules compare the selected key of a choice, so other must be a choice and a
          // plain number entry fails.
          EXPECT_TRUE(is_switch(registry, row.source));
          EXPECT_TRUE(is_choice(registry, row.other));
          break;
        case EnableRule::switch_and_other_on:
        case EnableRule::switch_and_other_off:
          EXPECT_TRUE(is_switch(registry, row.source));
          EXPECT_TRUE(is_switch(registry, row.other));
          break;
        case EnableRule::follows_band_switch:
          // Source moves along with the row: entry first + k follows switch source + k, so a whole
          // run of switches must exist, not just the first.
          for (int k = 0; k < row.count; ++k) EXPECT_TRUE(is_switch(registry, row.source + k));
          break;
        case EnableRule::band_setting:
        case EnableRule::band_rms_block:
        case EnableRule::band_peak_setting: {
          // The operand checks below run only inside a matching feature. Without this flag a row
          // whose source matches no feature would pass with nothing checked.
          bool known = false;
          for (const auto& feature : definitions::kBandFeatures) {
            // Band rows name their feature by its enable switch. The band count and the detection
            // choices then come from the feature and not from the row.
            if (feature.enable_switch != row.source) continue;
            known = true;
            EXPECT_TRUE(is_switch(registry, feature.enable_switch));
            EXPECT_TRUE(is_number_entry(registry, feature.band_count));
            // Each band has a detection choice of its own, so a row of count 9 needs the nine
            // choices from first_detection to first_detection + 8.
            for (int k = 0; k < row.count; ++k) EXPECT_TRUE(is_choice(registry, feature.first_detection + k));
          }
          EXPECT_TRUE(known);
          break;
        }
        // No operand is checked for these rules; their rows are held only to the count,
        // registration and ruled-once checks above.
        case EnableRule::always_enabled:
        case EnableRule::always_disabled:
        case EnableRule::compound:
          break;
      }
    }
  }
}

// The number must be registered. The reference cast throws std::bad_cast for an entry that is not
// a switch, so a wrong number in a test cannot pass silently.
void set_switch(ParameterRegistry& registry, int number, bool on) {
  dynamic_cast<BoolParameter&>(*registry.find_parameter(number)).set_value(on);
}

// A float entry is written through its offset value, the same measure the post amplifier test
// reads back. Otherwise the entry must be an integer, and the cast drops any fraction.
void set_number(ParameterRegistry& registry, int number, float value) {
  Parameter* entry = registry.find_parameter(number);
  if (auto* f = dynamic_cast<FloatParameter*>(entry)) {
    f->set_offset_value(value);
  } else {
    dynamic_cast<IntParameter&>(*entry).set_value(static_cast<std::int32_t>(value));
  }
}

// Reads the enabled state, which is separate from a switch's value: a switch can be set on and
// still be disabled.
bool enabled(const ParameterRegistry& registry, int number) { return registry.find_parameter(number)->is_enabled(); }

struct SwitchSetting {
  int number;
  bool on;
};
struct NumberSetting {
  int number;
  float value;
};
// Switches are applied before numbers, then one update runs and the entry in checked is compared.
// Entries a case does not name keep what default settings give them, and empty lists change
// nothing.
struct EnableCase {
  const char* what;
  std::vector<SwitchSetting> switches;
  std::vector<NumberSetting> numbers;
  int checked;
  bool expected;
};

// Constants: FmEnab 109, FmEncSte 113, FmEncRds 114, WebEnab 524, AgEnable 25,
// AgBands 254, Mb3Enab 828, MbEnable 33, Si2Enab 549, SiEnab 281, B412On 422,
// AgMatrix 2608.
TEST(UpdateStatesTest, EnableRulesFollowTheirSwitches) {
  // A case must also set the switches that could override the one it tests: 828 goes off before 33
  // counts, and 549 before 281. With 254 at 2, entry 255 is enabled and 271 is not; at 3, 271 is
  // enabled too.
  const EnableCase cases[] = {
      {"web off: port disabled", {{524, false}}, {}, 525, false},
      {"web off: small page disabled", {{524, false}}, {}, 10170, false},
      {"web on: port enabled", {{524, true}}, {}, 525, true},
      {"web on: small page enabled", {{524, true}}, {}, 10170, true},
      {"FM off: RDS encoder switch disabled", {{109, false}, {114, true}}, {}, 114, false},
      {"FM off: RDS level disabled though RDS is set", {{109, false}, {114, true}}, {}, 116, false},
      {"FM off: last alternative frequency disabled", {{109, false}, {114, true}}, {}, 151, false},
      {"FM and RDS on: RDS level enabled", {{109, true}, {114, true}}, {}, 116, true},
      {"FM on, RDS off: programme name disabled", {{109, true}, {114, false}}, {}, 2799, false},
      {"FM on: lossy preparation disabled", {{109, true}}, {}, 278, false},
      {"FM off: lossy preparation enabled", {{109, false}}, {}, 278, true},
      {"FM section heading copies the FM switch's state, not its value", {{109, false}}, {}, 10056, true},
      {"AGC bands 2: second release enabled", {{25, true}}, {{254, 2}}, 255, true},
      {"AGC bands 2: third-band release disabled", {{25, true}}, {{254, 2}}, 271, false},
      {"AGC bands 3: third-band release enabled", {{25, true}}, {{254, 3}}, 271, true},
      {"AGC off: second release disabled", {{25, false}}, {{254, 3}}, 255, false},
      {"Vuviviror Evazivodiv 3 on: classic multiband disabled", {{828, true}}, {}, 33, false},
      {"classic multiband on: its speed-link switch enabled", {{828, false}, {33, true}}, {}, 88, true},
      {"classic multiband off: band clip switch disabled", {{828, false}, {33, false}}, {}, 90, false},
      {"compressor 2 on: old single band disabled", {{549, true}}, {}, 281, false},
      {"old single band on, its AGC off: normal style enabled", {{549, false}, {281, true}, {287, false}}, {}, 283, true},
      {"old single band and its AGC on: normal style disabled", {{549, false}, {281, true}, {287, true}}, {}, 283, false},
      {"pre-emphasis on, stereo and RDS off: pre-emphasis output enabled",
       {{109, true}, {110, true}, {113, false}, {114, false}}, {}, 112, true},
      {"stereo on: pre-emphasis output disabled", {{109, true}, {110, true}, {113, true}, {114, false}}, {}, 112, false},
      {"band count holder never operable", {}, {}, 10569, false},
      // Matrix mode (2608) works on sum and difference: the AGC's BS412
      // preparation (431, needs B412On 422, which needs FM 109) and its channel
      // separation (277) no longer apply.
      {"AGC and BS412 on, matrix off: BS412 preparation enabled",
       {{109, true}, {25, true}, {422, true}, {2608, false}}, {}, 431, true},
      {"matrix on: BS412 preparation disabled", {{109, true}, {25, true}, {422, true}, {2608, true}}, {}, 431, false},
      {"BS412 off: BS412 preparation disabled", {{109, true}, {25, true}, {422, false}, {2608, false}}, {}, 431, false},
      {"AGC off: BS412 preparation disabled", {{109, true}, {25, false}, {422, true}, {2608, false}}, {}, 431, false},
      {"matrix off: channel separation enabled", {{25, true}, {2608, false}}, {}, 277, true},
      {"matrix on: channel separation disabled", {{25, true}, {2608, true}}, {}, 277, false},
  };
  for (const EnableCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new registry for each case keeps switches and states of earlier cases from deciding a
    // later one.
    ParameterRegistry registry{EngineSettings{}};
    for (const SwitchSetting& s : c.switches) set_switch(registry, s.number, s.on);
    for (const NumberSetting& n : c.numbers) set_number(registry, n.number, n.value);
    // One call must settle the whole chain: with 109 off, 114 is disabled although it is set, and
    // 116 must follow in the same call.
    registry.update_states();
    EXPECT_EQ(enabled(registry, c.checked), c.expected);
  }
}

// With the switch on and a count of 3, entries 2264 to 2266 must be enabled and 2267 to 2272
// disabled.
TEST(UpdateStatesTest, BandSettingsFollowTheBandCount) {
  ParameterRegistry registry{EngineSettings{}};
  constexpr int kNdSwitch = 2176;
  constexpr int kNdBands = 2178;
  constexpr int kFirstMultiplier = 2264;  // XpMult of band 0
  set_switch(registry, kNdSwitch, true);
  set_number(registry, kNdBands, 3);
  registry.update_states();
  for (int band = 0; band < 9; ++band) {
    SCOPED_TRACE(band);
    EXPECT_EQ(enabled(registry, kFirstMultiplier + band), band < 3);
  }
  // The count stays at 3, so only the switch can be what disables the first three bands now.
  set_switch(registry, kNdSwitch, false);
  registry.update_states();
  for (int band = 0; band < 9; ++band) EXPECT_FALSE(enabled(registry, kFirstMultiplier + band)) << band;
}

// Turning the clipper off reaches entries visited before it: its value (8)
// follows in the first sweep, the composite clipper (2151, an earlier group)
// in the second, and what reads the composite clipper after that.
TEST(UpdateStatesTest, BackwardChainsSettleInOneCall) {
  EngineSettings settings;
  settings.FmEnab = 1;
  settings.LdEnab = 1;
  ParameterRegistry registry{settings};
  set_switch(registry, 113, true);   // stereo encoder
  set_switch(registry, 110, false);  // pre-emphasis off: the composite path is clear
  set_switch(registry, 114, true);   // RDS
  registry.update_states();
  // These are preconditions: if 8 or 2151 were already disabled, finding them disabled at the end
  // would prove nothing.
  ASSERT_TRUE(enabled(registry, 8));
  ASSERT_TRUE(enabled(registry, 2151));
  // The composite clipper is switched on only after the first call has enabled it. The next call
  // then lets the entries that need it off react.
  set_switch(registry, 2151, true);
  registry.update_states();
  ASSERT_FALSE(enabled(registry, 2171));  // AM asymmetry needs the composite clipper off
  ASSERT_FALSE(enabled(registry, 159));   // FM overdrive too

  // Only the clipper switch is touched. 2151 is not switched off, so 2171 and 159 can come back
  // only because a disabled switch counts as off.
  set_switch(registry, 539, false);
  registry.update_states();
  EXPECT_FALSE(enabled(registry, 8));
  EXPECT_FALSE(enabled(registry, 2151));
  EXPECT_TRUE(enabled(registry, 2171));
  EXPECT_TRUE(enabled(registry, 159));
}

// The first call gets real work by switching 539 off after construction. If two rules kept undoing
// each other, the second call would raise change flags again.
TEST(UpdateStatesTest, ASecondCallChangesNoFlag) {
  EngineSettings settings;
  settings.FmEnab = 1;
  settings.LdEnab = 1;
  settings.WebEnab = 1;
  ParameterRegistry registry{settings};
  set_switch(registry, 539, false);
  registry.update_states();
  // Change flags are kept per view, and those raised so far would hide what the second call does,
  // so they are cleared for ten views of each entry.
  for (int i = 0; i < registry.size(); ++i) {
    for (int view = 0; view < 10; ++view) {
      registry.entry(i).clear_enabled_changed(view);
      registry.entry(i).clear_layout_changed(view);
    }
  }
  // Nothing is changed between the two calls, so any flag found below was raised by this one.
  registry.update_states();
  for (int i = 0; i < registry.size(); ++i) {
    for (int view = 0; view < 10; ++view) {
      EXPECT_FALSE(registry.entry(i).enabled_changed(view)) << "entry " << registry.entry(i).number();
      EXPECT_FALSE(registry.entry(i).layout_changed(view)) << "entry " << registry.entry(i).number();
    }
  }
}

// Lists the texts in entry order as separate strings, so two lists taken at different times can be
// compared index by index.
std::vector<std::string> value_texts(ParameterRegistry& registry) {
  std::vector<std::string> texts;
  for (int i = 0; i < registry.size(); ++i) texts.emplace_back(registry.entry(i).value_text());
  return texts;
}

TEST(UpdateStatesTest, PassesChangeStatesNotValues) {
  ParameterRegistry registry{EngineSettings{}};
  // Switch features on and off so that many entries change state.
  const int switches[] = {109, 113, 114, 539, 25, 828, 33, 524, 2176, 549};
  for (int number : switches) set_switch(registry, number, true);
  // Taken after the switches are set and before the update, so the test's own writes are not
  // mistaken for changes made by a pass.
  const std::vector<std::string> before = value_texts(registry);
  std::vector<bool> states_before;
  for (int i = 0; i < registry.size(); ++i) states_before.push_back(registry.entry(i).is_enabled());
  registry.update_states();
  const std::vector<std::string> after = value_texts(registry);
  int state_changes = 0;
  for (int i = 0; i < registry.size(); ++i) {
    EXPECT_EQ(before[i], after[i]) << "entry " << registry.entry(i).number();
    // Counts entries whose enabled state moved in either direction.
    state_changes += registry.entry(i).is_enabled() != states_before[i] ? 1 : 0;
  }
  EXPECT_GT(state_changes, 0);  // the pass did work, so unchanged values mean something
}

// Post amplifier (7) and its 0 dB limit (540): a gain above 0 dB turns the
// limit off, and the slider ends at 1 while the limit holds, at 10 otherwise.
struct PostAmplifierCase {
  const char* what;
  // A linear factor, so 0 dB is 1.0.
  float gain;
  bool limit;
  // Differs from limit only where the gain is above 1.0 while the limit is on.
  bool limit_after;
  float slider_max;
};

TEST(UpdateStatesTest, PostAmplifierLimitDecidesTheSliderEnd) {
  // The first case traces the order: 1.5 is above 1.0, so the limit goes off, and only then is the
  // slider end chosen, giving 10 and not 1. A gain of exactly 1.0 is not above 0 dB and keeps the
  // limit.
  const PostAmplifierCase cases[] = {
      {"gain above 0 dB turns the limit off", 1.5f, true, false, 10.0f},
      {"gain below 0 dB keeps the limit", 0.8f, true, true, 1.0f},
      {"gain at exactly 0 dB keeps the limit", 1.0f, true, true, 1.0f},
      {"no limit: open slider", 0.8f, false, false, 10.0f},
      {"no limit, large gain: open slider", 3.0f, false, false, 10.0f},
  };
  for (const PostAmplifierCase& c : cases) {
    SCOPED_TRACE(c.what);
    ParameterRegistry registry{EngineSettings{}};
    auto& gain = dynamic_cast<FloatParameter&>(*registry.find_parameter(7));
    auto& limit = dynamic_cast<BoolParameter&>(*registry.find_parameter(540));
    // Start from the other slider end so the call must move it.
    gain.set_slider_max(c.slider_max == 1.0f ? 10.0f : 1.0f);
    // Gain and limit are both written before the call, so the pass sees the conflicting pair and
    // has to resolve it itself.
    gain.set_offset_value(c.gain);
    limit.set_value(c.limit);
    registry.update_states();
    EXPECT_EQ(limit.value(), c.limit_after);
    EXPECT_EQ(gain.scale().slider_max, c.slider_max);
    EXPECT_FLOAT_EQ(gain.offset_value(), c.gain);  // the gain never gives way
  }
}

// Searches by key and not by position, so the order of the list does not matter. Callers compare
// the returned text at once, before another update can swap the list.
const char* pty_name(const ParameterRegistry& registry, int key) {
  const auto* list = dynamic_cast<const ChoiceParameter*>(registry.find_parameter(117));
  for (const ChoiceItem& item : list->items()) {
    if (item.key == key) return item.display_text;
  }
  // An unknown key gives an empty text, which then shows up as an ordinary mismatch in the
  // comparison.
  return "";
}

// The programme-type names follow the pre-emphasis time (111): 75 us (key 1)
// is the North American setting and shows the RBDS names.
TEST(UpdateStatesTest, ProgrammeTypeNamesFollowThePreemphasisTime) {
  ParameterRegistry registry{EngineSettings{}};
  auto& time = dynamic_cast<ChoiceParameter&>(*registry.find_parameter(111));
  auto& pty = dynamic_cast<ChoiceParameter&>(*registry.find_parameter(117));
  // Selected before any list change, so the checks below show that the selection survives the swap
  // of names.
  pty.select_key(5);
  time.select_key(1);
  registry.update_states();
  // Programme types are five-bit codes, so either naming must cover the 32 keys 0 to 31.
  ASSERT_EQ(pty.items().size(), 32u);
  EXPECT_STREQ(pty_name(registry, 3), "Sports");
  EXPECT_STREQ(pty_name(registry, 5), "Rock");
  EXPECT_STREQ(pty_name(registry, 27), "Unassigned (27)");
  EXPECT_STREQ(pty_name(registry, 31), "Emergency");
  EXPECT_EQ(pty.selected_key(), 5);  // another naming of the same keys

  // Keys 3, 5 and 31 are named differently in the two lists, so a list that was not swapped fails
  // here.
  time.select_key(0);
  registry.update_states();
  ASSERT_EQ(pty.items().size(), 32u);
  EXPECT_STREQ(pty_name(registry, 3), "Information (Info)");
  EXPECT_STREQ(pty_name(registry, 5), "Education (Educate)");
  EXPECT_STREQ(pty_name(registry, 31), "Alarm - Alarm ! (Alarm !)");
  EXPECT_EQ(pty.selected_key(), 5);

  // Going back to key 1 shows that the swap works in both directions and not just once.
  time.select_key(1);
  registry.update_states();
  EXPECT_STREQ(pty_name(registry, 1), "News");
  EXPECT_STREQ(pty_name(registry, 29), "Weather");
}

// Classic multiband clip levels 65 to 74: a level that is negative or not a
// number becomes 20 (clipping off), and a level above 19.99 is disabled even
// while the clip switch would enable it.
struct ClipCase {
  const char* what;
  // Written to band 4 only, which is entry 69; the other nine levels get 5.0.
  float stored;
  float after;
  bool enabled;
};

// A level of -3 must first become 20 and then, being above 19.99, be disabled, all in one call.
// 19.99 itself is not above the threshold and stays enabled.
TEST(UpdateStatesTest, ClassicMultibandClipLevelsAreFixedByTheNextCall) {
  const ClipCase cases[] = {
      {"negative becomes off", -3.0f, 20.0f, false},
      {"not a number becomes off", std::numeric_limits<float>::quiet_NaN(), 20.0f, false},
      {"zero is a level", 0.0f, 0.0f, true},
      {"just below off", 19.99f, 19.99f, true},
      {"off", 20.0f, 20.0f, false},
      {"above off stays", 25.0f, 25.0f, false},
      {"ordinary level", 5.0f, 5.0f, true},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.what);
    ParameterRegistry registry{EngineSettings{}};
    set_switch(registry, 828, false);  // the newer multiband would switch the classic one off
    set_switch(registry, 33, true);
    set_switch(registry, 90, true);
    for (int band = 0; band < 10; ++band) {
      dynamic_cast<FloatParameter&>(*registry.find_parameter(65 + band)).set_value(band == 4 ? c.stored : 5.0f);
    }
    registry.update_states();
    const auto& level = dynamic_cast<const FloatParameter&>(*registry.find_parameter(69));
    // A value that is not a number equals nothing, so that case passes only if the level really
    // was replaced by 20.
    EXPECT_FLOAT_EQ(level.value(), c.after);
    EXPECT_EQ(level.is_enabled(), c.enabled);
    // Neighbouring bands keep their own level and state.
    EXPECT_FLOAT_EQ(dynamic_cast<const FloatParameter&>(*registry.find_parameter(68)).value(), 5.0f);
    EXPECT_TRUE(enabled(registry, 68));
  }
}

// The single-band panels of the interface group swap with the old single-band
// compressor (281): "SB" 10352 while it is on, "SB" 10451 while it is off.
TEST(UpdateStatesTest, SinglebandPanelsSwapWithTheOldSinglebandSwitch) {
  ParameterRegistry registry{EngineSettings{}};
  // 549 must be off first, because while it is on it disables 281 and the switch would not count.
  set_switch(registry, 549, false);
  set_switch(registry, 281, true);
  registry.update_states();
  EXPECT_TRUE(registry.find_parameter(10352)->is_visible());
  EXPECT_FALSE(registry.find_parameter(10451)->is_visible());
  set_switch(registry, 281, false);
  registry.update_states();
  EXPECT_FALSE(registry.find_parameter(10352)->is_visible());
  EXPECT_TRUE(registry.find_parameter(10451)->is_visible());
  // A disabled switch counts as off: the newer compressor disables 281.
  set_switch(registry, 281, true);
  // 281 has just been set on, so the panels can swap only through its disabled state. The call
  // must settle that state before it chooses the panel.
  set_switch(registry, 549, true);
  registry.update_states();
  EXPECT_FALSE(registry.find_parameter(10352)->is_visible());
  EXPECT_TRUE(registry.find_parameter(10451)->is_visible());
}

// Entries named by no rule keep the enabled state they have, either way.
TEST(UpdateStatesTest, AnEntryNamedByNoRuleKeepsItsEnabledState) {
  // Collects the ruled numbers from the tables themselves, so the choice of unruled entries below
  // is checked and not assumed.
  std::set<int> ruled;
  for (const auto& table : definitions::enable_rule_tables()) {
    for (const EnableRuleRow& row : table) {
      for (int k = 0; k < row.count; ++k) ruled.insert(row.first + k);
    }
  }
  const int unruled[] = {7, 109, 2804};  // post amplifier, FM switch, policy switch
  for (int number : unruled) {
    SCOPED_TRACE(number);
    // If a rule is ever added for one of these numbers, the test stops here and asks for another
    // example instead of failing on the state.
    ASSERT_EQ(ruled.count(number), 0u);
    // Both states are tried, since a pass that forced entries on or off would still agree with one
    // of them.
    for (bool state : {false, true}) {
      ParameterRegistry registry{EngineSettings{}};
      registry.find_parameter(number)->set_enabled(state);
      registry.update_states();
      EXPECT_EQ(enabled(registry, number), state);
    }
  }
}

}  // namespace
}  // namespace orvalis
