// Where a registry row's value lives in the engine settings, named by a chain
// of pointers-to-member (EngineSettings -> record -> field) and resolved at
// compile time into a locator function. A band index selects the element of
// the one array on the chain (per-band arrays, the band records); an index
// outside the array locates nothing rather than a neighbour.
//
// The values the engine derives itself sit in nested `Derived` parts; a chain
// through one of them does not compile.
//
// A transform converts between the engine's form and the entry's (an offset, a
// scale, dB held by the engine shown as a ratio, an integer the entry holds as
// a float).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "records/curve_block.h"
#include "records/engine_settings.h"

namespace orvalis {

enum class BoundType : std::uint8_t { none, f32, i32, u8, text, curve, registry_int };

// Values the registry itself holds for the windowed front end.
enum class RegistryValue : std::uint8_t { none, active_page, active_bottom_block };

enum class TransformKind : std::uint8_t {
  direct,
  offset,           // entry = engine + amount
  scale,            // entry = engine * amount
  engine_decibels,  // engine holds dB, the entry the ratio 10^(dB/20)
  truncate,         // engine holds an integer, the entry a float; engine = trunc(entry)
};

struct Transform {
  TransformKind kind = TransformKind::direct;
  float amount = 0.0f;
};

double to_entry_value(const Transform& transform, double engine_value);
double to_engine_value(const Transform& transform, double entry_value);

struct EngineBinding {
  BoundType type = BoundType::none;
  float* (*f32)(EngineSettings&, int) = nullptr;
  std::int32_t* (*i32)(EngineSettings&, int) = nullptr;
  std::uint8_t* (*u8)(EngineSettings&, int) = nullptr;
  char* (*text)(EngineSettings&, int) = nullptr;
  CurveBlock* (*curve)(EngineSettings&, int) = nullptr;
  int text_capacity = 0;  // bytes of the engine text, terminator included
  RegistryValue registry = RegistryValue::none;
  int index_base = 0;     // added to the band of a loop to index the engine's array
  Transform transform{};

  constexpr EngineBinding with(Transform t) const {
    EngineBinding copy = *this;
    copy.transform = t;
    return copy;
  }
  constexpr EngineBinding indexed_from(int base) const {
    EngineBinding copy = *this;
    copy.index_base = base;
    return copy;
  }
  bool is_bound() const { return type != BoundType::none; }
};

// The engine value as the entry holds it (transform applied); nullopt for
// texts, curves, registry values and unlocatable values.
std::optional<double> read_engine_number(const EngineBinding& binding, const EngineSettings& settings, int band);
// The engine text up to its terminator or capacity; empty when unlocatable.
std::string_view read_engine_text(const EngineBinding& binding, const EngineSettings& settings, int band);
const CurveBlock* read_engine_curve(const EngineBinding& binding, const EngineSettings& settings, int band);
// True when the binding reaches an engine value for this band (registry values
// are not engine values).
bool locates_engine_value(const EngineBinding& binding, const EngineSettings& settings, int band);

// The write side, each the inverse of its read: the entry's number goes back
// through the transform and into the engine's type (a float as it rounds to
// single precision; an int32 truncated toward zero and saturated; a byte as a
// switch, 1 for any non-zero value). A text is cut to the engine buffer's
// capacity less the terminator; a curve block is copied whole, revision and
// scale included. Each returns false and writes nothing when the binding has
// another type or its index lies outside the engine's array. Main thread, no
// block running (see EngineSettings).
bool write_engine_number(const EngineBinding& binding, EngineSettings& settings, int band, double entry_value);
// The same for a value already in the engine's form: no transform.
bool write_engine_held_number(const EngineBinding& binding, EngineSettings& settings, int band, double engine_value);
bool write_engine_text(const EngineBinding& binding, EngineSettings& settings, int band, std::string_view text);
bool write_engine_curve(const EngineBinding& binding, EngineSettings& settings, int band, const CurveBlock& block);

namespace binding_detail {

template <class Object, class Member>
constexpr bool is_derived_part() {
  if constexpr (requires { typename Object::Derived; }) {
    return std::is_same_v<std::remove_cv_t<Member>, typename Object::Derived>;
  } else {
    return false;
  }
}

template <class T>
constexpr bool is_text = std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char> &&
                         std::rank_v<T> == 1;

template <class Array>
auto* element(Array* array, int index) {
  using Element = std::remove_extent_t<Array>;
  const bool inside = array != nullptr && index >= 0 && index < static_cast<int>(std::extent_v<Array>);
  return inside ? &(*array)[index] : static_cast<Element*>(nullptr);
}

template <auto Member, auto... Rest, class Object>
auto* follow(Object* object, int index) {
  using Next = std::remove_reference_t<decltype(object->*Member)>;
  static_assert(!is_derived_part<Object, Next>(), "values the engine derives itself are never bound");
  Next* next = object != nullptr ? &(object->*Member) : nullptr;
  if constexpr (sizeof...(Rest) == 0) {
    if constexpr (std::is_array_v<Next> && !is_text<Next>) {
      return element(next, index);
    } else {
      return next;
    }
  } else if constexpr (std::is_array_v<Next>) {
    return follow<Rest...>(element(next, index), index);
  } else {
    return follow<Rest...>(next, index);
  }
}

template <auto... Path>
using Leaf = std::remove_pointer_t<decltype(follow<Path...>(static_cast<EngineSettings*>(nullptr), 0))>;

template <class T, auto... Path>
T* locate(EngineSettings& settings, int index) {
  return follow<Path...>(&settings, index);
}

template <auto... Path>
char* locate_text(EngineSettings& settings, int index) {
  auto* text = follow<Path...>(&settings, index);
  return text != nullptr ? *text : nullptr;
}

}  // namespace binding_detail

// The binding of the engine value at the end of `Path`.
template <auto... Path>
constexpr EngineBinding engine() {
  using Leaf = binding_detail::Leaf<Path...>;
  EngineBinding binding;
  if constexpr (std::is_same_v<Leaf, float>) {
    binding.type = BoundType::f32;
    binding.f32 = &binding_detail::locate<float, Path...>;
  } else if constexpr (std::is_same_v<Leaf, std::int32_t>) {
    binding.type = BoundType::i32;
    binding.i32 = &binding_detail::locate<std::int32_t, Path...>;
  } else if constexpr (std::is_same_v<Leaf, std::uint8_t>) {
    binding.type = BoundType::u8;
    binding.u8 = &binding_detail::locate<std::uint8_t, Path...>;
  } else if constexpr (std::is_same_v<Leaf, CurveBlock>) {
    binding.type = BoundType::curve;
    binding.curve = &binding_detail::locate<CurveBlock, Path...>;
  } else if constexpr (binding_detail::is_text<Leaf>) {
    binding.type = BoundType::text;
    binding.text = &binding_detail::locate_text<Path...>;
    binding.text_capacity = static_cast<int>(std::extent_v<Leaf>);
  } else {
    static_assert(sizeof(Leaf) == 0, "no engine value of this type can be bound");
  }
  return binding;
}

constexpr EngineBinding registry_value(RegistryValue value) {
  EngineBinding binding;
  binding.type = BoundType::registry_int;
  binding.registry = value;
  return binding;
}

}  // namespace orvalis
