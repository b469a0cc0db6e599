// The copies between the registry and the engine over every value entry that
// exists: the tests walk the group tables, not a list of their own, so rows
// added later are covered as soon as they exist.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/choice_parameter.h"
#include "params/curve_parameter.h"
#include "params/definition_tables.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"
#include "params/text_parameter.h"

#include "binding_access.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using binding_access::image_of;
using binding_access::raw_value;
using binding_access::set_raw;

// One visit of a row that binds its entry to an engine value.
struct BoundVisit {
  const EntryRow* row;
  int band;
  int number;
  const EngineBinding& binding() const { return row->initial.binding; }
};

std::vector<BoundVisit> bound_visits(const RowConditions& conditions, BoundType only = BoundType::none) {
  std::vector<BoundVisit> visits;
  for (std::span<const EntryRow> group : registration_groups()) {
    walk_rows(group, conditions, [&](const RowVisit& visit) {
      if (visit.row.row != RowKind::entry || !visit.row.initial.binding.is_bound()) return;
      // A message box shows the don't-show-again switch that a configuration
      // entry owns; the copies carry that value through the configuration entry.
      if (visit.row.kind == TypeCode::message_box) return;
      if (only != BoundType::none && visit.row.initial.binding.type != only) return;
      visits.push_back(BoundVisit{&visit.row, visit.band, visit.number()});
    });
  }
  return visits;
}

// The engine bytes a binding reaches for one band.
struct Place {
  unsigned char* address = nullptr;
  std::size_t size = 0;
};

Place place_of(const EngineBinding& binding, EngineSettings& s, int band) {
  const int index = binding.index_base + band;
  switch (binding.type) {
    case BoundType::f32: return {reinterpret_cast<unsigned char*>(binding.f32(s, index)), sizeof(float)};
    case BoundType::i32: return {reinterpret_cast<unsigned char*>(binding.i32(s, index)), sizeof(std::int32_t)};
    case BoundType::u8: return {binding.u8(s, index), 1};
    case BoundType::text:
      return {reinterpret_cast<unsigned char*>(binding.text(s, index)),
              static_cast<std::size_t>(binding.text_capacity)};
    case BoundType::curve: return {reinterpret_cast<unsigned char*>(binding.curve(s, index)), sizeof(CurveBlock)};
    default: return {};
  }
}

// The points a curve's readers use: the first `capacity`, the count and the
// way points combine.
bool same_curve_data(const CurveBlock& a, const CurveBlock& b) {
  if (a.capacity != b.capacity || a.mode != b.mode) return false;
  const int n = std::clamp(a.capacity, 0, CurveBlock::kMaxPoints);
  return std::equal(a.points, a.points + n, b.points);
}

// Compares one bound engine value of two settings blocks; empty when equal.
std::string difference(const BoundVisit& visit, EngineSettings& a, EngineSettings& b) {
  const EngineBinding& binding = visit.binding();
  switch (binding.type) {
    case BoundType::f32:
    case BoundType::i32:
    case BoundType::u8: {
      const double x = raw_value(binding, a, visit.band);
      const double y = raw_value(binding, b, visit.band);
      if (std::isnan(x) || std::isnan(y)) return "not a number";
      return x == y ? "" : std::to_string(x) + " became " + std::to_string(y);
    }
    case BoundType::text: {
      const std::string x(read_engine_text(binding, a, visit.band));
      const std::string y(read_engine_text(binding, b, visit.band));
      return x == y ? "" : "\"" + x + "\" became \"" + y + "\"";
    }
    case BoundType::curve:
      return same_curve_data(*read_engine_curve(binding, a, visit.band), *read_engine_curve(binding, b, visit.band))
                 ? ""
                 : "curve points differ";
    default:
      return "";
  }
}

// Changes an engine value so that it differs from what `reference` holds.
void make_differ(const BoundVisit& visit, const EngineSettings& reference, EngineSettings& s) {
  const EngineBinding& binding = visit.binding();
  EngineSettings& ref = const_cast<EngineSettings&>(reference);
  switch (binding.type) {
    case BoundType::f32:
    case BoundType::i32: set_raw(binding, s, visit.band, raw_value(binding, ref, visit.band) + 1.0); break;
    case BoundType::u8:
      set_raw(binding, s, visit.band, raw_value(binding, ref, visit.band) != 0.0 ? 0 : 1);
      break;
    case BoundType::text:
      write_engine_text(binding, s, visit.band, std::string(read_engine_text(binding, ref, visit.band)) + "~");
      break;
    case BoundType::curve: {
      CurveBlock* block = binding.curve(s, binding.index_base + visit.band);
      block->points[0] += 1.0f;
      block->revision += 3;
      break;
    }
    default: break;
  }
}

