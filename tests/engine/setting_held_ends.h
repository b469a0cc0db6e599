// The table machinery of the tests that settings beyond a slider's end give
// the very output of that end: a row names an entry by number (keys repeat,
// numbers do not), the stages it needs on, the partners that let its code run,
// values beyond the end and the end itself. Values are set through the
// registry's text path, as a settings file sets them. Each test file brings
// its own programme.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/random.h"
#include "engine/engine.h"
#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "support/engine_run.h"
#include "support/held_bounds.h"

namespace orvalis::test {

using StageSetup = void (*)(EngineSettings&);

struct HeldEndSetting {
  int number;
  const char* text;
};

struct HeldEnd {
  const char* name;
  StageSetup stages;
  std::vector<HeldEndSetting> partners;
  int number;
  std::vector<const char*> beyond;
  const char* end;
  // A value just inside a hold a stage keeps within its entry's bound; by
  // default a hundredth of the bound's span inside the end.
  const char* inside = nullptr;
  // Why the row's programme cannot tell its end from a value inside (then
  // not tried); nullptr: it can.
  const char* untold = nullptr;
  // The rules between the settings run after the values are set, as a
  // settings file's reading runs them: for an entry whose derived values
  // reach the engine through a rule (the clipper curve's floor).
  bool with_rules = false;
};

// A fresh engine with the row's partners and `value` for its entry, seeded,
// run over `input`.
inline std::vector<float> run_held_end(const HeldEnd& row, const char* value, const std::vector<float>& input,
                                       float rate_hz) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  seed_random(1);
  ParameterRegistry registry(engine->settings);
  for (const HeldEndSetting& setting : row.partners) {
    const int at = registry.index_of(setting.number);
    EXPECT_GE(at, 0) << "entry " << setting.number;
    if (at >= 0) registry.entry(at).set_from_text(0, setting.text);
  }
  const int at = registry.index_of(row.number);
  EXPECT_GE(at, 0) << "entry " << row.number;
  if (at >= 0) registry.entry(at).set_from_text(0, value);
  if (row.with_rules) registry.update_states();
  registry.sync_to_engine(engine->settings);
  row.stages(engine->settings);
  engine->apply_settings();
  if (registry.derived_level_pending) {
    registry.derived_level_pending = false;
    engine->update_derived_level();
  }
  return run_engine(*engine, input, rate_hz);
}

// The first sample where two outputs differ, or -1.
inline long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return static_cast<long>(i);
  }
  return -1;
}

// The row's end differs from a value just inside its entry's bound, so that
// a hold tighter than the bound (every value beyond and the end held to one
// value inside) fails the row: a hundredth of the span inside, or where the
// programme does not tell that apart, a tenth, then half.
inline void expect_end_differs_from_inside(int number, const char* end, const std::vector<float>& at_end,
                                           const std::function<std::vector<float>(const char*)>& run,
                                           const char* given_inside = nullptr) {
  std::vector<std::string> tried;
  for (const double share : {0.01, 0.1, 0.5}) {
    const std::optional<double> inside =
        given_inside != nullptr ? std::optional<double>(std::strtod(given_inside, nullptr))
                                : just_inside(number, std::strtod(end, nullptr), share);
    ASSERT_TRUE(inside.has_value()) << end << " is no end of entry " << number << "'s bound";
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", *inside);
    if (first_difference(run(text), at_end) != -1) return;
    tried.emplace_back(text);
    if (given_inside != nullptr) break;
  }
  std::string list;
  for (const std::string& text : tried) list += " " + text;
  ADD_FAILURE() << "the end " << end << " sounds as every value inside it tried:" << list;
}

// Every value beyond each row's end gives the bytes of the end.
template <std::size_t N>
void expect_held_ends(const HeldEnd (&rows)[N], const std::vector<float>& input, float rate_hz) {
  for (const HeldEnd& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<float> at_end = run_held_end(row, row.end, input, rate_hz);
    ASSERT_EQ(at_end.size(), input.size());
    if (row.untold == nullptr) expect_end_differs_from_inside(row.number, row.end, at_end,
                                   [&](const char* value) { return run_held_end(row, value, input, rate_hz); },
                                   row.inside);
    for (const char* value : row.beyond) {
      EXPECT_EQ(first_difference(run_held_end(row, value, input, rate_hz), at_end), -1)
          << "at " << value << " the output differs from the end's (" << row.end << ")";
    }
  }
}

}  // namespace orvalis::test
