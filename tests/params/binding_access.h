// Reading and writing the engine value a binding names, without the transform
// the registry applies, so tests can set up and inspect the engine side of a
// copy directly.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "params/engine_binding.h"

namespace orvalis::binding_access {

// The raw number at a binding for one band; NaN for bindings that hold no
// number (texts, curves, unbound).
inline double raw_value(const EngineBinding& binding, EngineSettings& s, int band) {
  const int index = binding.index_base + band;
  switch (binding.type) {
    case BoundType::f32: return *binding.f32(s, index);
    case BoundType::i32: return *binding.i32(s, index);
    case BoundType::u8: return *binding.u8(s, index);
    default: return NAN;
  }
}

// Writes `value` converted to the bound field's type; bindings that hold no
// number are left alone.
inline void set_raw(const EngineBinding& binding, EngineSettings& s, int band, double value) {
  const int index = binding.index_base + band;
  switch (binding.type) {
    case BoundType::f32: *binding.f32(s, index) = static_cast<float>(value); break;
    case BoundType::i32: *binding.i32(s, index) = static_cast<std::int32_t>(value); break;
    case BoundType::u8: *binding.u8(s, index) = static_cast<std::uint8_t>(value); break;
    default: break;
  }
}

// A byte image of the whole settings block, to show what a copy changed.
inline std::vector<unsigned char> image_of(const EngineSettings& s) {
  std::vector<unsigned char> bytes(sizeof(EngineSettings));
  std::memcpy(bytes.data(), &s, sizeof(EngineSettings));
  return bytes;
}

}  // namespace orvalis::binding_access