TEST(RegistrySyncTest, EveryBoundValueComesBackFromARoundTripThroughTheRegistry) {
  auto a = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*a);
  const std::vector<BoundVisit> visits = bound_visits(registry.conditions());
  ASSERT_GT(visits.size(), 100u);

  // A fresh engine copied into a registry built from it changes nothing in
  // the engine but the values the copy derives from the bound ones (the noise
  // gate's band thresholds and the clipper curve's floor), and a second copy
  // changes nothing at all.
  const auto fresh_settings = std::make_unique<EngineSettings>(*a);
  const std::vector<unsigned char> fresh = image_of(*a);
  registry.sync_from_engine(*a);
  const std::vector<unsigned char> first = image_of(*a);
  auto underived = std::make_unique<EngineSettings>(*a);
  underived->noise_gate.derived = fresh_settings->noise_gate.derived;
  underived->extra_loudness.ClPEQ.scale = fresh_settings->extra_loudness.ClPEQ.scale;
  underived->extra_loudness.ClPEQ.revision = fresh_settings->extra_loudness.ClPEQ.revision;
  EXPECT_TRUE(image_of(*underived) == fresh);
  registry.sync_from_engine(*a);
  EXPECT_TRUE(image_of(*a) == first);

  // The second engine differs at every bound value before the copy, so a value
  // the copy misses shows.
  auto b = std::make_unique<EngineSettings>();
  int engine_values = 0;
  for (const BoundVisit& visit : visits) {
    if (visit.binding().type == BoundType::registry_int) continue;
    make_differ(visit, *a, *b);
    EXPECT_NE(difference(visit, *a, *b), "") << visit.number << " could not be made to differ";
    ++engine_values;
  }
  EXPECT_GT(engine_values, 100);

  registry.sync_to_engine(*b);
  for (const BoundVisit& visit : visits) {
    SCOPED_TRACE(visit.number);
    EXPECT_EQ(difference(visit, *a, *b), "");
    // A curve block arrives as the entry holds it; the readers' data are the
    // engine's own.
    if (visit.binding().type == BoundType::curve) {
      const auto* curve = dynamic_cast<const CurveParameter*>(registry.find_parameter(visit.number));
      ASSERT_NE(curve, nullptr);
      EXPECT_EQ(std::memcmp(read_engine_curve(visit.binding(), *b, visit.band), &curve->block(), sizeof(CurveBlock)),
                0);
    }
  }
}

// The value each entry class can take that differs from `fresh` and, where the
// class allows, from every other entry's (k counts the bound entries).
struct Expected {
  bool perturbed = false;
  double number = 0.0;
  std::string text;
  CurveBlock curve{};
};

Expected perturb_distinctly(const BoundVisit& visit, const Parameter& entry, EngineSettings& fresh,
                            EngineSettings& s, int k) {
  const EngineBinding& binding = visit.binding();
  Expected expected;
  expected.perturbed = true;
  switch (binding.type) {
    case BoundType::text:
      expected.text = "value of " + std::to_string(visit.number);
      write_engine_text(binding, s, visit.band, expected.text);
      return expected;
    case BoundType::curve: {
      CurveBlock* block = binding.curve(s, binding.index_base + visit.band);
      for (int j = 0; j < CurveBlock::kMaxPoints; ++j) block->points[j] = static_cast<float>(k) + 0.5f * j;
      expected.curve = *block;
      return expected;
    }
    case BoundType::registry_int:
    case BoundType::none:
      expected.perturbed = false;
      return expected;
    default:
      break;
  }
  const double was = raw_value(binding, fresh, visit.band);
  if (dynamic_cast<const BoolParameter*>(&entry) != nullptr) {
    expected.number = was != 0.0 ? 0.0 : 1.0;
  } else if (const auto* choice = dynamic_cast<const ChoiceParameter*>(&entry)) {
    const std::span<const ChoiceItem> items = choice->items();
    expected.perturbed = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ChoiceItem& item = items[(static_cast<std::size_t>(k) + i) % items.size()];
      if (item.key != was) {
        expected.number = item.key;
        expected.perturbed = true;
        break;
      }
    }
    if (!expected.perturbed) return expected;
  } else if (dynamic_cast<const IntParameter*>(&entry) != nullptr) {
    expected.number = std::trunc(was) + 1000.0 + k;
  } else {
    // Floats: a step of 1/64 keeps every value exact in single precision.
    expected.number = binding.type == BoundType::f32 ? static_cast<float>(was + 1.0 + k / 64.0) : was + 1.0 + k;
  }
  set_raw(binding, s, visit.band, expected.number);
  return expected;
}

