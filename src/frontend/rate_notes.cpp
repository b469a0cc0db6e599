#include "frontend/rate_notes.h"

#include <cstdint>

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

}  // namespace

void warn_about_wave_format(const PcmHeader& header, float rate_hz, std::FILE* console) {
  if (header.kind != PcmHeaderKind::kWave || !header.has_format) return;
  if (static_cast<double>(header.format_rate_hz) != static_cast<double>(rate_hz)) {
    std::fprintf(console, "Warning: the file says %u Hz; processing at %.0f Hz", header.format_rate_hz,
                 static_cast<double>(rate_hz));
    // A rate -r would refuse is no advice.
    if (header.format_rate_hz >= kMinimumRateHz) std::fprintf(console, ": use -r %u", header.format_rate_hz);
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
  if (!settings.FmEnab) return;
  const bool stereo_on = settings.FmEncSte != 0;
  const bool rds_on = settings.FmEncRds != 0;
  const bool stereo_missing = stereo_on && !(rate_hz > kStereoMinRateHz);
  const bool rds_missing = rds_on && !(rate_hz > kRdsMinRateHz);
  if (!stereo_missing && !rds_missing) return;

  const int needed_hz = static_cast<int>(rds_on ? kRdsMinRateHz : kStereoMinRateHz);
  const char* missing = stereo_missing && rds_missing ? "the stereo subcarrier and RDS are"
                        : stereo_missing              ? "the stereo subcarrier is"
                                                      : "RDS is";
  const char* pilot = "";
  if (stereo_missing) {
    pilot = rate_hz > kPilotMinRateHz ? ", only the 19 kHz pilot" : ", nor the 19 kHz pilot";
  }
  std::fprintf(console, "Warning: FM multiplex needs a sample rate above %d Hz (-r %d); at %.0f Hz %s not made%s\n",
               needed_hz, kSuggestedFmRateHz, static_cast<double>(rate_hz), missing, pilot);
}

}  // namespace orvalis
