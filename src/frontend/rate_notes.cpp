#include "frontend/rate_notes.h"

#include <cstdint>
#include <string>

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

constexpr std::uint32_t kMinimumRateHz = 200;
constexpr int kProcessedChannels = 2;
constexpr int kProcessedBits = 16;

// The input's name with the rate in place of its extension ("in.wav" at
// 192000 Hz: "in-192k.wav"), so that the resampled copy never replaces it.
std::string resampled_file_name(const std::string& input_name, int rate_hz) {
  const std::string rate = rate_hz % 1000 == 0 ? std::to_string(rate_hz / 1000) + "k" : std::to_string(rate_hz);
  return file_name_stem(input_name) + "-" + rate + ".wav";
}

}  // namespace

float multiplex_rate_needed_hz(const EngineSettings& settings) {
  if (!settings.FmEnab) return 0.0f;
  if (settings.FmEncRds != 0) return kRdsMinRateHz;
  if (settings.FmEncSte != 0) return kStereoMinRateHz;
  return 0.0f;
}

void warn_about_wave_format(const PcmHeader& header, const RateAdvice& advice, std::FILE* console) {
  if (header.kind != PcmHeaderKind::kWave || !header.has_format) return;
  const float rate_hz = advice.rate_hz;
  if (static_cast<double>(header.format_rate_hz) != static_cast<double>(rate_hz)) {
    std::fprintf(console, "Warning: the file says %u Hz; processing at %.0f Hz", header.format_rate_hz,
                 static_cast<double>(rate_hz));
    // Run at the file's rate, the multiplex would lose what the settings
    // switch on, and the next run would be told to raise -r again: only
    // samples made at a rate that carries it give the right sound.
    const bool file_rate_too_low = !(static_cast<float>(header.format_rate_hz) > advice.rate_needed_hz);
    if (advice.rate_needed_hz > 0.0f && file_rate_too_low) {
      const bool rate_in_use_carries = rate_hz > advice.rate_needed_hz;
      const int target_hz = rate_in_use_carries ? static_cast<int>(rate_hz) : kSuggestedFmRateHz;
      const std::string command = offered_sox_command(advice.input_name, "-t wav -", "-r " + std::to_string(target_hz),
                                                      resampled_file_name(advice.input_name, target_hz));
      std::fprintf(console, ": resample the input to %d Hz%s: %s", target_hz,
                   rate_in_use_carries ? "" : (" and use -r " + std::to_string(target_hz)).c_str(),
                   command.c_str());
    } else if (header.format_rate_hz >= kMinimumRateHz) {
      // A rate -r would refuse is no advice.
      std::fprintf(console, ": use -r %u", header.format_rate_hz);
    }
    std::fputc('\n', console);
  }
  if (header.format_channels != kProcessedChannels) {
    std::fprintf(console,
                 "Warning: the file says %u channel%s; processing as %d channels (stereo): convert it to stereo\n",
                 static_cast<unsigned>(header.format_channels), header.format_channels == 1 ? "" : "s",
                 kProcessedChannels);
  }
  if (header.format_bits != kProcessedBits) {
    std::fprintf(console, "Warning: the file says %u bits per sample; processing as %d bits: convert it to %d bits\n",
                 static_cast<unsigned>(header.format_bits), kProcessedBits, kProcessedBits);
  }
}

void warn_about_fm_multiplex_rate(const EngineSettings& settings, float rate_hz, std::FILE* console) {
  const float needed_hz = multiplex_rate_needed_hz(settings);
  if (needed_hz == 0.0f) return;
  const bool stereo_on = settings.FmEncSte != 0;
  const bool rds_on = settings.FmEncRds != 0;
  const bool stereo_missing = stereo_on && !(rate_hz > kStereoMinRateHz);
  const bool rds_missing = rds_on && !(rate_hz > kRdsMinRateHz);
  if (!stereo_missing && !rds_missing) return;

  const char* missing = stereo_missing && rds_missing ? "the stereo subcarrier and RDS are"
                        : stereo_missing              ? "the stereo subcarrier is"
                                                      : "RDS is";
  const char* pilot = "";
  if (stereo_missing) {
    pilot = rate_hz > kPilotMinRateHz ? ", only the 19 kHz pilot" : ", nor the 19 kHz pilot";
  }
  std::fprintf(console, "Warning: FM multiplex needs a sample rate above %d Hz (-r %d); at %.0f Hz %s not made%s\n",
               static_cast<int>(needed_hz), kSuggestedFmRateHz, static_cast<double>(rate_hz), missing, pilot);
}

}  // namespace orvalis
