#include "engine/chain_meter_rows.h"

#include "engine/processing_chain.h"
#include "stages/clip.h"
#include "stages/declipper_wrapper.h"
#include "stages/fm_hiss_filter.h"

namespace orvalis {

namespace {

// The declipper's peaks are kept in 16-bit scale, doubled.
constexpr float kDeclipperPeakScale = 1.0f / 65536.0f;

}  // namespace

void ChainMeterRows::take_rows(LevelHistory::Entry* rows, int count) {
  if (count <= kFmHissRow) return;
  Clip& clip = chain_.clip();
  for (int c = 0; c < 2; ++c) {
    rows[kClipperPowerRow + c].a = clip.channel_energy_ratio[c];
    rows[kDeepBassRow + c].a = clip.bass_level_min[c];
    rows[kDeepBassRow + c].b = clip.bass_level_max[c];
    // The clipper starts its lowest and highest levels afresh.
    clip.meter_reset[c] = 1;
  }

  DeclipperWrapper& declipper = chain_.declipper_wrapper();
  for (int c = 0; c < 2; ++c) {
    rows[kDeclipperPeakRow + c].a = declipper.input_peak[c] * kDeclipperPeakScale;
    rows[kDeclipperPeakRow + c].b = declipper.output_peak[c] * kDeclipperPeakScale;
  }
  declipper.meter_restart = 1;

  const FmHissFilter& hiss = chain_.fm_hiss_filter();
  rows[kFmHissRow].a = hiss.input_magnitude > 0.0f ? hiss.removed_magnitude / hiss.input_magnitude : 0.0f;
}

}  // namespace orvalis
