/*
 * Holds bound engine numbers inside a range and remembers what was stored before. hold() pairs the
 * kept walk's visits with the registry's entries, asks held_bound() for each bound in entry units,
 * and passes it to hold_one(), which writes the clamped value and records both values by byte
 * offset. The readers, stored_engine_value() and stored_settings(), trust a record only while the
 * settings at that offset still equal its held value. A registry write must therefore be preceded
 * by forget(), or a new value equal to the held one would pass for the old record.
 */
#include "params/settings_hold.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "params/entry_cast.h"
#include "params/entry_row.h"
#include "params/parameter_registry.h"
#include "params/settings_hold_exceptions.h"

namespace orvalis {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Both ends of a range are inclusive and the first match wins: 70 finds the 65 to 74 exception, 75
// finds none of that one.
const HoldException* exception_of(int number) {
  for (const HoldException& exception : kHoldExceptions) {
    if (number >= exception.first && number <= exception.last) return &exception;
  }
  return nullptr;
}

double end_of(HeldEnd end, float value, double row_end, double open_end) {
  switch (end) {
    case HeldEnd::widened:
      return value;
    case HeldEnd::open:
      return open_end;
    case HeldEnd::row:
      break;
  }
  return row_end;
}

// The value's place in the settings, for the number bindings only.
const void* number_place(const EngineBinding& binding, const EngineSettings& settings, int band) {
  auto& s = const_cast<EngineSettings&>(settings);  // the locators only compute an address
  const int index = binding.index_base + band;
  switch (binding.type) {
    case BoundType::f32:
      return binding.f32(s, index);
    case BoundType::i32:
      return binding.i32(s, index);
    default:
      return nullptr;
  }
}

// `place` must point inside this same `settings` object, since the offset is later applied to
// other copies of it.
std::ptrdiff_t offset_in(const EngineSettings& settings, const void* place) {
  return static_cast<const char*>(place) - reinterpret_cast<const char*>(&settings);
}

double raw_value(BoundType type, const void* place) {
  if (type == BoundType::f32) return *static_cast<const float*>(place);
  return *static_cast<const std::int32_t*>(place);
}

// Exactly the held value, NaN never (a stored NaN is never held as NaN).
bool holds(double raw, double held) { return raw == held; }

}  // namespace

std::optional<HeldBound> held_bound(const Parameter& entry, const EntryRow& row) {
  double low = 0.0;
  double high = 0.0;
  if (entry.value_class() == ValueClass::floating) {
    // The row's range, not the entry's: a rule may narrow a slider for a
    // while (the post amplifier's under its limit switch).
    const FloatScale& scale = row.kind == TypeCode::ratio ? RatioParameter::kScale : row.float_scale;
    // The scale may run downwards, so the ends are sorted: min 0 with slider_max -60 gives low -60
    // and high 0.
    low = std::min(scale.min, scale.slider_max);
    high = std::max(scale.min, scale.slider_max);
  } else if (const auto* integer = entry_cast<const IntParameter>(&entry)) {
    // Text input takes the top when the ends cross; so does the hold.
    const IntRange& limits = integer->limits();
    // With min 10 and max 5 both ends become 5, which also keeps low <= high as std::clamp
    // requires.
    low = std::min(limits.min, limits.max);
    high = limits.max;
  } else {
    return std::nullopt;
  }
  // Runs last so that an exception replaces only the ends it names; a HeldEnd::row end keeps the
  // value computed above.
  if (const HoldException* exception = exception_of(entry.number())) {
    low = end_of(exception->low, exception->low_value, low, -kInfinity);
    high = end_of(exception->high, exception->high_value, high, kInfinity);
  }
  return HeldBound{low, high};
}

// NaN needs its own branch because std::clamp compares, and would hand a NaN straight back.
double held_value(double entry_value, const HeldBound& bound) {
  if (std::isnan(entry_value)) return std::isinf(bound.low) ? bound.high : bound.low;
  return std::clamp(entry_value, bound.low, bound.high);
}

