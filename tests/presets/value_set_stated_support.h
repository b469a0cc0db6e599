// Shared by the stated-value tests of the built-in value sets: the cases (a
// set, a parameter number, a point and the value it is described with), a
// fixture that applies a set to a fresh registry and reads the cases back, and
// the row-by-row comparison of two sets described by their differences.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"
#include "presets/value_set_table.h"
#include "records/preset_defaults_reset.h"

namespace orvalis {
namespace stated_values {

enum class Want : std::uint8_t {
  number,     // a float entry's stored value, exactly
  integer,    // an integer entry's value
  flag,       // a switch
  text,       // a choice's item text, or a ratio entry's number
  point,      // one curve point, exactly
  decibels,   // 20 log10(value / reference), as shown to two decimals
  near,       // a value stated rounded: within the tolerance
  untouched,  // the value a fresh registry holds (scalar, or one curve point)
};

struct Case {
  const char* set;  // the set's name without "preset_values_"
  int number;
  int point;  // curve point, -1 for scalars
  Want want;
  float value;       // number, integer, point, decibels, near; 1/0 for a flag
  const char* text;  // text
  float extra;       // decibels: the reference; near: the tolerance
};

constexpr Case num(const char* set, int number, float value) {
  return {set, number, -1, Want::number, value, nullptr, 0.0f};
}
constexpr Case whole(const char* set, int number, int value) {
  return {set, number, -1, Want::integer, static_cast<float>(value), nullptr, 0.0f};
}
constexpr Case on(const char* set, int number) { return {set, number, -1, Want::flag, 1.0f, nullptr, 0.0f}; }
constexpr Case off(const char* set, int number) { return {set, number, -1, Want::flag, 0.0f, nullptr, 0.0f}; }
constexpr Case txt(const char* set, int number, const char* text) {
  return {set, number, -1, Want::text, 0.0f, text, 0.0f};
}
constexpr Case pt(const char* set, int number, int point, float value) {
  return {set, number, point, Want::point, value, nullptr, 0.0f};
}
constexpr Case db(const char* set, int number, float decibels, float reference = 1.0f) {
  return {set, number, -1, Want::decibels, decibels, nullptr, reference};
}
constexpr Case near(const char* set, int number, float value, float tolerance) {
  return {set, number, -1, Want::near, value, nullptr, tolerance};
}
constexpr Case dflt(const char* set, int number, int point = -1) {
  return {set, number, point, Want::untouched, 0.0f, nullptr, 0.0f};
}

// The RMS block sizes that the default crossovers give six and seven bands.
#define SIX_BAND_RMS_BLOCKS(set) num(set, 2661, 40.0f), num(set, 2669, 2.1438682f)
#define SEVEN_BAND_RMS_BLOCKS(set)                                                                     \
  near(set, 2661, 40.0f, 0.051f), near(set, 2662, 21.9f, 0.051f), near(set, 2663, 9.8f, 0.051f),     \
      near(set, 2664, 5.0f, 0.051f), near(set, 2665, 3.2f, 0.051f), near(set, 2666, 2.4f, 0.051f),   \
      near(set, 2667, 2.2f, 0.051f), near(set, 2668, 2.1f, 0.051f), near(set, 2669, 2.1f, 0.051f)
// A curve that is flat: its ends and its middle are 0.
#define FLAT_CURVE(set, number) pt(set, number, 0, 0.0f), pt(set, number, 128, 0.0f), pt(set, number, 255, 0.0f)

inline std::string full_name(const char* set) { return std::string("preset_values_") + set; }

inline const ValueSetTable* find_set(const std::string& name) {
  for (const ValueSetTable* table : value_set_tables()) {
    if (name == table->name) return table;
  }
  return nullptr;
}

// What an entry holds, as a text that names its value for the failure message.
inline std::string held(Parameter* entry, int point) {
  if (point >= 0) {
    if (auto* curve = entry_cast<CurveParameter>(entry)) return std::to_string(curve->points()[point]);
    return "(no curve)";
  }
  const char* text = entry->value_to_text(0);
  return text != nullptr ? text : "(nothing)";
}

class StatedValues : public ::testing::Test {
 protected:
  StatedValues() {
    reset_preset_defaults(defaults_engine_->settings);
    defaults_.sync_from_engine(defaults_engine_->settings);
  }

  // A registry fresh from the defaults with `table` and its closing calls applied.
  void apply(const ValueSetTable& table) {
    reset_preset_defaults(engine_->settings);
    registry_.sync_from_engine(engine_->settings);
    apply_value_set(registry_, table);
  }

