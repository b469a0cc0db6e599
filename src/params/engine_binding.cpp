/*
 * Moves numbers, texts and curves between registry entries and the engine settings. A binding
 * names a value's type and supplies a locator for it, which is called with the settings and an
 * index built from the band; the address it returns is then read or written in place. Numbers also
 * pass through the binding's transform, one way on reading and the other way on writing, while
 * texts and curves skip it. A type that does not match the call, or a locator that returns null,
 * ends in an empty result or false, and nothing is written.
 */
#include "params/engine_binding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "params/number_text.h"

namespace orvalis {

// Engine to entry. With offset 3 an engine value of 5 reads as 8; with engine_decibels, -20 reads
// as the linear factor 0.1.
double to_entry_value(const Transform& transform, double engine_value) {
  switch (transform.kind) {
    case TransformKind::offset:
      return engine_value + transform.amount;
    case TransformKind::scale:
      return engine_value * transform.amount;
    case TransformKind::engine_decibels:
      return std::pow(10.0, engine_value / 20.0);
    // Truncation acts only on the way into the engine, so a read passes the value through as held.
    case TransformKind::direct:
    case TransformKind::truncate:
      break;
  }
  return engine_value;
}

// The inverse direction, though not for every input: truncate drops the fraction for good, and
// engine_decibels has a floor.
double to_engine_value(const Transform& transform, double entry_value) {
  switch (transform.kind) {
    case TransformKind::offset:
      return entry_value - transform.amount;
    case TransformKind::scale:
      // A zero amount cannot be undone by division, so the entry value passes unchanged instead of
      // becoming infinite or NaN.
      return transform.amount != 0.0f ? entry_value / transform.amount : entry_value;
    case TransformKind::engine_decibels:
      // Zero, negative and NaN entries have no usable logarithm and store -99, which reads back as
      // about 0.000011, not as 0.
      return entry_value > 0.0 ? 20.0 * std::log10(entry_value) : -99.0;
    case TransformKind::truncate:
      // Rounds toward zero: 2.9 becomes 2 and -2.9 becomes -2.
      return std::trunc(entry_value);
    case TransformKind::direct:
      break;
  }
  return entry_value;
}

namespace {

// The locators compute an address and write nothing; reading through them
// leaves the settings unchanged.
EngineSettings& addressable(const EngineSettings& settings) { return const_cast<EngineSettings&>(settings); }

// With index_base 4, band 2 reaches index 6. Neither number is range-checked here.
int engine_index(const EngineBinding& binding, int band) { return binding.index_base + band; }

}  // namespace

// An empty optional means there is no number to read, which keeps it distinct from a stored 0.
std::optional<double> read_engine_number(const EngineBinding& binding, const EngineSettings& settings, int band) {
  EngineSettings& s = addressable(settings);
  const int index = engine_index(binding, band);
  double raw = 0.0;
  switch (binding.type) {
    case BoundType::f32: {
      const float* value = binding.f32(s, index);
      if (value == nullptr) return std::nullopt;
      raw = *value;
      break;
    }
    case BoundType::i32: {
      const std::int32_t* value = binding.i32(s, index);
      if (value == nullptr) return std::nullopt;
      raw = *value;
      break;
    }
    case BoundType::u8: {
      const std::uint8_t* value = binding.u8(s, index);
      if (value == nullptr) return std::nullopt;
      raw = *value;
      break;
    }
    default:
      return std::nullopt;
  }
  return to_entry_value(binding.transform, raw);
}

// The view points into the settings rather than at a copy, so a later write to that buffer shows
// through it.
std::string_view read_engine_text(const EngineBinding& binding, const EngineSettings& settings, int band) {
  if (binding.type != BoundType::text) return {};
  const char* text = binding.text(addressable(settings), engine_index(binding, band));
  if (text == nullptr) return {};
  // The search stops at the capacity, so a buffer filled without a terminator yields its full
  // length and no byte beyond it.
  const void* end = std::memchr(text, '\0', static_cast<std::size_t>(binding.text_capacity));
  const std::size_t length = end != nullptr ? static_cast<const char*>(end) - text
                                            : static_cast<std::size_t>(binding.text_capacity);
  return {text, length};
}

const CurveBlock* read_engine_curve(const EngineBinding& binding, const EngineSettings& settings, int band) {
  if (binding.type != BoundType::curve) return nullptr;
  return binding.curve(addressable(settings), engine_index(binding, band));
}

// Only asks the locator for an address; the value behind it is not read.
bool locates_engine_value(const EngineBinding& binding, const EngineSettings& settings, int band) {
  EngineSettings& s = addressable(settings);
  const int index = engine_index(binding, band);
  switch (binding.type) {
    case BoundType::f32: return binding.f32(s, index) != nullptr;
    case BoundType::i32: return binding.i32(s, index) != nullptr;
    case BoundType::u8: return binding.u8(s, index) != nullptr;
    case BoundType::text: return binding.text(s, index) != nullptr;
    case BoundType::curve: return binding.curve(s, index) != nullptr;
    case BoundType::none:
    case BoundType::registry_int:
      break;
  }
  return false;
}

// Takes the value in entry terms; the transform is undone first, then the store goes by the bound
// type.
bool write_engine_number(const EngineBinding& binding, EngineSettings& settings, int band, double entry_value) {
  return write_engine_held_number(binding, settings, band, to_engine_value(binding.transform, entry_value));
}

// Takes the value in the engine's own terms and applies no transform, so passing an entry value
// here would skip the conversion.
bool write_engine_held_number(const EngineBinding& binding, EngineSettings& settings, int band, double engine_value) {
  const int index = engine_index(binding, band);
  switch (binding.type) {
    case BoundType::f32: {
      float* value = binding.f32(settings, index);
      if (value == nullptr) return false;
      *value = static_cast<float>(engine_value);
      return true;
    }
    case BoundType::i32: {
      std::int32_t* value = binding.i32(settings, index);
      if (value == nullptr) return false;
      *value = saturating_trunc(engine_value);
      return true;
    }
    // The zero test sees the value after any transform: an entry of 0.5 written through
    // write_engine_number stores 1 under direct but 0 under truncate.
    case BoundType::u8: {
      // Every byte the registry reaches is a switch: readers test it for 0/1.
      std::uint8_t* value = binding.u8(settings, index);
      if (value == nullptr) return false;
      *value = engine_value != 0.0 ? 1 : 0;
      return true;
    }
    default:
      return false;
  }
}

// A capacity of 8 keeps at most 7 characters. A capacity of zero or less is refused up front,
// since it leaves no room even for the terminator.
bool write_engine_text(const EngineBinding& binding, EngineSettings& settings, int band, std::string_view text) {
  if (binding.type != BoundType::text || binding.text_capacity <= 0) return false;
  char* buffer = binding.text(settings, engine_index(binding, band));
  if (buffer == nullptr) return false;
  // The terminator always fits: a longer text loses its tail, never the
  // buffer's neighbour.
  const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(binding.text_capacity - 1));
  // An empty view may carry a null data pointer, which must not reach memmove even for zero bytes.
  if (kept > 0) std::memmove(buffer, text.data(), kept);  // the text may be the buffer itself
  buffer[kept] = '\0';
  return true;
}

bool write_engine_curve(const EngineBinding& binding, EngineSettings& settings, int band, const CurveBlock& block) {
  if (binding.type != BoundType::curve) return false;
  CurveBlock* target = binding.curve(settings, engine_index(binding, band));
  if (target == nullptr) return false;
  // Whole, so the readers see the entry's revision and rebuild from its points.
  *target = block;
  return true;
}

}  // namespace orvalis
