// The AM presets: one body, driven by the entry index alone.
#include "presets/am_presets.h"

namespace orvalis {
namespace {

// Entries by bit: Europe 0, 1 and 6; North America 2, 3 and 7.
constexpr unsigned kAmEuropeEntries = 0x43;
constexpr unsigned kAmNorthAmericaEntries = 0x8C;
constexpr int kAmFirstSoftEntry = 6;

bool am_entry_in(unsigned mask, int entry) { return entry >= 0 && entry < 32 && ((mask >> entry) & 1u) != 0; }

void apply_am_steps(EngineSettings& s, int entry, int more_bass_entry, float lowpass_hz) {
  if (entry == more_bass_entry) s.BbEnable = 1;
  s.MainPreA = 40.0f;
  s.agc.AgTarget = 30000.0f;
  s.AgEnable = 1;
  s.MbEnable = 1;
  // Place 0 belongs to no band but is written all the same.
  for (int k = 0; k < MultibandCompressorSettings::kSlots; ++k) {
    s.multiband_compressor.MbUp_B[k] = 0.00013f;
    s.multiband_compressor.MbDowB[k] = 0.0008f;
  }
  s.multiband_compressor.MbFiMax = 0.3f;
  s.multiband_compressor.MbFiDow = 0.0004f;
  s.multiband_compressor.MbPost = 1;
  s.final_limiter.FiLiEnab = 0;
  s.final_limiter.FiLiAmp = 1.0f;
  const bool soft = entry >= kAmFirstSoftEntry;
  if (soft) {
    s.final_limiter.FiLiEnab = 1;
    s.final_limiter.FiLiAmp = 1.5f;
  } else {
    s.LdVal = 2.0f;  // the clipper drive 3.0; the engine holds it minus 1
    s.LdEnab = 1;
    s.SiAgc = 1;
  }
  s.HaEnab = 1;
  s.StAzimEn = 1;
  s.bass_protection.LdBsShap = 80.0f;
  s.StImagEn = 1;
  s.stereo_image_a.StImPhas19 = 0.0f;
  s.stereo_image_a.StImWidt = 0.0f;
  s.BpEnable = 1;
  s.PrEnable = soft ? 0 : 1;
  s.output_filter.lowpass_hz = lowpass_hz;
}

}  // namespace

void apply_am_preset(EngineSettings& settings, int entry) {
  if (am_entry_in(kAmEuropeEntries, entry)) {
    apply_am_steps(settings, entry, 1, 4500.0f);
  } else if (am_entry_in(kAmNorthAmericaEntries, entry)) {
    apply_am_steps(settings, entry, 3, 10000.0f);
  }
}

}  // namespace orvalis