  void check(const Case& c) {
    SCOPED_TRACE(full_name(c.set) + " " + std::to_string(c.number) +
                 (c.point >= 0 ? "[" + std::to_string(c.point) + "]" : std::string()));
    Parameter* entry = registry_.find_parameter(c.number);
    ASSERT_NE(entry, nullptr) << "not registered";
    switch (c.want) {
      case Want::number:
      case Want::decibels:
      case Want::near: {
        float value = 0.0f;
        if (auto* number = entry_cast<FloatParameter>(entry)) {
          value = number->value();
        } else {
          auto* integer = entry_cast<IntParameter>(entry);
          ASSERT_NE(integer, nullptr) << "no number entry";
          value = static_cast<float>(integer->value());
        }
        if (c.want == Want::number) {
          EXPECT_EQ(value, c.value) << "found " << held(entry, -1);
        } else if (c.want == Want::near) {
          EXPECT_NEAR(value, c.value, c.extra) << "found " << held(entry, -1);
        } else {
          const double shown = 20.0 * std::log10(static_cast<double>(value) / c.extra);
          EXPECT_NEAR(shown, c.value, 0.0051) << "found " << held(entry, -1);
        }
        break;
      }
      case Want::integer: {
        auto* integer = entry_cast<IntParameter>(entry);
        ASSERT_NE(integer, nullptr) << "no integer entry";
        EXPECT_EQ(integer->value(), static_cast<std::int32_t>(c.value));
        break;
      }
      case Want::flag: {
        auto* flag = entry_cast<BoolParameter>(entry);
        ASSERT_NE(flag, nullptr) << "no switch";
        EXPECT_EQ(flag->value(), c.value != 0.0f);
        break;
      }
      case Want::text:
        if (entry_cast<ChoiceParameter>(entry) != nullptr) {
          EXPECT_STREQ(entry->value_to_text(0), c.text);
        } else {
          auto* number = entry_cast<FloatParameter>(entry);
          ASSERT_NE(number, nullptr) << "no number entry";
          EXPECT_EQ(number->value(), std::strtof(c.text, nullptr)) << "found " << held(entry, -1);
        }
        break;
      case Want::point: {
        auto* curve = entry_cast<CurveParameter>(entry);
        ASSERT_NE(curve, nullptr) << "no curve";
        ASSERT_LT(c.point, curve->value_count());
        EXPECT_EQ(curve->points()[c.point], c.value);
        break;
      }
      case Want::untouched:
        EXPECT_EQ(held(entry, c.point), held(defaults_.find_parameter(c.number), c.point))
            << "changed from its built-in default";
        break;
    }
  }

  // Each set in turn: applied once to a fresh registry, then every stated value
  // of it read back. A set that is not there fails once, by name.
  void check_sets(std::span<const Case> cases) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Case*>> by_set;
    for (const Case& c : cases) {
      if (by_set.count(c.set) == 0) order.push_back(c.set);
      by_set[c.set].push_back(&c);
    }
    for (const std::string& set : order) {
      const ValueSetTable* table = find_set(full_name(set.c_str()));
      if (table == nullptr) {
        ADD_FAILURE() << full_name(set.c_str()) << " is missing: " << by_set[set].size() << " stated values unchecked";
        continue;
      }
      apply(*table);
      for (const Case* c : by_set[set]) check(*c);
    }
  }

