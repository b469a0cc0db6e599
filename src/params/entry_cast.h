// entry_cast<T>(entry): the entry as one of the six value classes (or a
// subclass of it), else null; the same answer as dynamic_cast, without its
// type-name comparisons, for the passes that look entries up thousands of
// times per load.
#pragma once

#include <type_traits>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/text_parameter.h"

namespace orvalis {

template <class T, class From>
T* entry_cast(From* entry) {
  using Class = std::remove_const_t<T>;
  static_assert(std::is_same_v<Class, BoolParameter> || std::is_same_v<Class, FloatParameter> ||
                    std::is_same_v<Class, IntParameter> || std::is_same_v<Class, ChoiceParameter> ||
                    std::is_same_v<Class, TextParameter> || std::is_same_v<Class, CurveParameter>,
                "entry_cast tells only the six value classes apart");
  return entry != nullptr && entry->value_class() == Class::kValueClass ? static_cast<T*>(entry) : nullptr;
}

}  // namespace orvalis
