#include "stages/phase_equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/setting_bounds.h"
#include "dsp/curve_resampling.h"

namespace orvalis {

namespace {

// Largest step of the curve between neighbouring bins; keeps the response short.
constexpr double kSlopeLimit = 2.0;
// The curve's extremes are taken as at least this far from 0 (curve units) when
// the kept part of the response is sized.
constexpr double kExtremeFloor = 10.0;
// Extra samples on each side of the kept response: a quarter of its span plus this.
constexpr int kMarginSamples = 16;
// The ends of the kept span are held within this many samples of 0: the curve
// is a setting a file may hold at any value, and far beyond the response (4,096
// samples) only the fades' length still follows them, which must stay an int.
constexpr int kSpanEndLimit = 1 << 24;
// Where the kept span would reach beyond the build, the curve's delays are held
// within this many samples short of the build's centre on either side: the
// response's peak then lies inside the build with room for its nearest tails.
constexpr double kHeldEdgeSamples = 2.0 * kMarginSamples;
// A curve unit turns the phase by pi * 1000 / rate per bin, a delay of
// 2,048 * 1000 / rate samples: about a millisecond at ordinary rates, but
// growing with the square of the period below them (51 s at 200 Hz). Below
// this rate, a curve whose span the build cannot hold at that delay has its
// unit delay as long as here (2 ms) instead: the curve's range of +-32 then
// asks for no more than the build holds, and the undelayed part of the music
// is not pushed seconds late behind the delays the build holds. A curve the
// build holds keeps its delays at every rate.
constexpr double kLowestUnitRateHz = 32000.0;

// The kept span for the curve's extremes (see rebuild_fir): its ends a (from
// the lowest value) and b (from the highest) and the margin faded over beyond.
struct KeptSpan {
  int a;
  int b;
  int margin;
};

KeptSpan kept_span(double lowest, double highest, double samples_per_unit) {
  const int a = clamped_int(PhaseEqualizer::kBuildCentre - lowest * samples_per_unit, -kSpanEndLimit, kSpanEndLimit);
  const int b = clamped_int(PhaseEqualizer::kBuildCentre - highest * samples_per_unit, -kSpanEndLimit, kSpanEndLimit);
  return {a, b, (a - b) / 4 + kMarginSamples};
}

}  // namespace

PhaseEqualizer::PhaseEqualizer(float* work_area, void* fft_work_buffer, const CurveBlock* curve_block)
    : convolver(make_aligned_object<FirConvolver>()), curve(curve_block) {
  attach_buffers(work_area, fft_work_buffer);
  rate = 0.0f;
  set_order(kBuildOrder);
  report_assertion(curve_block != nullptr, "PhaseEqualizer: curve given");
}

void PhaseEqualizer::reset() { convolver->clear_delay_lines(); }

void PhaseEqualizer::resample_curve(const CurveBlock& curve_block, double rate_hz) {
  const int last_bin = kBuildSize / 2 - 1;  // 2,047; bin 2,048 copies it
  resample_curve_to_bins(curve_block, rate_hz / kBuildSize, last_bin + 1, delay_curve);
  limit_curve_slope(delay_curve, last_bin + 1, kSlopeLimit);
  delay_curve[last_bin + 1] = delay_curve[last_bin];
}

void PhaseEqualizer::rebuild_fir(const CurveBlock& curve_block, const BlockContext& context) {
  const float rate_hz = context.rate;
  if (rate_hz == remembered_rate_hz && curve_block.revision == remembered_revision &&
      remembered_size == kBuildSize) {
    return;
  }
  // A rate of 0 would turn the phase into infinities; no engine runs at it.
  if (!(rate_hz > 0.0f) || context.scratch_pool == nullptr) return;
  float* response = context.scratch_pool->claim_ss("phase_eq");
  if (response == nullptr) return;
  remembered_rate_hz = rate_hz;
  remembered_revision = curve_block.revision;
  remembered_size = kBuildSize;
  ++build_count_;

  const double r = rate_hz;
  resample_curve(curve_block, r);
  double lowest = kExtremeFloor;
  double highest = -kExtremeFloor;
  for (int k = 0; k < kBuildSize / 2; ++k) {
    lowest = std::min(lowest, static_cast<double>(delay_curve[k]));
    highest = std::max(highest, static_cast<double>(delay_curve[k]));
  }
  // The group delay per curve unit (see the kept span below).
  double unit_phase = 1000.0 / r;  // in units of pi, per bin
  double samples_per_unit = kBuildCentre * 1000.0 / r;
  KeptSpan span = kept_span(lowest, highest, samples_per_unit);
  // A span reaching beyond the build means delays the 4,096 points cannot
  // hold: the response would wrap around the build and its peak fall outside
  // the kept part (a whole curve at +32 at 32 kHz silenced the music).
  const auto reaches_beyond = [](const KeptSpan& kept) {
    return kept.b - kept.margin < 0 || kept.a + kept.margin >= kBuildSize;
  };
  bool beyond_the_build = reaches_beyond(span);
  if (beyond_the_build && r < kLowestUnitRateHz) {
    unit_phase = 1000.0 * r / (kLowestUnitRateHz * kLowestUnitRateHz);
    samples_per_unit = kBuildCentre * unit_phase;
    span = kept_span(lowest, highest, samples_per_unit);
    beyond_the_build = reaches_beyond(span);
  }
  // Still beyond (values past the curve's range), the curve is held at the
  // largest delays the build holds, and the whole build is kept.
  if (beyond_the_build) {
    const double held = (kBuildCentre - kHeldEdgeSamples) / samples_per_unit;
    for (int k = 0; k < kCurveBins; ++k) {
      delay_curve[k] = static_cast<float>(std::fmin(std::fmax(static_cast<double>(delay_curve[k]), -held), held));
    }
  }

  // A centred unit impulse; its spectrum is given a running phase lag.
  std::memset(response, 0, sizeof(float) * (kBuildSize + 2));
  response[kBuildCentre] = 1.0f;
  const FftPlan* plan = plan_for_order(kBuildOrder);
  fft_forward_in_place(response, plan, fft_work);
  double phase_turns = 0.0;  // in units of pi
  for (int k = 0; k < kCurveBins; ++k) {
    phase_turns += delay_curve[k] * unit_phase;
    const double c = std::cos(std::numbers::pi * phase_turns);
    const double s = std::sin(std::numbers::pi * phase_turns);
    const double re = response[2 * k];
    const double im = response[2 * k + 1];
    response[2 * k] = static_cast<float>(re * c + im * s);
    response[2 * k + 1] = static_cast<float>(im * c - re * s);
  }
  fft_inverse_in_place(response, plan, fft_work);

  // The delayed energy lies in the mirror image of [B', A'] around the centre.
  // The kept span follows the group delay the phase above gives per curve unit,
  // kBuildSize / 2 * 1000 / rate samples; sized as rate / 1000 samples per unit
  // instead, it would miss the response's peak by several samples away from
  // 45 kHz, and the fades would then cut the all-pass's level.
  const int last = kBuildSize - 1;
  int b_kept = 1;
  int a_kept = last;
  if (!beyond_the_build) {
    const int margin = span.margin;
    const int b_wide = span.b - margin;
    const int a_wide = span.a + margin;
    for (int i = 0; i < margin; ++i) {
      const int index = last - b_wide - i;
      if (index >= 0 && index <= last) response[index] *= static_cast<float>(i + 1) / static_cast<float>(margin);
    }
    for (int i = 0; i < margin; ++i) {
      const int index = last - a_wide + i;
      if (index >= 0 && index <= last) response[index] *= static_cast<float>(i + 1) / static_cast<float>(margin);
    }
    b_kept = std::max(b_wide, 1);
    a_kept = std::max(std::min(a_wide, last), b_kept);
  }
  const int count = a_kept - b_kept;

  // taps[0] weighs the oldest ring sample: y[n] = sum over m of
  // response[4095 - A'' + m] * x[n - m].
  FirConvolver& fir = *convolver;
  fir.look_ahead_samples = 0;
  fir.look_back_samples = count;
  for (int l = 0; l <= count; ++l) fir.taps[l] = response[last - b_kept - l];
  delay_samples_ = a_kept - (kBuildCentre - 1);
  context.scratch_pool->release_ss(response);
}

void PhaseEqualizer::apply_fir(const BlockContext& context, float* block, int channels,
                               std::uint8_t* channel_order) {
  convolver->process(context, block, channels, channel_order);
}

void PhaseEqualizer::process(const BlockContext& context, float* block, int channels,
                             std::uint8_t* channel_order) {
  rate = context.rate;
  if (context.block_order != order && context.block_order >= 1 && context.block_order <= kBuildOrder) {
    set_order(context.block_order);
  }
  if (curve != nullptr) rebuild_fir(*curve, context);
  apply_fir(context, block, channels, channel_order);
}

void PhaseEqualizer::prepare(const BlockContext& context) {
  rate = context.rate;
  if (context.block_order != order && context.block_order >= 1 && context.block_order <= kBuildOrder) {
    set_order(context.block_order);
  }
}

void PhaseEqualizer::process(const BlockContext& context, StageIo& io) {
  process(context, io.block, io.channels, io.channel_order);
}

}  // namespace orvalis
