// The rounds of walks between the pieces of a command: after the first, a
// round visits only what the entry changed since can reach. Each command here
// is applied twice from the same state, once that way and once with the full
// round after every piece, and everything a round can touch must come out the
// same: every entry whole (values, texts, enabled and visible states, layout,
// slider ends, lists, the change flags of every view), the registry's own
// values, the bytes of the server's settings, the reply and what the command
// said on the standard error stream.
#include "web/command_applier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/layout_elements.h"
#include "params/parameter_registry.h"
#include "params/registry_snapshot.h"
#include "params/text_parameter.h"
#include "web/http_request.h"
#include "web/web_connection.h"
#include "web/web_interface.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

static_assert(std::is_trivially_copyable_v<EngineSettings>, "the settings are compared and put back as bytes");

// Entries whose steps reach other entries, named so that random commands meet
// them often: switches other entries follow (FM, stereo, RDS and its flags,
// BS412, the AGC, bandpass, the clipper and its composite path, the
// multiband sections and their band counts, the classic multiband section
// and its speed links, the bass boost, the single-band compressor, the polled settings file), crossovers
// with their neighbours, the post amplifier and its limit, the bass boost
// corners, the noise gate levels, the values of the compound rules, the
// pre-emphasis time the RDS programme-type list follows, the multiband
// section's time multipliers and aggressiveness, the distortion base of the
// clipper's curve, the classic multiband band clips, the RDS text, the
// polled file's name and the interface language.
const std::vector<int>& reaching_entries() {
  static const std::vector<int> numbers = [] {
    std::vector<int> list{109, 110, 112, 113, 114, 125, 120, 118, 422, 25, 98, 100, 243, 434, 539, 2584,
                          2586, 2588, 2151, 2161, 2608, 8, 159, 397, 2176, 2178, 828, 829, 10569, 10482,
                          10483, 33, 88, 89, 244, 281, 2804, 2805, 2592, 7, 540, 13, 111, 1891, 1804, 1805, 1882,
                          2585, 2799, 2607, 873, 874, 2244, 2245};
    const auto add_run = [&](int first, int count) {
      for (int k = 0; k < count; ++k) list.push_back(first + k);
    };
    add_run(2204, 9);  // crossovers of the three multiband sections
    add_run(833, 9);
    add_run(320, 10);
    add_run(247, 4);   // bass boost corners
    add_run(218, 7);   // noise gate band levels
    add_run(45, 20);   // classic multiband attack and decay speeds
    add_run(65, 10);   // classic multiband band clips
    return list;
  }();
  return numbers;
}

class CommandRounds : public ::testing::Test {
 protected:
  CommandRounds() : registry_(engine_->settings), web_(registry_, *engine_) {
    registry_.sync_from_engine(engine_->settings);
    for (int i = 0; i < registry_.size(); ++i) {
      const Parameter& entry = registry_.entry(i);
      const int number = entry.number();
      if (number < 0 || registry_.find_parameter(number) != &entry) continue;
      switch (entry.type_code()) {
        case TypeCode::boolean:
        case TypeCode::floating:
        case TypeCode::decibel:
        case TypeCode::integer:
        case TypeCode::hex_integer:
        case TypeCode::decimal_integer:
        case TypeCode::choice:
        case TypeCode::text:
          settable_.push_back(number);
          break;
        default:
          break;
      }
      // Half the entries have been on a page, so that replies name some.
      if (number % 2 == 0) web_.shown.flag(number);
    }
  }

  struct Outcome {
    std::string reply;
    std::string said;
    std::vector<std::string> entries;
    std::string registry_values;
    std::vector<unsigned char> settings;
  };

  // Collects the reply; `on_refusal_`, when set, runs as the refusal of a
  // malformed piece is sent, between that piece and the next.
  class RefusalHookConnection final : public WebConnection {
   public:
    explicit RefusalHookConnection(const std::function<void()>& on_refusal) : on_refusal_(on_refusal) {}
    void send(std::string_view bytes) override {
      text.append(bytes);
      if (on_refusal_ && bytes == "String should have form INT=VALUE\n") on_refusal_();
    }
    std::string text;

