/*
 * Prints a fixed-order, human-readable summary of one EngineSettings record to a console stream,
 * framed by two dashed rules and followed by a blank line. print_settings_listing drives it:
 * larger sections go to the helpers in the unnamed namespace, and short ones are printed inline. A
 * section writes its padded label first and then its state, so a helper has to be called with the
 * cursor at the start of a line and has to end its own line. The settings are only read, and no
 * state is kept between calls. Levels shown in dB go through listing_db_rms, for the AGC and for
 * the single band's AGC style.
 */
#include "frontend/settings_listing.h"

#include <cmath>
#include <limits>

#include "core/setting_bounds.h"
#include "records/engine_settings.h"

namespace orvalis {

namespace {

constexpr int kRuleLength = 76;

void print_rule(std::FILE* console) {
  for (int i = 0; i < kRuleLength; ++i) std::fputc('-', console);
  std::fputc('\n', console);
}

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

// Values are printed as the runtime formats a float: widened to double.
double wide(float value) { return static_cast<double>(value); }

// Levels, limits and frequencies are listed truncated to whole numbers.
// A file may hold any value: one beyond the int range is listed at its end.
int whole(float value) {
  return clamped_int(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

void print_noise_gate(const EngineSettings& s, std::FILE* console) {
  std::fputs("NOISE GATE:     ", console);
  if (!s.NoisEnab) {
    std::fputs("OFF\n", console);
    return;
  }
  double band[7];
  // The per-band levels are read from index 1, so band[0] holds NoisLvl[1]. Each is scaled by the
  // common NoisLevl and printed as a percentage without further conversion: 2.0 times 1.5 is
  // listed as 3.0%.
  for (int i = 0; i < 7; ++i) band[i] = wide(s.NoisLvl[i + 1] * s.NoisLevl);
  std::fprintf(console, "ON  remove below: %4.1f%% %4.1f%% %4.1f%% %4.1f%% %4.1f%% %4.1f%% %4.1f%%\n", band[0],
               band[1], band[2], band[3], band[4], band[5], band[6]);
}

void print_stereo(const EngineSettings& s, std::FILE* console) {
  std::fputs("STEREO:         ", console);
  const StereoImageSettings& image = s.stereo_image_a;
  // AZIMUTH needs the switch and both a limit and a speed above zero; with either at 0 the listing
  // says No_AZIMUTH although the switch is on.
  std::fputs(s.StAzimEn && image.StAzLim > 0.0f && image.StAzSpd > 0.0f ? "AZIMUTH, " : "No_AZIMUTH, ", console);
  if (s.StBoosEn) {
    std::fprintf(console, "BOOST x%.2f <x%.2f %s, ", wide(s.multiband_compressor.StBoStr),
                 wide(s.multiband_compressor.StBoMxIn229),
                 s.stereo_boost_reverb.StBoRevb ? "ReverbProtect" : "NoReverbProtect");
  } else {
    std::fputs("No_BOOST, ", console);
  }
  std::fputs(s.StImagEn ? "ST.IMAGE\n" : "No_STIMAGE\n", console);
}

void print_agc(const EngineSettings& s, std::FILE* console) {
  std::fputs("AGC:            ", console);
  if (!s.AgEnable) {
    std::fputs("OFF\n", console);
    return;
  }
  const AgcSettings& agc = s.agc;
  // whole() truncates, so the added 0.5 rounds the clip percentage to the nearest number: 0.956
  // gives 96.1 and is listed as 96%.
  std::fprintf(console, "ON  target: %d (%.2f dB RMS), clip: %d%% (%d bands)\n", whole(agc.AgTarget),
               wide(listing_db_rms(agc.AgTarget)), whole(100.0f * agc.AgRmPA1 + 0.5f),
               static_cast<int>(agc.AgBands));
}

void print_preemphasis(const EngineSettings& s, std::FILE* console) {
  std::fputs("PRE-EMPHASIS:   ", console);
  // FM pre-emphasis takes precedence: with both switches on, only the FM line is printed and
  // LoTime is not shown. Any emphasis_choice other than 0 is listed as 75us.
  if (s.FmPreOn) {
    std::fprintf(console, "ON  %s\n", s.preemphasis.emphasis_choice == 0 ? "50us (FM Europe)" : "75us (FM US)");
  } else if (s.LoEnab) {
    std::fprintf(console, "ON  %dus (lossy compression protection)\n", whole(s.LoTime));
  } else {
    std::fputs("OFF\n", console);
  }
}

void print_multiband(const EngineSettings& s, std::FILE* console) {
  std::fputs("MULTIBAND:      ", console);
  if (!s.MbEnable) {
    std::fputs("OFF\n", console);
    return;
  }
  const MultibandCompressorSettings& mb = s.multiband_compressor;
  std::fputs("ON  limit:", console);
  for (int band = 1; band <= 10; ++band) std::fprintf(console, "%5d", whole(mb.MbMaxB[band]));
  std::fputs("\n", console);
  if (mb.MbEnEq && mb.MbEnEqBf) {
    // The label is 26 characters wide, as is the "MULTIBAND:" line up to "limit:", so each factor
    // stands under the limit of its band.
    std::fputs("                 equalize:", console);
    for (int band = 1; band <= 10; ++band) std::fprintf(console, "%5.2f", wide(mb.MbEquB[band]));
    std::fputs("\n", console);
  }
}

void print_single_band(const EngineSettings& s, std::FILE* console) {
  std::fputs("SINGLE BAND:    ", console);
  if (!s.SiEnab) {
    std::fputs("OFF\n", console);
    return;
  }
  std::fputs("ON  ", console);
  // The style decides which record is read: singleband_rms for the AGC style, singleband_peak
  // otherwise.
  if (s.SiAgc) {
    const float target = s.singleband_rms.SiAgMaxV;
    std::fprintf(console, "target: %d (%.2f dB RMS, AGC style)\n", whole(target), wide(listing_db_rms(target)));
  } else {
    std::fprintf(console, "x%.2f limit: %d\n", wide(s.singleband_peak.SiMaxVol),
                 static_cast<int>(s.singleband_peak.full_scale));
  }
}

}  // namespace

// Each doubling of the level counts as 6 dB. The first constant is 1/43550 and the second 1/ln 2,
// so 43550 gives a log2 of 0 and a result of -6 dB, and 87100 gives 0 dB. A level of 0 yields
// minus infinity, a negative one NaN.
float listing_db_rms(float level) {
  // The logarithm in double, the difference kept as float, the factor 6 in single
  // precision: the figures match to the last printed digit.
  const double log2_of_ratio = std::log(static_cast<double>(level) * 0.00002296211251435132) * 1.4426950408889634;
  const float doublings = static_cast<float>(log2_of_ratio - 1.0);
  return doublings * 6.0f;
}

void print_settings_listing(const EngineSettings& s, std::FILE* console) {
  print_rule(console);
  std::fprintf(console, "DECLIPPER:      %s\n", on_off(s.DcEnable));
  // One space fewer than in the other labels puts the "x" a column to the left, so the digits line
  // up with the ON and OFF entries.
  std::fprintf(console, "PRE AMP:       x%.2f\n", wide(s.MainPreA));
  print_noise_gate(s, console);
  print_stereo(s, console);
  print_agc(s, console);
  print_preemphasis(s, console);
  print_multiband(s, console);

  std::fputs("BANDPASS:       ", console);
  if (s.BpEnable) {
    std::fprintf(console, "ON  %d-%d Hz\n", whole(s.output_filter.highpass_hz), whole(s.output_filter.lowpass_hz));
  } else {
    std::fputs("OFF\n", console);
  }

  std::fputs("BASS BOOST:     ", console);
  if (s.BbEnable) {
    const BassBoostSettings& bass = s.bass_boost;
    std::fprintf(console, "ON  x%.2f (%d-%d Hz)\n", wide(bass.BbStren), whole(bass.BbFrq1), whole(bass.BbFrq2));
  } else {
    std::fputs("OFF\n", console);
  }

  print_single_band(s, console);
  std::fprintf(console, "PHASE ROTATION: %s\n", on_off(s.PrEnable));

  std::fputs("FINAL LIMITER:  ", console);
  if (s.final_limiter.FiLiEnab) {
    std::fprintf(console, "ON  x%.2f\n", wide(s.final_limiter.FiLiAmp));
  } else {
    std::fputs("OFF\n", console);
  }

  std::fputs("LOUDNESS:       ", console);
  // LdVal holds the part above unity gain: 0.25 is listed as x1.25, and zero or less as OFF.
  if (s.LdVal > 0.0f) {
    std::fprintf(console, "ON  x%4.2f\n", wide(s.LdVal + 1.0f));
  } else {
    std::fputs("OFF\n", console);
  }

  std::fprintf(console, "HARD LIMIT:     %s\n", on_off(s.HaEnab));
  // De-emphasis depends on FM pre-emphasis too, so FmPreOut alone is listed as OFF.
  std::fprintf(console, "DE-EMPHASIS:    %s\n", on_off(s.FmPreOn && s.FmPreOut));
  std::fprintf(console, "POST AMP:      x%.2f\n", wide(s.MainPosA));
  print_rule(console);
  std::fputs("\n", console);
}

}  // namespace orvalis
