// The layout refresh: after a change from an interface, the layout and state
// attributes the rows give their entries are applied again. Each group's pass
// goes over the registry's kept walk (the visits registration made, in its
// order) and repeats every row's post-add steps, so the attributes and the
// value-following rules are written once, in the rows. What only the refresh
// does comes on top, at the entry it belongs to:
// - the frequency order of the crossovers and of the bass boost corners, for
//   entries whose value changed since the last refresh (rule view 9);
// - the linked classic multiband speeds, the noise gate's band levels and the
//   clipper curve block's scale, as the copy walks do them;
// - the request that the engine re-store the RDS builders' flags.
#include <algorithm>

#include "params/binding_side_effects.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/parameter_registry.h"
#include "params/row_rules.h"
#include "params/step_touches.h"

namespace orvalis {

namespace {

// The change view the registry's own rules take; interfaces use the others.
constexpr int kRefreshView = 9;

enum Group : std::size_t { kConfiguration, kProcessing1, kProcessing2, kInterface };

// RDS station flags and alternative frequencies: the engine re-stores them in
// every group builder.
constexpr int kRdsDynamicPty = 118;
constexpr int kRdsWindows1252 = 544;
constexpr int kRdsFirstFlag = 120;  // TP, TA, music, artificial head, compressed
constexpr int kRdsLastFlag = 124;
constexpr int kFirstAlternativeFrequency = 127;
constexpr int kAlternativeFrequencies = 25;

// Noise gate band levels 1..7 (entries 218..224).
constexpr int kFirstNoiseGateBand = 218;
constexpr int kNoiseGateBands = 7;

// Crossover rows. The Vudadud Ovevorad and Vuviviror Evazivodiv 3 crossovers
// are kept below their upper neighbour only within the band count entry's
// value (at most nine); the classic multiband ones always.
struct CrossoverRow {
  int first;
  int count;
  int band_count_entry;  // -1: all bands
};
constexpr CrossoverRow kNdCrossovers{2204, 9, 10569};
constexpr CrossoverRow kMb3Crossovers{833, 9, 10483};
constexpr CrossoverRow kClassicCrossovers{320, 10, -1};
constexpr int kMostOrderedBands = 9;

// After the last classic multiband band's clip entry come the linked speeds.
constexpr int kLastClassicBandClip = 74;

// The clipper's threshold curve.
constexpr int kClipperCurve = 2520;

// Bass boost: boost band start and end, harmonics band start and end (Hz);
// each band keeps this much between its corners.
constexpr int kBoostStart = 247;
constexpr int kBoostEnd = 248;
constexpr int kHarmonicsStart = 249;
constexpr int kHarmonicsEnd = 250;
constexpr float kBassBoostSpacing = 50.0f;

FloatParameter* float_entry(const ParameterRegistry& registry, int number) {
  return entry_cast<FloatParameter>(registry.find_parameter(number));
}

float value_of(const ParameterRegistry& registry, int number) {
  const FloatParameter* entry = float_entry(registry, number);
  return entry != nullptr ? entry->value() : 0.0f;
}

// Whether `entry` changed since the rules last looked; takes the flag.
bool changed_since_refresh(Parameter& entry) { return entry.take_changed(kRefreshView, 0.0); }

// A value the refresh itself moved is written again by the interfaces.
void mark_if_moved(Parameter& entry) {
  if (changed_since_refresh(entry)) entry.mark_layout_changed();
}

bool in_row(const CrossoverRow& row, int number) { return number >= row.first && number < row.first + row.count; }

// A changed crossover is raised to the one below it, and, below the band
// count, lowered to the one above it.
void order_crossover(const ParameterRegistry& registry, const CrossoverRow& row, FloatParameter& crossover,
                     int number) {
  if (!changed_since_refresh(crossover)) return;
  const int band = number - row.first;
  int bands = row.count;
  if (row.band_count_entry >= 0) {
    const auto* count = entry_cast<const IntParameter>(registry.find_parameter(row.band_count_entry));
    bands = count != nullptr && count->value() <= kMostOrderedBands ? count->value() : kMostOrderedBands;
  }
  if (band > 0) {
    const float v = crossover.value();
    const float lower = value_of(registry, number - 1);
    crossover.set_value(v > lower ? v : lower);
  }
  if (band < bands - 1) {
    const float v = crossover.value();
    const float upper = value_of(registry, number + 1);
    crossover.set_value(v >= upper ? upper : v);
  }
  mark_if_moved(crossover);
}

// The bass boost corners, each step on the values the steps before left.
void order_bass_boost(const ParameterRegistry& registry, FloatParameter& corner, int number) {
  if (!changed_since_refresh(corner)) return;
  const float v = corner.value();
  switch (number) {
    case kBoostStart: {
      const float end = value_of(registry, kBoostEnd) - kBassBoostSpacing;
      const float bound = end >= 0.0f ? end : 0.0f;
      corner.set_value(v >= bound ? bound : v);
      break;
    }
    case kBoostEnd: {
      const float least = value_of(registry, kBoostStart) + kBassBoostSpacing;
      const float e = v > least ? v : least;
      const float harmonics = value_of(registry, kHarmonicsStart);
      corner.set_value(e >= harmonics ? harmonics : e);
      break;
    }
    case kHarmonicsStart: {
      const float boost_end = value_of(registry, kBoostEnd);
      const float l = v > boost_end ? v : boost_end;
      const float most = value_of(registry, kHarmonicsEnd) - kBassBoostSpacing;
      corner.set_value(l >= most ? most : l);
      break;
    }
    default: {
      const float least = value_of(registry, kHarmonicsStart) + kBassBoostSpacing;
      corner.set_value(v > least ? v : least);
      break;
    }
  }
  mark_if_moved(corner);
}

bool is_rds_station_flag(int number) {
  return number == kRdsDynamicPty || number == kRdsWindows1252 ||
         (number >= kRdsFirstFlag && number <= kRdsLastFlag) ||
         (number >= kFirstAlternativeFrequency && number < kFirstAlternativeFrequency + kAlternativeFrequencies);
}

using KeptWalk = ParameterRegistry::KeptWalk;

// One visit of each group's pass, inlined into the pass's loop (thousands of
// visits per refresh); refresh_visit() runs them one at a time.
[[gnu::always_inline]] inline void configuration_visit(ParameterRegistry& registry, const KeptWalk& walk, int at,
                                                       EngineSettings& settings) {
  const RowVisit visit = walk.visits[static_cast<std::size_t>(at)].visit();
  Parameter& visited = registry.entry(at);
  if (visited.number() != visit.number()) return;
  registry.repeat_post_steps(visited, visit);
  if (visited.type_code() != TypeCode::reference && is_rds_station_flag(visit.number())) {
    settings.derived.rds_builders_restore = 1;
  }
}

[[gnu::always_inline]] inline void processing_part1_visit(ParameterRegistry& registry, const KeptWalk& walk, int at,
                                                          EngineSettings& settings) {
  const RowVisit visit = walk.visits[static_cast<std::size_t>(at)].visit();
  Parameter& visited = registry.entry(at);
  const int number = visit.number();
  if (visited.number() != number) return;
  registry.repeat_post_steps(visited, visit);
  if (visited.type_code() == TypeCode::reference) return;
  if (number >= kFirstNoiseGateBand && number < kFirstNoiseGateBand + kNoiseGateBands) {
    // From the engine's levels, as the last copy left them.
    const int band = number - kFirstNoiseGateBand + 1;
    settings.noise_gate.derived.band_level[band] = noise_gate_band_threshold(settings.NoisLevl, settings.NoisLvl[band]);
  } else if (in_row(kNdCrossovers, number)) {
    if (auto* crossover = entry_cast<FloatParameter>(&visited)) {
      order_crossover(registry, kNdCrossovers, *crossover, number);
    }
  }
}

[[gnu::always_inline]] inline void processing_part2_visit(ParameterRegistry& registry, const KeptWalk& walk, int at,
                                                          EngineSettings& settings) {
  const RowVisit visit = walk.visits[static_cast<std::size_t>(at)].visit();
  Parameter& visited = registry.entry(at);
  const int number = visit.number();
  if (visited.number() != number) return;
  const bool own_entry = visited.type_code() != TypeCode::reference;
  // The engine's block first, then the entry's own scale (a post-add rule).
  if (own_entry && number == kClipperCurve) set_engine_curve_floor(registry, visit, settings);
  registry.repeat_post_steps(visited, visit);
  if (!own_entry) return;
  auto* value = entry_cast<FloatParameter>(&visited);
  if (value != nullptr && in_row(kMb3Crossovers, number)) {
    order_crossover(registry, kMb3Crossovers, *value, number);
  } else if (value != nullptr && in_row(kClassicCrossovers, number)) {
    order_crossover(registry, kClassicCrossovers, *value, number);
  } else if (value != nullptr && number >= kBoostStart && number <= kHarmonicsEnd) {
    order_bass_boost(registry, *value, number);
  } else if (number == kLastClassicBandClip) {
    propagate_linked_speeds(registry);
  }
}

[[gnu::always_inline]] inline void interface_visit(ParameterRegistry& registry, const KeptWalk& walk, int at) {
  const RowVisit visit = walk.visits[static_cast<std::size_t>(at)].visit();
  Parameter& visited = registry.entry(at);
  if (visited.number() != visit.number()) return;
  registry.repeat_post_steps(visited, visit);
}

}  // namespace

void add_refresh_touches(int number, StepTouches& touches) {
  // A crossover or a corner is ordered only after a change of its own, but
  // then against its neighbours as they stand.
  for (const CrossoverRow& row : {kNdCrossovers, kMb3Crossovers, kClassicCrossovers}) {
    if (!in_row(row, number)) continue;
    if (number > row.first) touches.read(number - 1);
    if (number + 1 < row.first + row.count) touches.read(number + 1);
    if (row.band_count_entry >= 0) touches.read(row.band_count_entry);
  }
  if (number >= kBoostStart && number <= kHarmonicsEnd) {
    for (int corner = kBoostStart; corner <= kHarmonicsEnd; ++corner) touches.read(corner);
  }
  // The steps shared with the copy walks (the noise gate's band levels, the
  // curve floor, the linked speeds) touch what the copy walks' touches say, at
  // the same visits. The noise gate's band level read from the engine's levels
  // is written again by the copy walk from the entries.
}

void ParameterRegistry::refresh_layout(EngineSettings& settings) {
  LayoutIndex at;
  refresh_configuration_layout(settings, at);
  refresh_processing_part1_layout(settings, at);
  refresh_processing_part2_layout(settings, at);
  refresh_interface_layout(at);
}

// The passes below visit their group's entries by position. A registry built
// from the same rows holds the visit's entry there; any other (a test's own
// tables) is stepped over rather than written into the wrong place.

void ParameterRegistry::refresh_configuration_layout(EngineSettings& settings, LayoutIndex& at) {
  const KeptWalk& walk = kept_walk();
  at.index = 0;
  at.column_mode = display_size;
  const int end = std::min(walk.group_ends[kConfiguration], size());
  for (; at.index < end; ++at.index) configuration_visit(*this, walk, at.index, settings);
  at.index = walk.group_ends[kConfiguration];
}

void ParameterRegistry::refresh_processing_part1_layout(EngineSettings& settings, LayoutIndex& at) {
  const KeptWalk& walk = kept_walk();
  const int end = std::min(walk.group_ends[kProcessing1], size());
  for (; at.index < end; ++at.index) processing_part1_visit(*this, walk, at.index, settings);
  at.index = walk.group_ends[kProcessing1];
}

void ParameterRegistry::refresh_processing_part2_layout(EngineSettings& settings, LayoutIndex& at) {
  const KeptWalk& walk = kept_walk();
  const int end = std::min(walk.group_ends[kProcessing2], size());
  for (; at.index < end; ++at.index) processing_part2_visit(*this, walk, at.index, settings);
  at.index = walk.group_ends[kProcessing2];
}

void ParameterRegistry::refresh_interface_layout(LayoutIndex& at) {
  const KeptWalk& walk = kept_walk();
  const int end = std::min(walk.group_ends[kInterface], size());
  for (; at.index < end; ++at.index) interface_visit(*this, walk, at.index);
  at.index = walk.group_ends[kInterface];
}

void ParameterRegistry::refresh_visit(int at, EngineSettings& settings) {
  const KeptWalk& walk = kept_walk_;
  const auto& ends = walk.group_ends;
  if (at < ends[kConfiguration]) {
    configuration_visit(*this, walk, at, settings);
  } else if (at < ends[kProcessing1]) {
    processing_part1_visit(*this, walk, at, settings);
  } else if (at < ends[kProcessing2]) {
    processing_part2_visit(*this, walk, at, settings);
  } else {
    interface_visit(*this, walk, at);
  }
}

}  // namespace orvalis
