#include "params/engine_binding.h"

#include <cmath>
#include <cstring>

namespace orvalis {

double to_entry_value(const Transform& transform, double engine_value) {
  switch (transform.kind) {
    case TransformKind::offset:
      return engine_value + transform.amount;
    case TransformKind::scale:
      return engine_value * transform.amount;
    case TransformKind::engine_decibels:
      return std::pow(10.0, engine_value / 20.0);
    case TransformKind::direct:
    case TransformKind::truncate:
      break;
  }
  return engine_value;
}

double to_engine_value(const Transform& transform, double entry_value) {
  switch (transform.kind) {
    case TransformKind::offset:
      return entry_value - transform.amount;
    case TransformKind::scale:
      return transform.amount != 0.0f ? entry_value / transform.amount : entry_value;
    case TransformKind::engine_decibels:
      return entry_value > 0.0 ? 20.0 * std::log10(entry_value) : -99.0;
    case TransformKind::truncate:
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

int engine_index(const EngineBinding& binding, int band) { return binding.index_base + band; }

}  // namespace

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

std::string_view read_engine_text(const EngineBinding& binding, const EngineSettings& settings, int band) {
  if (binding.type != BoundType::text) return {};
  const char* text = binding.text(addressable(settings), engine_index(binding, band));
  if (text == nullptr) return {};
  const void* end = std::memchr(text, '\0', static_cast<std::size_t>(binding.text_capacity));
  const std::size_t length = end != nullptr ? static_cast<const char*>(end) - text
                                            : static_cast<std::size_t>(binding.text_capacity);
  return {text, length};
}

const CurveBlock* read_engine_curve(const EngineBinding& binding, const EngineSettings& settings, int band) {
  if (binding.type != BoundType::curve) return nullptr;
  return binding.curve(addressable(settings), engine_index(binding, band));
}

}  // namespace orvalis
