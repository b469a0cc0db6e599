// Every bound number entry of a registry built from the rows, with the bound
// the settings hold keeps it within and the engine's value in the entry's
// units: for tests that walk the whole registry.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "params/engine_binding.h"
#include "params/parameter_registry.h"
#include "params/settings_hold.h"
#include "records/engine_settings.h"

namespace orvalis::test {

struct BoundNumber {
  int at = 0;  // the entry's index
  int number = 0;
  std::string key;
  std::string section;
  const EngineBinding* binding = nullptr;
  int band = 0;
  HeldBound bound;
};

inline std::vector<BoundNumber> bound_numbers(ParameterRegistry& registry) {
  std::vector<BoundNumber> numbers;
  const auto& visits = registry.kept_walk().visits;
  for (std::size_t at = 0; at < visits.size() && static_cast<int>(at) < registry.size(); ++at) {
    const RowVisit visit = visits[at].visit();
    const EngineBinding& binding = visit.row.initial.binding;
    if (binding.type != BoundType::f32 && binding.type != BoundType::i32) continue;
    const Parameter& entry = registry.entry(static_cast<int>(at));
    if (entry.number() != visit.number()) continue;
    const std::optional<HeldBound> bound = held_bound(entry, visit.row);
    if (!bound) continue;
    numbers.push_back(BoundNumber{static_cast<int>(at), entry.number(), std::string(entry.key()),
                                  std::string(visit.section), &binding, visit.band, *bound});
  }
  return numbers;
}

// The engine's value of `number` in the entry's units (NaN when unlocatable).
inline double entry_value_in(const BoundNumber& number, const EngineSettings& settings) {
  const std::optional<double> value = read_engine_number(*number.binding, settings, number.band);
  return value ? *value : std::nan("");
}

inline bool within(double value, const HeldBound& bound) { return value >= bound.low && value <= bound.high; }

inline std::string describe(const BoundNumber& number) {
  return "#" + std::to_string(number.number) + " " + number.section + "/" + number.key + " [" +
         std::to_string(number.bound.low) + ", " + std::to_string(number.bound.high) + "]";
}

// The bound numbers of `settings` outside their bounds, described.
inline std::vector<std::string> values_outside_bounds(ParameterRegistry& registry, const EngineSettings& settings) {
  std::vector<std::string> outside;
  for (const BoundNumber& number : bound_numbers(registry)) {
    const double value = entry_value_in(number, settings);
    if (!within(value, number.bound)) outside.push_back(describe(number) + " holds " + std::to_string(value));
  }
  return outside;
}

}  // namespace orvalis::test

namespace orvalis::test {

// A value `share` of the bound's span inside `end`, an end of entry
// `number`'s bound (compared in single precision, as the entry stores it);
// nullopt when `end` is neither end (or the entry has no bound). For rows
// that check that an end differs from a value just inside.
inline std::optional<double> just_inside(int number, double end, double share = 0.01) {
  auto settings = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*settings);
  const auto single = [](double v) { return static_cast<float>(v); };
  for (const BoundNumber& bound_number : bound_numbers(registry)) {
    if (bound_number.number != number) continue;
    const HeldBound& bound = bound_number.bound;
    const double step = (bound.high - bound.low) * share;
    if (single(end) == single(bound.high)) return bound.high - step;
    if (single(end) == single(bound.low)) return bound.low + step;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace orvalis::test
