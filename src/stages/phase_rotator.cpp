#include "stages/phase_rotator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "records/shared_field.h"
#include "core/assertion_log.h"
#include "core/fft_plan_table.h"
#include "core/setting_bounds.h"

namespace orvalis {

namespace {

// Brings a phase in half-turns into [-1, 1] by whole turns. Values far outside
// (absurd rotation counts) are reduced in one step instead of by a long loop.
float wrap_half_turns(float value) {
  if (std::fabs(value) > 64.0f) value = std::fmod(value, 2.0f);
  while (value < -1.0f) value += 2.0f;
  while (value > 1.0f) value -= 2.0f;
  return value;
}

}  // namespace

PhaseRotator::PhaseRotator(float* work_area, void* fft_work_buffer, const PhaseRotatorSettings* settings_record)
    : settings(settings_record) {
  if (settings == nullptr) {
    report_assertion(false, "PhaseRotator: settings record");
    settings = &own_settings_;
  }
  attach_buffers(work_area, fft_work_buffer);
  rate = 0.0f;
  remembered_rate_hz = -1.0f;
  set_order(kInitialOrder);
  tables_valid = 0;
  build_rotation_tables();
}

void PhaseRotator::reset() {}

void PhaseRotator::build_rotation_tables() {
  // Frequencies from 1 Hz to far above any band: huge ones cancel in the
  // turn's denominator and divide by zero.
  constexpr float kHighestHz = 1.0e6f;
  const float start_hz = std::min(std::max(settings->PrFrq, 1.0f), kHighestHz);
  const float speed_hz = std::min(std::max(settings->PrSpd, 1.0f), kHighestHz);
  const float smoothing = unit_coefficient(settings->PrSmoot);
  // The rotations are read as the settings hold keeps them within the
  // control's 0 .. 8: thousands of turns spread the phase from bin to bin so
  // fast that the blocks no longer overlap into the programme, which lost 6 dB.
  const float rotations = settings->PrRot;

  if (rate == remembered_rate_hz && size == remembered_size && start_hz == remembered_start_hz &&
      speed_hz == remembered_speed_hz && smoothing == remembered_smoothing && rotations == remembered_rotations) {
    return;
  }
  if (order < 1 || order > kMaxOrder) {
    report_assertion(false, "PhaseRotator: order within 1 .. 12");
    return;
  }
  remembered_rate_hz = rate;
  remembered_size = size;
  remembered_start_hz = start_hz;
  remembered_speed_hz = speed_hz;
  remembered_smoothing = smoothing;
  remembered_rotations = rotations;

  const float rate_hz = rate == 0.0f ? kDefaultRateHz : rate;
  const int bins = half;
  const float reciprocal_bins = 1.0f / static_cast<float>(bins);
  // Scales the oscillation's per-bin step so that its phase sum depends on the
  // bin frequency only, whatever N is.
  const float bin_scale = 4096.0f / static_cast<float>(size);
  const float display_scale = static_cast<float>(size) / 4096.0f;
  const bool oscillating = order >= 11;

  float smoothed_hz = start_hz;
  float oscillation_sum = 0.0f;
  for (int i = 0; i < bins; ++i) {
    const float frequency_hz = static_cast<float>(i) * reciprocal_bins * rate_hz * 0.5f;
    // One-pole smoothing across bins, held at the start frequency below it.
    smoothed_hz = smoothed_hz * smoothing + std::max(start_hz, frequency_hz) * (1.0f - smoothing);
    // 0 up to the start frequency, tending towards 2k half-turns; half of it where
    // the smoothed frequency lies `speed` above the start.
    const float turn = 2.0f * (rotations - rotations * speed_hz / (speed_hz - start_hz + smoothed_hz));
    float oscillation = 0.0f;
    if (oscillating) {
      const float above_hz = std::max(frequency_hz - 200.0f, 0.0f);
      oscillation_sum = oscillation_sum + bin_scale * 0.01f / (0.0005f * above_hz + 0.2f);
      oscillation = std::min(1.75f * 0.00005f * above_hz, 1.0f) * std::sin(2.0f * std::numbers::pi_v<float> * oscillation_sum);
    }
    const float phase_half_turns = turn + oscillation;
    cosine_table[i] = std::cos(std::numbers::pi_v<float> * phase_half_turns);
    sine_table[i] = std::sin(std::numbers::pi_v<float> * phase_half_turns);
    display_phase[i] = wrap_half_turns(display_scale * phase_half_turns);
  }
  display_bin_count = std::min(half, static_cast<std::int32_t>(static_cast<float>(size) * (10000.0f / rate_hz)));
  tables_valid = 1;
  raise_flag(tables_changed);
}

void PhaseRotator::rotate_channel(float* samples) {
  const FftPlan* plan = plan_for_order(order);
  fft_forward_in_place(samples, plan, fft_work);
  // Each bin times e^(-j pi phi): a phase lag. Bin N/2 (floats N, N + 1)
  // stays. The rotated bins go where the inverse reads them (no spectrum copy
  // first).
  float* rotated = fft_inverse_input(samples, plan, fft_work);
  for (int i = 0; i < half; ++i) {
    const float re = samples[2 * i];
    const float im = samples[2 * i + 1];
    rotated[2 * i] = re * cosine_table[i] + im * sine_table[i];
    rotated[2 * i + 1] = im * cosine_table[i] - re * sine_table[i];
  }
  rotated[2 * half] = samples[2 * half];
  rotated[2 * half + 1] = samples[2 * half + 1];
  fft_inverse_from_input(samples, plan, fft_work);
}

void PhaseRotator::process(float* block, int channels, int block_length, std::uint8_t* channel_order) {
  const bool descending = *channel_order != 0;
  *channel_order = descending ? 0 : 1;
  if (block_length != size || order > kMaxOrder || plan_for_order(order) == nullptr) {
    report_assertion(false, "PhaseRotator: block length equals the rotator's N");
    return;
  }
  const int count = std::clamp(channels, 0, kMaxPlanarChannels);
  for (int k = 0; k < count; ++k) {
    const int channel = descending ? count - 1 - k : k;
    rotate_channel(block + static_cast<std::ptrdiff_t>(channel) * kPlanarStride);
  }
}

void PhaseRotator::process(const BlockContext& context, StageIo& io) {
  prepare(context);
  build_rotation_tables();
  process(io.block, io.channels, context.block_length, io.channel_order);
}

}  // namespace orvalis