SettingsHold::Held* SettingsHold::find(std::ptrdiff_t place) {
  for (Held& held : held_) {
    if (held.place == place) return &held;
  }
  return nullptr;
}

const SettingsHold::Held* SettingsHold::find(std::ptrdiff_t place) const {
  for (const Held& held : held_) {
    if (held.place == place) return &held;
  }
  return nullptr;
}

void SettingsHold::hold(ParameterRegistry& registry, EngineSettings& settings) {
  const std::vector<KeptVisit>& visits = registry.kept_walk().visits;
  // Position `at` indexes both lists, so the walk stops at the shorter one.
  const std::size_t count = std::min(visits.size(), static_cast<std::size_t>(registry.size()));
  for (std::size_t at = 0; at < count; ++at) {
    const RowVisit visit = visits[at].visit();
    const EngineBinding& binding = visit.row.initial.binding;
    if (binding.type != BoundType::f32 && binding.type != BoundType::i32) continue;
    const Parameter& entry = registry.entry(static_cast<int>(at));
    // A differing number means the row and the entry don't belong together, and the wrong range
    // would be applied.
    if (entry.number() != visit.number()) continue;
    if (const std::optional<HeldBound> bound = held_bound(entry, visit.row)) {
      hold_one(binding, settings, visit.band, *bound);
    }
  }
}

void SettingsHold::hold_one(const EngineBinding& binding, EngineSettings& settings, int band,
                            const HeldBound& bound) {
  const void* place = number_place(binding, settings, band);
  if (place == nullptr) return;
  const std::ptrdiff_t offset = offset_in(settings, place);
  const double raw = raw_value(binding.type, place);
  if (Held* held = find(offset)) {
    // Still what the hold wrote: the stored value stands.
    if (holds(raw, held->held)) return;
    *held = held_.back();
    // Order in the list carries no meaning, so the last record fills the gap; `held` must not be
    // used after this.
    held_.pop_back();
  }
  const double entry_value = to_entry_value(binding.transform, raw);
  // Both comparisons are false for NaN, which therefore goes on to be written.
  if (entry_value >= bound.low && entry_value <= bound.high) return;
  write_engine_number(binding, settings, band, held_value(entry_value, bound));
  // The held value is read back rather than taken from the clamp, because the transform and the
  // narrowing to float or integer can round it and later checks need exact equality.
  held_.push_back(Held{offset, binding.type, raw, raw_value(binding.type, place)});
}

const double* SettingsHold::stored_engine_value(const EngineBinding& binding, const EngineSettings& settings,
                                                int band) const {
  if (held_.empty()) return nullptr;
  const void* place = number_place(binding, settings, band);
  if (place == nullptr) return nullptr;
  const Held* held = find(offset_in(settings, place));
  if (held == nullptr || !holds(raw_value(binding.type, place), held->held)) return nullptr;
  return &held->stored;
}

// Example: 1.5 was stored and 1.2 is held; if the registry then writes 1.2 with the record still
// there, 1.5 would be reported as stored.
void SettingsHold::forget(const EngineBinding& binding, const EngineSettings& settings, int band) {
  if (held_.empty()) return;
  const void* place = number_place(binding, settings, band);
  if (place == nullptr) return;
  if (Held* held = find(offset_in(settings, place))) {
    *held = held_.back();
    held_.pop_back();
  }
}

EngineSettings SettingsHold::stored_settings(const EngineSettings& held_settings) const {
  EngineSettings stored = held_settings;
  auto* bytes = reinterpret_cast<char*>(&stored);
  const auto* held_bytes = reinterpret_cast<const char*>(&held_settings);
  for (const Held& held : held_) {
    // A value changed since the hold is newer than the record, so it stays as it is.
    if (!holds(raw_value(held.type, held_bytes + held.place), held.held)) continue;
    if (held.type == BoundType::f32) {
      const auto value = static_cast<float>(held.stored);
      std::memcpy(bytes + held.place, &value, sizeof value);
    } else {
      const auto value = static_cast<std::int32_t>(held.stored);
      std::memcpy(bytes + held.place, &value, sizeof value);
    }
  }
  return stored;
}

}  // namespace orvalis
