// Engine::clear_running_state: the engine's side of a built-in preset. The
// settings records' defaults live with the records
// (records/preset_defaults_reset.h); what the engine adds is the running state
// of its own objects, which no settings record holds.
//
// Main thread, before any audio or between passes, never while a block runs;
// allocates nothing.
#include "dsp/fft_filter.h"
#include "engine/engine.h"
#include "fm/mpx_encoder.h"
#include "output/output_path.h"
#include "output/output_power_meter.h"
#include "output/spectral_window_meter.h"

namespace orvalis {

void Engine::clear_running_state() {
  // A block still on its way finishes under the settings it started with.
  settle_pipeline(true);
  engine_fft_filter_a_->reset();  // the block filter of the framer and both output paths
  output_path_a_->reset();
  output_path_b_->reset();
  output_power_meter_->reset();
  // Keeps the encoder's sideband and multipath options.
  mpx_encoder_->clear_state(false);
  spectral_meter_->reset();
  // The blocks before the preset no longer count: the next reconfiguration's
  // clip and BS412 levels start as if the composite clipper had not run.
  derived.composite_clipper_ran = 0;
}

}  // namespace orvalis