// Each bound engine value set to its own value arrives, through the registry,
// in a fresh engine at the same place: two rows bound to one value, or a row
// whose copy writes somewhere else, leave some value that did not arrive.
TEST(RegistrySyncTest, DistinctEngineValuesArriveInAFreshEngineThroughTheRegistry) {
  auto fresh = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*fresh);
  const std::vector<BoundVisit> visits = bound_visits(registry.conditions());

  auto a = std::make_unique<EngineSettings>();
  std::vector<Expected> expected;
  std::vector<int> unperturbed;
  int k = 0;
  for (const BoundVisit& visit : visits) {
    const Parameter* entry = registry.find_parameter(visit.number);
    ASSERT_NE(entry, nullptr) << visit.number;
    expected.push_back(perturb_distinctly(visit, *entry, *fresh, *a, k++));
    if (!expected.back().perturbed) unperturbed.push_back(visit.number);
  }
  registry.sync_from_engine(*a);
  auto held_b = std::make_unique<EngineSettings>();
  registry.sync_to_engine(*held_b);
  // Most distinct values lie beyond their entries' bounds, which the settings
  // hold keeps the engine within; the stored values are what arrived.
  auto stored_a = std::make_unique<EngineSettings>(registry.stored_settings(*a));
  a = std::move(stored_a);
  auto b = std::make_unique<EngineSettings>(registry.stored_settings(*held_b));

  int checked = 0;
  for (std::size_t i = 0; i < visits.size(); ++i) {
    const BoundVisit& visit = visits[i];
    const Expected& e = expected[i];
    if (!e.perturbed) continue;
    SCOPED_TRACE(visit.number);
    const EngineBinding& binding = visit.binding();
    // The value differs from the fresh engine's, so arriving means copied.
    EXPECT_NE(difference(visit, *fresh, *a), "");
    switch (binding.type) {
      case BoundType::text: EXPECT_EQ(read_engine_text(binding, *b, visit.band), e.text); break;
      case BoundType::curve: EXPECT_TRUE(same_curve_data(*read_engine_curve(binding, *b, visit.band), e.curve)); break;
      default:
        if (binding.transform.kind == TransformKind::direct || binding.transform.kind == TransformKind::truncate) {
          EXPECT_EQ(raw_value(binding, *b, visit.band), e.number);
        } else {
          // Through a power or a logarithm the value may move by a few units in
          // the last place; the engine it came from holds exactly what arrived.
          EXPECT_NEAR(raw_value(binding, *b, visit.band), e.number, 1e-5 * std::fabs(e.number));
          EXPECT_EQ(raw_value(binding, *b, visit.band), raw_value(binding, *a, visit.band));
        }
        break;
    }
    ++checked;
  }
  EXPECT_GT(checked, 100);
  // Only a choice with a single row cannot take another value.
  for (int number : unperturbed) {
    const auto* choice = dynamic_cast<const ChoiceParameter*>(registry.find_parameter(number));
    const bool single_row = choice != nullptr && choice->items().size() <= 1;
    const bool registry_field = registry.find_parameter(number) != nullptr && (number == 527 || number == 528);
    EXPECT_TRUE(single_row || registry_field) << number << " was left at its fresh value";
  }
}