   private:
    const std::function<void()>& on_refusal_;
  };

  Outcome run(std::string command, bool rounds_of_changed_entries) {
    web_.commands.set_rounds_of_changed_entries(rounds_of_changed_entries);
    Outcome outcome;
    RefusalHookConnection out(on_refusal_);
    ::testing::internal::CaptureStderr();
    web_.commands.handle_command(out, command);
    outcome.said = ::testing::internal::GetCapturedStderr();
    outcome.reply = out.text;
    for (int i = 0; i < registry_.size(); ++i) outcome.entries.push_back(describe(registry_.entry(i)));
    std::ostringstream values;
    values << registry_.active_page << ' ' << registry_.active_bottom_block << ' ' << registry_.derived_level_pending;
    outcome.registry_values = values.str();
    outcome.settings = settings_bytes();
    return outcome;
  }

  std::vector<unsigned char> settings_bytes() {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&web_.hand_over.settings());
    return {bytes, bytes + sizeof(EngineSettings)};
  }
  void put_back_settings(const std::vector<unsigned char>& bytes) {
    std::memcpy(static_cast<void*>(&web_.hand_over.settings()), bytes.data(), bytes.size());
  }

  // Everything of an entry the walks and the pieces can change.
  static std::string describe(Parameter& entry) {
    std::ostringstream text;
    text << "#" << entry.number() << " enabled " << entry.is_enabled() << " visible " << entry.is_visible()
         << " translated " << entry.is_translated() << " flags " << entry.listed << entry.persisted
         << entry.resettable << entry.internal;
    const LayoutAttributes& l = entry.layout;
    text << " layout " << l.width << ',' << l.height << ',' << l.column_offset << ',' << l.row_offset << ','
         << int{l.flag_a} << ',' << int{l.flag_b} << ',' << l.mode << ',' << int{l.row_break};
    text << " changed ";
    for (int view = 0; view < kViewCount; ++view) {
      text << entry.value_changed(view) << entry.enabled_changed(view) << entry.layout_changed(view);
    }
    for (int j = 0; j < entry.value_count(); ++j) {
      const char* value = entry.value_to_text(j);
      text << " value " << (value != nullptr ? value : "-") << " at " << entry.normalized_value(j);
    }
    for (int i = 0; i < entry.translated_count(); ++i) {
      const char* shown = entry.display_text(i);
      text << " shows " << (shown != nullptr ? shown : "-");
    }
    if (const auto* f = entry_cast<const FloatParameter>(&entry)) {
      std::uint32_t bits = 0;
      const float value = f->value();
      std::memcpy(&bits, &value, sizeof bits);
      const FloatScale& s = f->scale();
      text << " float " << bits << " scale " << s.min << ',' << s.slider_max << ',' << s.range << ',' << s.decimals
           << ',' << s.exponent << ',' << s.multiplier;
    }
    if (const auto* c = entry_cast<const ChoiceParameter>(&entry)) {
      text << " items " << static_cast<const void*>(c->items().data()) << '+' << c->items().size() << " key "
           << c->selected_key() << " custom " << c->is_custom();
    }
    if (const auto* t = entry_cast<const TextParameter>(&entry)) text << " text " << t->text();
    if (const auto* curve = entry_cast<const CurveParameter>(&entry)) {
      const CurveBlock& block = curve->block();
      text << " curve " << block.scale << ',' << block.revision;
    }
    return text.str();
  }

  // A value text for `number` of the kind its entry reads, valid or not.
  std::string value_for(int number) {
    const Parameter* entry = registry_.find_parameter(number);
    const int pick = static_cast<int>(random_() % 10);
    switch (entry->type_code()) {
      case TypeCode::boolean: {
        static const char* const kTexts[] = {"0", "1", "0", "1", "0", "1", "7", "x", "-1", ""};
        return kTexts[pick];
      }
      case TypeCode::choice:
        return std::to_string(static_cast<int>(random_() % 14) - 1);
      case TypeCode::text: {
        static const char* const kTexts[] = {"RADIO",   "A%7CB%25C", "5%u20AC", "X%5CR", "",
                                             "FM%2099", "%u00C9",    "NEWS",    "%5Cf1", "JAZZ"};
        return kTexts[pick];
      }
      case TypeCode::hex_integer:
      case TypeCode::decimal_integer:
        return pick == 0 ? "zz" : std::to_string(random_() % 70000);
      default: {
        static const char* const kTexts[] = {"0", "1", "nan", "inf", "-3", "2", "abc"};
        if (pick < 7) return kTexts[pick];
        return std::to_string(static_cast<double>(random_() % 1001) / 1000.0);
      }
    }
  }

  std::string random_command() {
    std::string command;
    const int pieces = 1 + static_cast<int>(random_() % 40);
    int previous = reaching_entries().front();
    for (int p = 0; p < pieces; ++p) {
      if (p > 0) command += '&';
      const unsigned kind = random_() % 20;
      if (kind == 0) {
        command += "abc";  // malformed
        continue;
      }
      if (kind == 1) {
        command += "10640=1";  // no such entry
        continue;
      }
      int number = previous;
      if (kind >= 4 && kind < 12) {
        number = reaching_entries()[random_() % reaching_entries().size()];
      } else if (kind >= 12) {
        number = settable_[random_() % settable_.size()];
      }
      if (registry_.find_parameter(number) == nullptr) number = settable_.front();
      previous = number;
      command += std::to_string(number) + "=" + value_for(number);
    }
    return command;
  }

  // Applies `command` both ways from the state as it stands and compares;
  // the state the full rounds left is kept for the next command.
  void compare_ways(const std::string& command) {
    const RegistrySnapshot before(registry_);
    const std::vector<unsigned char> settings_before = settings_bytes();
    const Outcome partial = run(command, true);
    before.restore(registry_);
    put_back_settings(settings_before);
    const Outcome full = run(command, false);
    EXPECT_EQ(partial.reply, full.reply) << command;
    EXPECT_EQ(partial.said, full.said) << command;
    EXPECT_EQ(partial.registry_values, full.registry_values) << command;
    ASSERT_EQ(partial.entries.size(), full.entries.size());
    int differences = 0;
    for (std::size_t i = 0; i < full.entries.size() && differences < 5; ++i) {
      if (partial.entries[i] == full.entries[i]) continue;
      ++differences;
      ADD_FAILURE() << "entry at " << i << " after " << command << "\n  partial: " << partial.entries[i]
                    << "\n  full:    " << full.entries[i];
    }
    std::size_t first_byte = 0;
    while (first_byte < full.settings.size() && partial.settings[first_byte] == full.settings[first_byte]) ++first_byte;
    EXPECT_EQ(first_byte, full.settings.size()) << "settings differ from byte " << first_byte << " after " << command;
  }

  void compare_random_commands(int commands) {
    for (int c = 0; c < commands && !HasFailure(); ++c) compare_ways(random_command());
  }

  // Applies `command` with full rounds only: a starting state.
  void set_up_with(std::string command) { run(std::move(command), false); }

  AlignedObject<Engine> engine_ = make_aligned_object<Engine>();
  ParameterRegistry registry_;
  WebInterface web_;
  std::vector<int> settable_;
  std::mt19937 random_{20261215};
  std::function<void()> on_refusal_;
};

