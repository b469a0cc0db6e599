// Every bound number entry of the registry, at values beyond each end of its
// bound, on every road a value takes to the engine: a settings file, a
// preset's direct write into the engine, a web command while running, and a
// rate change afterwards. What the stages read (the engine's settings) lies
// within the bound, and what was read reads back unchanged: the entries that
// exports and the web panel show, and the listing's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"
#include "settings/settings_file_reader.h"
#include "settings/settings_file_writer.h"
#include "support/engine_run.h"
#include "support/held_bounds.h"
#include "support/test_support.h"
#include "web/web_command.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using test::BoundNumber;

constexpr int kVuvivirorSwitch = 828;
constexpr double kFloatLimit = std::numeric_limits<float>::max();

struct FarValue {
  const char* name;
  double (*make)(const HeldBound& bound);
  bool in_texts = true;  // a settings file or a command can carry it
};

double span_of(const HeldBound& b) { return std::isinf(b.low) || std::isinf(b.high) ? 1.0 : b.high - b.low; }

// Values beyond an end; a value that lands inside the bound is not tried.
const FarValue kFarValues[] = {
    {"the top x10", [](const HeldBound& b) { return b.high * 10.0; }},
    {"the top x1e3", [](const HeldBound& b) { return b.high * 1e3; }},
    {"the low end x10", [](const HeldBound& b) { return b.low * 10.0; }},
    {"the low end x1e3", [](const HeldBound& b) { return b.low * 1e3; }},
    {"1e30", [](const HeldBound&) { return 1e30; }},
    {"the float limit", [](const HeldBound&) { return kFloatLimit; }},
    {"minus the float limit", [](const HeldBound&) { return -kFloatLimit; }},
    {"NaN", [](const HeldBound&) { return std::nan(""); }, false},
    {"-1", [](const HeldBound&) { return -1.0; }},
    {"minus the slider's span", [](const HeldBound& b) { return -span_of(b); }},
    {"the low end minus the span", [](const HeldBound& b) { return b.low - span_of(b); }},
    {"the top plus the span", [](const HeldBound& b) { return b.high + span_of(b); }},
    {"a tenth of a positive low end", [](const HeldBound& b) { return b.low > 0.0 ? b.low / 10.0 : b.low; }},
    {"a thousandth of a positive low end", [](const HeldBound& b) { return b.low > 0.0 ? b.low / 1e3 : b.low; }},
};

bool beyond(double value, const HeldBound& bound) { return !test::within(value, bound); }

// Equal as the entry holds them (a float entry in single precision, also
// where the engine keeps an integer).
bool same(double a, double b) {
  return static_cast<float>(a) == static_cast<float>(b) || (std::isnan(a) && std::isnan(b));
}

// The value as the entry and the engine store it: a float in single
// precision, an integer (or a float the engine keeps as an integer)
// truncated and saturated.
double as_stored(const Parameter& entry, const EngineBinding& binding, double value) {
  if (entry.value_class() == ValueClass::integer || binding.type == BoundType::i32) {
    if (std::isnan(value)) return entry.value_class() == ValueClass::integer ? 0.0 : value;
    value = std::trunc(std::fmax(std::fmin(value, 2147483647.0), -2147483648.0));
    if (entry.value_class() == ValueClass::integer) return value;
  }
  // A float behind a transform reads back as the engine keeps it.
  if (binding.transform.kind != TransformKind::direct) {
    const auto engine_value = static_cast<float>(to_engine_value(binding.transform, value));
    value = to_entry_value(binding.transform, engine_value);
  }
  return static_cast<double>(static_cast<float>(value));
}

std::string value_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The entry's value in its own units.
double entry_number(Parameter& entry) {
  if (const auto* real = entry_cast<FloatParameter>(&entry)) return real->value();
  if (const auto* integer = entry_cast<IntParameter>(&entry)) return integer->value();
  return std::nan("");
}

// The classic multiband compressor's clip positions: the registry's own rule
// turns a negative or undefined position into 20 (off) as it copies the
// engine's value in, so the entry shows 20 where the engine stores such a
// value; the listing still shows the stored value.
constexpr int kFirstClassicClip = 65;
constexpr int kLastClassicClip = 74;

class SettingsHoldRoads : public test::WithFftPlans {
 protected:
  struct Given {
    BoundNumber number;
    double value;  // as the entry stores it
  };

  // The far value `kind` for every bound number that has one beyond its bound.
  static std::vector<Given> far_values(ParameterRegistry& registry, const FarValue& kind, bool texts_only) {
    std::vector<Given> given;
    for (const BoundNumber& number : test::bound_numbers(registry)) {
      Parameter& entry = registry.entry(number.at);
      const double value = as_stored(entry, *number.binding, kind.make(number.bound));
      if (!beyond(value, number.bound)) continue;
      // A text (a file, a web command) carries neither NaN nor an integer
      // beyond the entry's limits: the entry refuses or clamps those itself.
      if (texts_only && (std::isnan(value) || entry.value_class() == ValueClass::integer)) continue;
      given.push_back({number, value});
    }
    return given;
  }

  static bool rewritten_by_a_rule(const Given& g) {
    return g.number.number >= kFirstClassicClip && g.number.number <= kLastClassicClip &&
           !(g.value >= 0.0);
  }