  AlignedObject<Engine> defaults_engine_ = make_aligned_object<Engine>();
  ParameterRegistry defaults_{defaults_engine_->settings};
  AlignedObject<Engine> engine_ = make_aligned_object<Engine>();
  ParameterRegistry registry_{engine_->settings};
};

struct StatedValue {
  int number;
  const char* value;  // "%g"-like decimal, "1"/"0" for a switch, an item text; null: differs, value not given
};

// A row's value as comparable text: kept rows, numbers by their float, switches
// as "1"/"0", texts as written.
inline bool same_value(const ValueSetRow& a, const ValueSetRow& b) {
  if (a.kept || b.kept) return a.kept == b.kept;
  switch (a.kind) {
    case ValueRowKind::floating:
    case ValueRowKind::curve_point:
      return a.value == b.value;
    case ValueRowKind::boolean:
      return a.flag == b.flag;
    case ValueRowKind::text:
      return std::strcmp(a.text, b.text) == 0;
  }
  return false;
}

// Whether `row` carries the stated value text.
inline bool carries(const ValueSetRow& row, const char* stated) {
  if (row.kept) return false;
  switch (row.kind) {
    case ValueRowKind::floating:
    case ValueRowKind::curve_point:
      return row.value == std::strtof(stated, nullptr);
    case ValueRowKind::boolean:
      return std::string(row.flag ? "1" : "0") == stated;
    case ValueRowKind::text: {
      char* end = nullptr;
      const float number = std::strtof(stated, &end);
      if (end != stated && *end == '\0') return std::strtof(row.text, nullptr) == number;
      return std::strcmp(row.text, stated) == 0;
    }
  }
  return false;
}

struct PointRange {
  int number;
  int first, last;
};

// Compares `changed` against `base` row by row: the same layout, the scalar rows
// that differ exactly the stated numbers with the stated values, and the curve
// points that differ exactly the stated ranges.
inline void expect_differences(const char* changed_name, const char* base_name, std::span<const StatedValue> stated,
                        std::span<const PointRange> points, std::span<const int> equal_curves) {
  SCOPED_TRACE(std::string(changed_name) + " against " + base_name);
  const ValueSetTable* changed = find_set(full_name(changed_name));
  const ValueSetTable* base = find_set(full_name(base_name));
  if (changed == nullptr || base == nullptr) {
    ADD_FAILURE() << (changed == nullptr ? full_name(changed_name) : full_name(base_name)) << " is missing";
    return;
  }
  ASSERT_EQ(changed->rows.size(), base->rows.size()) << "not the same layout";
  std::map<int, const char*> expected;
  for (const StatedValue& s : stated) expected[s.number] = s.value;
  std::map<int, std::set<int>> expected_points;
  for (const PointRange& r : points) {
    for (int p = r.first; p <= r.last; ++p) expected_points[r.number].insert(p);
  }
  std::set<int> differing;
  std::map<int, std::set<int>> differing_points;
  for (std::size_t i = 0; i < base->rows.size(); ++i) {
    const ValueSetRow& a = changed->rows[i];
    const ValueSetRow& b = base->rows[i];
    ASSERT_TRUE(a.kind == b.kind && a.number == b.number && a.element == b.element) << "row " << i << " differs";
    if (same_value(a, b)) continue;
    if (a.kind == ValueRowKind::curve_point) {
      differing_points[a.number].insert(a.element);
    } else {
      differing.insert(a.number);
    }
  }
  for (const ValueSetRow& row : changed->rows) {
    auto it = expected.find(row.number);
    if (it == expected.end() || it->second == nullptr || row.kind == ValueRowKind::curve_point) continue;
    EXPECT_TRUE(carries(row, it->second)) << row.number << ": stated " << it->second << ", found "
                                          << (row.kept ? "a kept row"
                                              : row.kind == ValueRowKind::text ? row.text
                                              : row.kind == ValueRowKind::boolean ? (row.flag ? "1" : "0")
                                                                                  : std::to_string(row.value));
  }
  for (int number : differing) EXPECT_EQ(expected.count(number), 1u) << number << " differs but is stated equal";
  for (const auto& [number, value] : expected) {
    EXPECT_EQ(differing.count(number), 1u) << number << " is stated to differ (" << value << ") but is equal";
  }
  for (int curve : equal_curves) {
    EXPECT_EQ(differing_points.count(curve), 0u) << "curve " << curve << " is stated equal";
  }
  for (const auto& [curve, wanted] : expected_points) {
    EXPECT_EQ(differing_points[curve], wanted) << "differing points of curve " << curve;
  }
}

// Rows of `table` by number (a curve by its points), with their values.
inline std::map<std::pair<int, int>, const ValueSetRow*> rows_by_number(const ValueSetTable& table) {
  std::map<std::pair<int, int>, const ValueSetRow*> rows;
  for (const ValueSetRow& row : table.rows) rows[{row.number, row.element}] = &row;
  return rows;
}

// Two dispatcher runs that are one preset in two versions: `extra` rows only in
// `wider`, and the numbers whose values differ; everything else the same.
inline void expect_versions(const char* wider_name, const char* narrower_name, std::set<int> extra,
                     std::set<int> differing, std::span<const StatedValue> stated) {
  SCOPED_TRACE(std::string(wider_name) + " against " + narrower_name);
  const ValueSetTable* wider = find_set(full_name(wider_name));
  const ValueSetTable* narrower = find_set(full_name(narrower_name));
  if (wider == nullptr || narrower == nullptr) {
    ADD_FAILURE() << (wider == nullptr ? full_name(wider_name) : full_name(narrower_name)) << " is missing";
    return;
  }
  const auto a = rows_by_number(*wider);
  const auto b = rows_by_number(*narrower);
  std::set<int> found_extra;
  std::set<int> found_differing;
  for (const auto& [key, row] : a) {
    auto it = b.find(key);
    if (it == b.end()) {
      found_extra.insert(key.first);
      continue;
    }
    EXPECT_EQ(row->kind, it->second->kind) << key.first;
    if (!same_value(*row, *it->second)) found_differing.insert(key.first);
  }
  for (const auto& [key, row] : b) EXPECT_EQ(a.count(key), 1u) << key.first << " only in " << narrower_name;
  EXPECT_EQ(found_extra, extra);
  EXPECT_EQ(found_differing, differing);
  for (const StatedValue& s : stated) {
    auto it = a.find({s.number, 0});
    ASSERT_NE(it, a.end()) << s.number;
    EXPECT_TRUE(carries(*it->second, s.value)) << s.number << ": stated " << s.value;
  }
}

}  // namespace stated_values
}  // namespace orvalis
