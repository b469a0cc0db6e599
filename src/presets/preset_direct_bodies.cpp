// Applying a direct-write body.
#include <cstdio>

#include "core/assertion_log.h"
#include "params/binding_side_effects.h"
#include "params/engine_binding.h"
#include "params/parameter_registry.h"
#include "presets/direct_body_table.h"
#include "presets/preset_adjustments.h"

namespace orvalis {
namespace {

// The noise gate's threshold of one band from its total level and the band's
// relative level, as they stand. Band 0 is written only here: the registry
// copy and the defaults reset derive bands 1..7 alone.
void recompute_noise_gate_threshold(EngineSettings& settings, int band) {
  settings.noise_gate.derived.band_level[band] = noise_gate_band_threshold(settings.NoisLevl, settings.NoisLvl[band]);
}

void write_field(const DirectBodyRow& row, EngineSettings& settings) {
  if (row.f32 != nullptr) {
    *row.f32(settings) = row.value;
  } else if (row.i32 != nullptr) {
    *row.i32(settings) = static_cast<std::int32_t>(row.value);
  } else if (row.u8 != nullptr) {
    *row.u8(settings) = row.value != 0.0f ? 1 : 0;
  }
}

void write_bound_value(ParameterRegistry& registry, EngineSettings& settings, const DirectBodyRow& row) {
  const ParameterRegistry::BoundEntry bound = registry.bound_entry(row.number);
  if (bound.binding != nullptr && write_engine_held_number(*bound.binding, settings, bound.band, row.value)) return;
  char report[160];
  std::snprintf(report, sizeof report, "direct body: parameter %d reaches no engine value", row.number);
  report_assertion(false, report);
}

}  // namespace

void apply_direct_body(ParameterRegistry& registry, EngineSettings& settings, const DirectBodyTable& body) {
  for (const DirectBodyRow& row : body.rows) {
    if (row.number >= 0) {
      write_bound_value(registry, settings, row);
    } else {
      write_field(row, settings);
    }
  }
  if (body.scale_sensitivities) scale_direct_preset_levels(settings);
  for (int band = 0; band < NoiseGateSettings::kSlots; ++band) {
    if (((body.noise_gate_bands >> band) & 1u) != 0) recompute_noise_gate_threshold(settings, band);
  }
}

}  // namespace orvalis