// Looked up by number, an entry's binding reaches the engine value its copies
// carry (a number registered twice: its last registration's), band included.
TEST(RegistrySyncTest, AnEntrysBoundEntryReachesTheValueItsCopiesCarry) {
  auto s = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*s);
  std::map<int, Place> carried;
  for (const BoundVisit& visit : bound_visits(registry.conditions())) {
    if (visit.binding().type == BoundType::registry_int) continue;
    carried[visit.number] = place_of(visit.binding(), *s, visit.band);
  }
  ASSERT_GT(carried.size(), 1000u);
  int banded = 0;
  for (const auto& [number, place] : carried) {
    SCOPED_TRACE(number);
    const ParameterRegistry::BoundEntry bound = registry.bound_entry(number);
    ASSERT_NE(bound.binding, nullptr);
    const Place found = place_of(*bound.binding, *s, bound.band);
    EXPECT_EQ(found.address, place.address);
    EXPECT_EQ(found.size, place.size);
    if (bound.band != 0) ++banded;
  }
  EXPECT_GT(banded, 100);
  // No entry, or an entry that holds no engine value.
  EXPECT_EQ(registry.bound_entry(983).binding, nullptr);
  EXPECT_EQ(registry.bound_entry(-5).binding, nullptr);
  const ParameterRegistry::BoundEntry page = registry.bound_entry(ParameterRegistry::kProcessingPage);
  EXPECT_TRUE(page.binding == nullptr || !page.binding->is_bound());
}

TEST(RegistrySyncTest, NoTwoEntriesShareAnEngineValue) {
  auto s = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*s);
  struct Span {
    const unsigned char* first;
    const unsigned char* end;
    int number;
  };
  std::vector<Span> spans;
  std::set<RegistryValue> registry_values;
  for (const BoundVisit& visit : bound_visits(registry.conditions())) {
    if (visit.binding().type == BoundType::registry_int) {
      EXPECT_TRUE(registry_values.insert(visit.binding().registry).second) << visit.number;
      continue;
    }
    const Place place = place_of(visit.binding(), *s, visit.band);
    ASSERT_NE(place.address, nullptr) << visit.number << " reaches no engine value";
    spans.push_back({place.address, place.address + place.size, visit.number});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.first < y.first; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    EXPECT_LE(spans[i - 1].end, spans[i].first)
        << spans[i - 1].number << " and " << spans[i].number << " are bound to the same engine value";
  }
}

TEST(RegistrySyncTest, StartupPagesGoToAndFromTheRegistryFields) {
  auto s = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*s);
  auto* top = dynamic_cast<IntParameter*>(registry.find_parameter(527));
  auto* bottom = dynamic_cast<IntParameter*>(registry.find_parameter(528));
  ASSERT_NE(top, nullptr);
  ASSERT_NE(bottom, nullptr);
  registry.active_page = 10200;
  registry.active_bottom_block = 10350;
  registry.sync_from_engine(*s);
  EXPECT_EQ(top->value(), 10200);
  EXPECT_EQ(bottom->value(), 10350);
  top->set_value(10300);
  bottom->set_value(10341);
  registry.sync_to_engine(*s);
  EXPECT_EQ(registry.active_page, 10300);
  EXPECT_EQ(registry.active_bottom_block, 10341);
}

// The value entries that hold no engine value: every other one is bound, so a
// row that forgot its binding is never silently left out of both copies.
TEST(RegistrySyncTest, OnlyTheKnownValueEntriesHaveNoBinding) {
  // 10482 is the interface's multiband selector, a value of the registry alone.
  const std::set<int> unbound_by_design = {26, 2732, 1866, 10569, 10483, 10482};
  const std::set<TypeCode> value_kinds = {TypeCode::boolean, TypeCode::floating,        TypeCode::decibel,
                                          TypeCode::ratio,   TypeCode::integer,         TypeCode::hex_integer,
                                          TypeCode::decimal_integer, TypeCode::choice,  TypeCode::text,
                                          TypeCode::curve};
  auto s = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*s);
  for (std::span<const EntryRow> group : registration_groups()) {
    walk_rows(group, registry.conditions(), [&](const RowVisit& visit) {
      if (visit.row.row != RowKind::entry || !value_kinds.contains(visit.row.kind)) return;
      if (visit.row.initial.binding.is_bound()) return;
      EXPECT_TRUE(unbound_by_design.contains(visit.number())) << visit.number() << " has no binding";
    });
  }
}

// The entries whose value the copy from the engine sets are exactly those
// bound: a copy from an engine with other values leaves the others alone.
TEST(RegistrySyncTest, EntriesWithoutABindingKeepTheirValue) {
  auto s = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*s);
  auto* placeholder = dynamic_cast<IntParameter*>(registry.find_parameter(10569));
  ASSERT_NE(placeholder, nullptr);
  placeholder->set_value(4);
  registry.sync_from_engine(*s);
  EXPECT_EQ(placeholder->value(), 4);
  registry.sync_to_engine(*s);
  EXPECT_EQ(placeholder->value(), 4);
}

}  // namespace
}  // namespace orvalis
