/*
 * Moves one value between a registry entry and the place its row binds it to. Texts and curves use
 * their own engine accessors, while the other value classes travel as a double through read_number
 * and write_number, which choose between the registry's own field and the engine settings. Going
 * in, the binding's type picks the path and the entry's class must fit it; going out, the entry's
 * class picks the path and the engine write functions refuse a binding of another type.
 */
#include "params/entry_cast.h"
#include "params/entry_copy.h"

#include <optional>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/number_text.h"
#include "params/text_parameter.h"

namespace orvalis {

namespace {

std::optional<double> read_number(const BoundPlace& place) {
  // Registry values must be taken here, because read_engine_number yields nullopt for them;
  // neither a transform nor a stored engine value applies.
  if (place.binding.type == BoundType::registry_int) {
    if (place.registry_slot == nullptr) return std::nullopt;
    return *place.registry_slot;
  }
  // A stored value is still in the engine's form, so it needs the transform that
  // read_engine_number applies by itself: under a scale of 100, a stored 0.5 reads as 50.
  if (place.stored_engine_value != nullptr) return to_entry_value(place.binding.transform, *place.stored_engine_value);
  return read_engine_number(place.binding, place.settings, place.band);
}

bool write_number(const BoundPlace& place, double value) {
  if (place.binding.type == BoundType::registry_int) {
    if (place.registry_slot == nullptr) return false;
    *place.registry_slot = saturating_trunc(value);
    return true;
  }
  return write_engine_number(place.binding, place.settings, place.band, value);
}

bool copy_float_from_engine(FloatParameter& entry, const BoundPlace& place, double number) {
  entry.set_offset_value(static_cast<float>(number));
  // Integer and byte fields are left out, so reading a float entry from one of them never changes
  // the engine.
  if (place.binding.type == BoundType::f32 && place.binding.transform.kind != TransformKind::direct) {
    write_number(place, entry.offset_value());
  }
  return true;
}

}  // namespace

bool copy_from_engine(Parameter& entry, const BoundPlace& place) {
  switch (place.binding.type) {
    case BoundType::text:
      if (auto* text = entry_cast<TextParameter>(&entry)) {
        // An unlocatable text reads as empty; it must not clear the entry.
        if (!locates_engine_value(place.binding, place.settings, place.band)) return false;
        text->set_text(read_engine_text(place.binding, place.settings, place.band));
        return true;
      }
      return false;
    case BoundType::curve:
      if (auto* curve = entry_cast<CurveParameter>(&entry)) {
        const CurveBlock* block = read_engine_curve(place.binding, place.settings, place.band);
        if (block == nullptr) return false;
        // Only the points are taken; the block's revision and scale do not reach the entry.
        curve->set_points(block->points);
        return true;
      }
      return false;
    case BoundType::none:
      return false;
    // The numeric types f32, i32, u8 and registry_int go on below.
    default:
      break;
  }
  const std::optional<double> number = read_number(place);
  if (!number) return false;
  if (auto* choice = entry_cast<ChoiceParameter>(&entry)) {
    // The selection is left alone when the key is already in force, so that
    // an unchanged value marks no change.
    const std::int32_t key = saturating_trunc(*number);
    if (key != choice->selected_key()) choice->select_key(key);
    return true;
  }
  if (auto* flag = entry_cast<BoolParameter>(&entry)) {
    // NaN compares unequal to zero, so it switches the entry on.
    flag->set_value(*number != 0.0);
    return true;
  }
  if (auto* integer = entry_cast<IntParameter>(&entry)) {
    integer->set_value(saturating_trunc(*number));
    return true;
  }
  if (auto* real = entry_cast<FloatParameter>(&entry)) return copy_float_from_engine(*real, place, *number);
  return false;
}

bool copy_to_engine(const Parameter& entry, const BoundPlace& place) {
  if (const auto* text = entry_cast<const TextParameter>(&entry)) {
    return write_engine_text(place.binding, place.settings, place.band, text->text());
  }
  if (const auto* curve = entry_cast<const CurveParameter>(&entry)) {
    return write_engine_curve(place.binding, place.settings, place.band, curve->block());
  }
  if (const auto* choice = entry_cast<const ChoiceParameter>(&entry)) {
    // A double holds any int32 exactly, so the key loses nothing on the way.
    return write_number(place, choice->selected_key());
  }
  if (const auto* flag = entry_cast<const BoolParameter>(&entry)) {
    return write_number(place, flag->value() ? 1.0 : 0.0);
  }
  if (const auto* integer = entry_cast<const IntParameter>(&entry)) {
    return write_number(place, integer->value());
  }
  if (const auto* real = entry_cast<const FloatParameter>(&entry)) {
    return write_number(place, real->offset_value());
  }
  return false;
}

}  // namespace orvalis
