// The dynamics bands' side-chain reading of a user curve: the bins keep the
// bytes the band level detector has always made, at every block order. The
// detector took each sub-step's frequency by adding the step to the previous
// one; multiplying the step by the sub-step's number instead lands on another
// double in the last bits, which at a few bins rounds to the neighbouring float.
#include "dsp/curve_resampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "records/curve_block.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// How the band level detector reads its curve.
constexpr CurveReading kSidechainReading{.step_bins = 0.09999, .width_from_neighbours = true, .accumulate_steps = true};

// A generated side-chain curve: each of the 256 points an independent value
// from -24 to +24 dB in steps of 0.01 dB, drawn from `seed`.
CurveBlock generated_curve(std::uint32_t seed, int mode) {
  CurveBlock curve = make_curve_block(9, mode);
  for (std::uint32_t i = 0; i < CurveBlock::kMaxPoints; ++i) {
    std::uint32_t x = seed * 256u + i;
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    curve.points[i] = static_cast<float>(static_cast<int>(x % 4801u) - 2400) / 100.0f;
  }
  return curve;
}

// The detector's reading as it has always been written: from the previous
// bin's centre, the frequency grows by one step (a tenth of the larger distance
// to the neighbouring centres, a hair less) while it stays below the next bin's
// centre. Every value is weighted by a raised cosine around the bin's centre;
// the mode picks the average, or the smaller or larger of it and the last
// value at or below the centre. Stored side-chain weights depend on these bytes.
std::vector<float> detector_reading(const CurveBlock& curve, double rate_hz, int bins) {
  const double spacing = rate_hz / (2.0 * bins);
  const int points = std::max(curve.capacity, 2);
  const double log_low = std::log(10.0);
  const double log_span = std::log(24000.0) - log_low;
  std::vector<float> values(static_cast<std::size_t>(bins));
  for (int k = 0; k < bins; ++k) {
    const double centre = k * spacing;
    const double below = std::max(k - 1, 0) * spacing;
    const double above = (k + 1) * spacing;
    const double width = std::max(centre - below, above - centre);
    const double step = 0.09999 * width;
    double weight_sum = 0.0;
    double weighted_sum = 0.0;
    double at_centre = 0.0;
    for (double f = below; f < above; f += step) {
      const double clamped = std::clamp(f, 10.0, 24000.0);
      const double position = std::min((std::log(clamped) - log_low) / log_span * points, points - 1.01);
      const int i = static_cast<int>(position);
      const double t = position - i;
      const double value = (1.0 - t) * curve.points[i] + t * curve.points[i + 1];
      const double weight = 0.5 + 0.5 * std::cos(std::numbers::pi * (clamped - centre) / width);
      weight_sum += weight;
      weighted_sum += weight * value;
      if (f <= centre) at_centre = value;
    }
    const double average = weight_sum > 0.0 ? weighted_sum / weight_sum : at_centre;
    double value = average;
    if (curve.mode == -1) value = std::min(at_centre, average);
    if (curve.mode == 1) value = std::max(at_centre, average);
    values[static_cast<std::size_t>(k)] = static_cast<float>(value);
  }
  return values;
}

std::vector<float> resampled(const CurveBlock& curve, double rate_hz, int bins, const CurveReading& reading) {
  std::vector<float> values(static_cast<std::size_t>(bins));
  resample_curve_to_bins(curve, rate_hz / (2.0 * bins), bins, values.data(), reading);
  return values;
}

// Bins where the detector's sums and a reading that multiplies the step round
// to neighbouring floats, one per block order and per mode at least, with the
// detector's value (from its code before it shared the reader).
struct TellingBin {
  std::uint32_t seed;
  int mode;
  double rate_hz;
  int order;
  int bin;
  float detector_value;
};

constexpr TellingBin kTellingBins[] = {
    {539, 1, 88200.0, 9, 128, -0x1.206794p+3f},    // -9.01264381
    {236, 1, 48000.0, 10, 136, -0x1.26355ep+2f},   // -4.59700727
    {511, -1, 44100.0, 11, 225, -0x1.13f308p-1f},  // -0.538963556
    {169, 1, 48000.0, 12, 1605, 0x1.80ddd6p-3f},   // 0.187923118
    {125, 0, 44100.0, 12, 1231, 0x1.9e5ddp-9f},    // 0.00316136517
};

TEST(SidechainCurveReading, KeepsTheDetectorsValueAtBinsWhereAMultipliedStepRoundsElsewhere) {
  for (const TellingBin& row : kTellingBins) {
    SCOPED_TRACE(testing::Message() << "curve " << row.seed << ", mode " << row.mode << ", " << row.rate_hz
                                    << " Hz, order " << row.order << ", bin " << row.bin);
    const CurveBlock curve = generated_curve(row.seed, row.mode);
    const int bins = (1 << row.order) / 2;
    const auto bin = static_cast<std::size_t>(row.bin);
    const float read = resampled(curve, row.rate_hz, bins, kSidechainReading)[bin];
    EXPECT_EQ(read, row.detector_value) << "read " << read << ", detector " << row.detector_value;
    const float slow = detector_reading(curve, row.rate_hz, bins)[bin];
    EXPECT_EQ(slow, row.detector_value) << "slow reading " << slow << ", detector " << row.detector_value;
    // The bin tells the two ways apart: the equalisers' reading, the same but
    // for the multiplied step, is one float away here.
    CurveReading multiplied = kSidechainReading;
    multiplied.accumulate_steps = false;
    EXPECT_NE(resampled(curve, row.rate_hz, bins, multiplied)[bin], row.detector_value);
  }
}

// Every bin of every block order the engine runs at, at the common rates, in
// all three modes, for the curves above: the same floats as the detector's own
// loop.
TEST(SidechainCurveReading, EveryBinAtEveryBlockOrderMatchesTheDetectorsLoop) {
  const double rates_hz[] = {32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
  for (const TellingBin& curve_row : kTellingBins) {
    for (int mode = -1; mode <= 1; ++mode) {
      const CurveBlock curve = generated_curve(curve_row.seed, mode);
      for (double rate_hz : rates_hz) {
        for (int order = 9; order <= 12; ++order) {
          SCOPED_TRACE(testing::Message() << "curve " << curve_row.seed << ", mode " << mode << ", " << rate_hz
                                          << " Hz, order " << order);
          const int bins = (1 << order) / 2;
          const std::vector<float> expected = detector_reading(curve, rate_hz, bins);
          const std::vector<float> values = resampled(curve, rate_hz, bins, kSidechainReading);
          int differing = 0;
          for (int k = 0; k < bins; ++k) {
            const auto at = static_cast<std::size_t>(k);
            if (values[at] == expected[at]) continue;
            if (++differing <= 3) ADD_FAILURE() << "bin " << k << ": " << values[at] << ", detector " << expected[at];
          }
          EXPECT_EQ(differing, 0);
        }
      }
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