  // What the stages read lies within the bound; what was read reads back.
  static void expect_held_and_stored(ParameterRegistry& registry, const EngineSettings& settings,
                                     const std::vector<Given>& given, const char* road) {
    const EngineSettings stored = registry.stored_settings(settings);
    registry.sync_from_engine(const_cast<EngineSettings&>(settings));
    int outside = 0;
    int changed = 0;
    for (const Given& g : given) {
      const double read = test::entry_value_in(g.number, settings);
      if (!test::within(read, g.number.bound) && ++outside <= 10) {
        ADD_FAILURE() << road << ": " << test::describe(g.number) << " given " << value_text(g.value)
                      << ": the stages read " << value_text(read);
      }
      const double shown = rewritten_by_a_rule(g) ? g.value : entry_number(registry.entry(g.number.at));
      const double listed = test::entry_value_in(g.number, stored);
      if ((!same(shown, g.value) || !same(listed, g.value)) && ++changed <= 10) {
        ADD_FAILURE() << road << ": " << test::describe(g.number) << " given " << value_text(g.value)
                      << ": the entry shows " << value_text(shown) << ", the listing " << value_text(listed);
      }
    }
    EXPECT_EQ(outside, 0) << road;
    EXPECT_EQ(changed, 0) << road;
  }
};

TEST_F(SettingsHoldRoads, EveryBoundNumberBeyondItsBoundIsHeldAndReadsBackAsStored) {
  test::ScratchFolder folder;
  const std::vector<float> input(2 * 8192, 1000.0f);
  for (const FarValue& kind : kFarValues) {
    SCOPED_TRACE(kind.name);
    // A settings file: written by one registry, read by the program's road.
    if (kind.in_texts) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      ParameterRegistry writer(engine->settings);
      std::vector<Given> given = far_values(writer, kind, true);
      for (Given& g : given) {
        Parameter& entry = writer.entry(g.number.at);
        entry.set_from_text(0, value_text(g.value));
        // The file keeps nine decimals: what it holds is what was read.
        g.value = as_stored(entry, *g.number.binding, std::strtod(entry.value_to_text(0), nullptr));
      }
      std::erase_if(given, [](const Given& g) { return !beyond(g.value, g.number.bound); });
      const std::string name = folder.file("far.orv");
      ASSERT_TRUE(save_settings_file(writer, name, true));
      ParameterRegistry registry(engine->settings);
      std::FILE* quiet = std::tmpfile();
      load_settings_file(engine->settings, registry, name, false, quiet, nullptr);
      std::fclose(quiet);
      // What the reader stored: its rules convert a few values (an older
      // form's sign, a classic band's clip position past its range), and
      // entries kept in no file keep their defaults.
      std::vector<Given> carried;
      for (Given g : given) {
        if (!registry.entry(g.number.at).persisted) continue;
        g.value = as_stored(registry.entry(g.number.at), *g.number.binding, entry_number(registry.entry(g.number.at)));
        if (beyond(g.value, g.number.bound)) carried.push_back(g);
      }
      EXPECT_GT(carried.size(), given.size() / 2);
      expect_held_and_stored(registry, engine->settings, carried, "a settings file");
      // A rate change reconfigures the engine; what it writes is its own.
      test::run_engine(*engine, input, 32000.0f);
      test::run_engine(*engine, input, 96000.0f);
      expect_held_and_stored(registry, engine->settings, carried, "after a reconfiguration");
    }
    // A preset's direct write: the engine written without the registry, then
    // the preset road's closing hold.
    {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      ParameterRegistry registry(engine->settings);
      const std::vector<Given> given = far_values(registry, kind, false);
      for (const Given& g : given) {
        ASSERT_TRUE(write_engine_number(*g.number.binding, engine->settings, g.number.band, g.value));
      }
      registry.hold_settings(engine->settings);
      expect_held_and_stored(registry, engine->settings, given, "a preset's direct write");
    }
    // Web commands while running, entry by entry, as the command applier
    // follows its pieces: a round of the walks after each, into the server's
    // copy of the settings. (The web's own conversion takes most values only
    // within their slider; the registry's text path stands for one it takes.)
    if (kind.in_texts) {
      AlignedObject<Engine> engine = make_aligned_object<Engine>();
      ParameterRegistry registry(engine->settings);
      EngineSettings server_copy = engine->settings;
      registry.follow_change(server_copy);
      std::vector<Given> given = far_values(registry, kind, true);
      for (const Given& g : given) {
        registry.entry(g.number.at).set_from_text(0, value_text(g.value));
        registry.follow_change_of(g.number.number, server_copy);
      }
      // The layout refresh keeps crossovers and bass-boost frequencies in
      // order: what the registry holds after the commands is the stored value.
      for (Given& g : given) {
        g.value = as_stored(registry.entry(g.number.at), *g.number.binding, entry_number(registry.entry(g.number.at)));
      }
      std::erase_if(given, [](const Given& g) { return !beyond(g.value, g.number.bound); });
      EXPECT_FALSE(given.empty());
      expect_held_and_stored(registry, server_copy, given, "a web command");
      // A later command on another entry starts from the copy the engine
      // holds: the values held before stay held and stored.
      EngineSettings next_copy = server_copy;
      std::string scratch;
      set_from_web(*registry.find_parameter(kVuvivirorSwitch), "1", scratch);
      registry.follow_change(next_copy);
      expect_held_and_stored(registry, next_copy, given, "a web command after another");
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