TEST_F(CommandRounds, FromTheDefaultsEveryRoundEndsAsTheFullOne) { compare_random_commands(60); }

TEST_F(CommandRounds, WithFmRdsAndTheMultibandSectionsOnEveryRoundEndsAsTheFullOne) {
  set_up_with("109=1&110=1&113=1&114=1&125=1&120=1&422=1&25=1&98=1&539=1&2584=1&2151=1&434=1");
  set_up_with("10482=0.5&10569=0.6&2176=1&828=1&33=1&88=1&89=1&244=1&540=0&7=0.9&2592=1");
  random_.seed(7);
  compare_random_commands(60);
}

TEST_F(CommandRounds, FromSettingsTheEngineHeldEveryRoundEndsAsTheFullOne) {
  // Whatever the engine held: the registry follows a copy from it, the
  // server's settings keep theirs until the first round.
  EngineSettings& engine = engine_->settings;
  engine.MainPosL = 0;
  engine.MainPosA = 3.0f;
  engine.NoisLevl = 0.5f;
  engine.LdEnab = 1;
  registry_.sync_from_engine(engine);
  random_.seed(99);
  compare_random_commands(60);
}

// The most pieces a command may carry, each on another entry: 255 rounds
// after the first that each follow one entry's change.
TEST_F(CommandRounds, ACommandOfTheMostPiecesEachOnAnotherEntryEndsAsTheFullOne) {
  set_up_with("109=1&113=1&114=1&33=1&88=1&244=1");
  for (int round = 0; round < 3 && !HasFailure(); ++round) {
    std::vector<int> numbers;
    for (const int number : reaching_entries()) {
      const bool known = registry_.find_parameter(number) != nullptr;
      if (known && std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    }
    for (std::size_t i = 0; numbers.size() < static_cast<std::size_t>(kMaxCommandPieces); i += 7) {
      const int number = settable_[(i + static_cast<std::size_t>(round)) % settable_.size()];
      if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    }
    std::shuffle(numbers.begin(), numbers.end(), random_);
    std::string command;
    for (const int number : numbers) {
      if (!command.empty()) command += '&';
      command += std::to_string(number) + "=" + value_for(number);
    }
    compare_ways(command);
  }
}

// An answered message box hands its answer to its switch after the copy walk
// has passed the switch: the next round must copy it all the same.
TEST_F(CommandRounds, ASwitchAMessageBoxSetBehindTheCopyReachesTheSettingsNextRound) {
  auto* box = dynamic_cast<MessageBoxElement*>(registry_.find_parameter(10431));
  ASSERT_NE(box, nullptr);
  for (const bool dont_show : {true, false, true}) {
    box->answer(dont_show);
    compare_ways("6=0.5&7=0.25");
    box->answer(!dont_show);
    compare_ways("6=0.25&7=0.5&6=0.75");
  }
}

// An answer that comes while a command runs, taken by a round that follows
// only the box's own piece: its switch is left behind by that round's copy,
// so the round after it must be a full one all the same.
TEST_F(CommandRounds, AnAnswerTakenInARoundOfChangedEntriesStillReachesTheSettings) {
  constexpr int kBox = 10431;
  auto* box = dynamic_cast<MessageBoxElement*>(registry_.find_parameter(kBox));
  ASSERT_NE(box, nullptr);
  for (const bool dont_show : {true, false, true}) {
    SCOPED_TRACE(dont_show);
    // The answer comes with the malformed piece, after the box's own piece:
    // the round that follows the box's piece takes it.
    on_refusal_ = [box, dont_show] { box->answer(dont_show); };
    compare_ways("6=0.5&7=0.25&10431=1&abc&6=0.75");
    on_refusal_ = nullptr;
  }
}

// The two orders the pieces of one command meet each other in, each piece's
// clamp following the layout refresh of the one before it: the post amplifier
// meets the slider end its limit switch set, and a crossover meets its
// neighbour as the piece before left it.
TEST_F(CommandRounds, APieceMeetsTheLayoutThePieceBeforeLeft) {
  for (const char* command :
       {"540=0&7=0&540=1&7=1", "540=0&7=1&540=1", "328=0.6&329=0.7&328=0.8&329=0.95", "329=0.2&328=0.9&329=0.95",
        "247=0.9&248=0.1&249=0.5&250=0.05", "2204=0.9&2205=0.1&10569=0.2&2206=0.95"}) {
    compare_ways(command);
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
