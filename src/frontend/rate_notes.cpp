#include "frontend/rate_notes.h"

#include <cstdint>
#include <string>

#include "frontend/command_line.h"
#include "frontend/console_text.h"

namespace orvalis {

namespace {

// The multiplex carries each part only above these rates (the encoder's own
// limits: every part's highest frequency below half the rate).
constexpr float kPilotMinRateHz = 38000.0f;
constexpr float kStereoMinRateHz = 114000.0f;
constexpr float kRdsMinRateHz = 120000.0f;
// The rate suggested for FM output: the usual studio rate above both limits.
constexpr int kSuggestedFmRateHz = 192000;

// A rate -r takes; advice naming any other could not be followed.
bool accepted_by_rate_option(std::uint32_t rate_hz) {
  return static_cast<float>(rate_hz) >= kLowestSampleRateHz && static_cast<float>(rate_hz) <= kHighestSampleRateHz;
}

// The file's rate is one -r takes but the multiplex needs more: only samples
// resampled to a rate that carries it give the right sound.
bool file_rate_too_low_for_multiplex(const PcmHeader& header, float needed_hz) {
  return needed_hz > 0.0f && accepted_by_rate_option(header.format.rate_hz) &&
         !(static_cast<float>(header.format.rate_hz) > needed_hz);
}

// The advice that resamples the input, as both the header's and the FM
// line's: ": resample the input to N Hz[ and use -r N]: sox ...". The copy is
// named after the input with the rate in place of its extension ("in.wav" at
// 192000 Hz: "in-192k.wav") and replaces no file.
std::string resample_advice(const RateAdvice& advice) {
  const AdvisedRate target = advised_rate(advice);
  const int rate_hz = target.rate_hz;
  const std::string rate = rate_hz % 1000 == 0 ? std::to_string(rate_hz / 1000) + "k" : std::to_string(rate_hz);
  const std::string copy = unused_copy_name(file_name_stem(advice.input_name) + "-" + rate, ".wav", advice.input_name);
  const std::string rate_option = " and use -r " + std::to_string(rate_hz);
  return ": resample the input to " + std::to_string(rate_hz) + " Hz" + (target.needs_rate_option ? rate_option : "") +
         ": " + offered_sox_command("wav", advice.input_name, sox_pcm_options(rate_hz), copy);
}

}  // namespace

MultiplexParts multiplex_parts(const EngineSettings& settings) {
  if (!settings.FmEnab) return {};
  return MultiplexParts{settings.FmEncSte != 0, settings.FmEncRds != 0};
}

float multiplex_rate_needed_hz(MultiplexParts parts) {
  if (parts.rds) return kRdsMinRateHz;
  if (parts.stereo) return kStereoMinRateHz;
  return 0.0f;
}

AdvisedRate advised_rate(const RateAdvice& advice) {
  const float needed_hz = multiplex_rate_needed_hz(advice.multiplex);
  if (needed_hz > 0.0f && !(advice.rate_hz > needed_hz)) return AdvisedRate{kSuggestedFmRateHz, true};
  return AdvisedRate{static_cast<int>(advice.rate_hz), false};
}

void warn_about_wave_format(const PcmHeader& header, const RateAdvice& advice, std::FILE* console) {
  if (header.kind != PcmHeaderKind::kWave || !header.has_format) return;
  const float rate_hz = advice.rate_hz;
  if (static_cast<double>(header.format.rate_hz) == static_cast<double>(rate_hz)) return;
  std::fprintf(console, "Warning: the file says %u Hz; processing at %.0f Hz", header.format.rate_hz,
               static_cast<double>(rate_hz));
  // Run at the file's rate, the multiplex would lose what the settings
  // switch on, and the next run would be told to raise -r again.
  if (file_rate_too_low_for_multiplex(header, multiplex_rate_needed_hz(advice.multiplex))) {
    std::fputs(resample_advice(advice).c_str(), console);
  } else if (accepted_by_rate_option(header.format.rate_hz)) {
    std::fprintf(console, ": use -r %u", header.format.rate_hz);
  }
  std::fputc('\n', console);
}

MultiplexMade multiplex_made(MultiplexParts parts, float rate_hz) {
  return MultiplexMade{parts.stereo && rate_hz > kPilotMinRateHz, parts.stereo && rate_hz > kStereoMinRateHz,
                       parts.rds && rate_hz > kRdsMinRateHz};
}

void warn_about_fm_multiplex_rate(const PcmHeader& header, const RateAdvice& advice, std::FILE* console) {
  const float needed_hz = multiplex_rate_needed_hz(advice.multiplex);
  if (needed_hz == 0.0f) return;
  const float rate_hz = advice.rate_hz;
  const MultiplexMade made = multiplex_made(advice.multiplex, rate_hz);
  const bool stereo_missing = advice.multiplex.stereo && !made.stereo_subcarrier;
  const bool rds_missing = advice.multiplex.rds && !made.rds;
  if (!stereo_missing && !rds_missing) return;

  const char* missing = stereo_missing && rds_missing ? "the stereo subcarrier and RDS are"
                        : stereo_missing              ? "the stereo subcarrier is"
                                                      : "RDS is";
  const char* pilot = "";
  if (stereo_missing) pilot = made.pilot ? ", only the 19 kHz pilot" : ", nor the 19 kHz pilot";
  const bool wave = header.kind == PcmHeaderKind::kWave && header.has_format;
  if (wave && file_rate_too_low_for_multiplex(header, needed_hz)) {
    std::fprintf(console, "Warning: FM multiplex needs a sample rate above %d Hz; at %.0f Hz %s not made%s%s\n",
                 static_cast<int>(needed_hz), static_cast<double>(rate_hz), missing, pilot,
                 resample_advice(advice).c_str());
    return;
  }
  // A file whose own rate carries the multiplex is run at that rate, as the
  // header warning says too. A file's rate that -r refuses gets no advice, as
  // in the header warning: no -r plays those samples at their speed.
  std::string rate_option;
  if (!wave) {
    rate_option = " (-r " + std::to_string(kSuggestedFmRateHz) + ")";
  } else if (accepted_by_rate_option(header.format.rate_hz)) {
    rate_option = " (-r " + std::to_string(header.format.rate_hz) + ")";
  }
  std::fprintf(console, "Warning: FM multiplex needs a sample rate above %d Hz%s; at %.0f Hz %s not made%s\n",
               static_cast<int>(needed_hz), rate_option.c_str(), static_cast<double>(rate_hz), missing, pilot);
}

void warn_about_normalised_multiplex(MultiplexParts parts, float rate_hz, std::FILE* console) {
  const MultiplexMade made = multiplex_made(parts, rate_hz);
  if (!made.pilot && !made.stereo_subcarrier && !made.rds) return;
  // The meter takes the signal to 48 kHz first, so it hears the multiplex up
  // to 24 kHz: the programme and the pilot, not the subcarriers above it.
  const char* parts_made[3];
  int count = 0;
  if (made.pilot) parts_made[count++] = "the pilot";
  if (made.stereo_subcarrier) parts_made[count++] = "the stereo subcarrier";
  if (made.rds) parts_made[count++] = "RDS";
  std::string scaled;
  for (int i = 0; i < count; ++i) scaled += std::string(i == 0 ? "" : i + 1 == count ? " and " : ", ") + parts_made[i];
  std::fprintf(console,
               "Warning: loudness normalisation (-1) measures only what lies below 24 kHz (the programme%s) and "
               "scales the whole FM multiplex by the gain found: %s with the programme\n",
               made.pilot ? " and the 19 kHz pilot" : "", scaled.c_str());
}

}  // namespace orvalis
