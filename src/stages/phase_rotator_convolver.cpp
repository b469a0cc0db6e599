#include "stages/phase_rotator_convolver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "stages/phase_rotator.h"

namespace orvalis {

PhaseRotatorConvolver::PhaseRotatorConvolver(float* work_area, void* fft_work_buffer,
                                             const LowLatencySettings* low_latency_record, PhaseRotator* rotator)
    : convolver(make_aligned_object<FirConvolver>()), low_latency(low_latency_record), rotator_(rotator) {
  if (low_latency == nullptr) {
    report_assertion(false, "PhaseRotatorConvolver: low-latency settings record");
    low_latency = &own_settings_;
  }
  attach_buffers(work_area, fft_work_buffer);
  reset_state(BufferState::fresh);
}

void PhaseRotatorConvolver::reset() { reset_state(BufferState::used); }

void PhaseRotatorConvolver::reset_state(BufferState buffers) {
  remembered_start_hz = 0.0f;
  remembered_speed_hz = 0.0f;
  remembered_smoothing = 0.0f;
  remembered_rotations = 0.0f;
  remembered_bin_count = -1;
  remembered_look_ahead = -1;
  remembered_look_back = -1;
  remembered_rate_hz = -1.0f;
  // A new convolver's delay lines are still zero from their allocation.
  if (buffers == BufferState::used) convolver->clear_delay_lines();
}

bool PhaseRotatorConvolver::needs_rebuild(const BlockContext& context, const PhaseRotator& rotator) const {
  const PhaseRotatorSettings& settings = *rotator.settings;
  return settings.PrFrq != remembered_start_hz || settings.PrSpd != remembered_speed_hz ||
         settings.PrSmoot != remembered_smoothing || settings.PrRot != remembered_rotations ||
         rotator.display_bin_count != remembered_bin_count || low_latency->MbIAhead != remembered_look_ahead ||
         low_latency->MbIBack != remembered_look_back || context.block_length != remembered_size ||
         context.rate != remembered_rate_hz;
}

bool PhaseRotatorConvolver::rebuild(const BlockContext& context, PhaseRotator& rotator,
                                    std::uint8_t* channel_order) {
  ScratchPool& pool = *context.scratch_pool;
  float* response = pool.claim_ss("impulse_response_stereo");
  float* spectrum = pool.claim_ss("j");
  if (response == nullptr || spectrum == nullptr) {
    if (response != nullptr) pool.release_ss(response);
    if (spectrum != nullptr) pool.release_ss(spectrum);
    return false;
  }

  const PhaseRotatorSettings& settings = *rotator.settings;
  remembered_start_hz = settings.PrFrq;
  remembered_speed_hz = settings.PrSpd;
  remembered_smoothing = settings.PrSmoot;
  remembered_rotations = settings.PrRot;
  remembered_look_ahead = low_latency->MbIAhead;
  remembered_look_back = low_latency->MbIBack;
  remembered_size = context.block_length;
  remembered_rate_hz = context.rate;

  // Outside these bounds the tap window would read past the response.
  const int look_ahead = std::clamp(low_latency->MbIAhead, 0, kMaxLookAhead);
  const int look_back = std::clamp(low_latency->MbIBack, 0, kMaxLookBack);
  FirConvolver& fir = *convolver;
  fir.look_ahead_samples = look_ahead;
  fir.look_back_samples = look_back;
  const int last_tap = look_ahead + look_back;

  // The rotation of a centred unit impulse at 4,096 points, where the rotator
  // always includes its oscillating term.
  std::memset(response, 0, sizeof(float) * (kResponseLength + 2));
  response[kResponseCentre] = 1.0f;
  rotator.rate = context.rate;
  rotator.set_order(kResponseOrder);
  rotator.build_rotation_tables();
  rotator.process(response, 1, kResponseLength, channel_order);
  rotator.set_order(context.block_order);
  rotator.build_rotation_tables();
  remembered_bin_count = rotator.display_bin_count;

  // taps[i] = response[centre + b - i]: y[n] = sum over m of
  // response[centre - a + m] x[n - m], the response from a samples before its
  // centre to b after it, delayed by a samples.
  for (int i = 0; i <= last_tap; ++i) fir.taps[i] = response[kResponseCentre + look_back - i];
  pool.release_ss(response);

  // Magnitude of the taps at the N bins of the block transform. Taps beyond N
  // are folded onto their index modulo N, which samples the taps' full spectrum.
  const int n = context.block_length;
  std::memset(spectrum, 0, sizeof(float) * (static_cast<std::size_t>(n) + 2));
  for (int i = 0; i <= last_tap; ++i) spectrum[i % n] += fir.taps[i];
  fft_forward_in_place(spectrum, plan_for_order(context.block_order), fft_work);
  for (int i = 0; i <= n / 2; ++i) {
    const float re = spectrum[2 * i];
    const float im = spectrum[2 * i + 1];
    const float power = re * re + im * im;
    // The target magnitude is 1 (the spectrum of a unit impulse).
    gain[i] = power > 0.0f ? std::clamp(1.0f / std::sqrt(power), 0.5f, 2.0f) : 2.0f;
  }
  gain[0] = 1.0f;
  pool.release_ss(spectrum);
  return true;
}

void PhaseRotatorConvolver::process(const BlockContext& context, float* block, int channels,
                                    PhaseRotator& rotator, std::uint8_t* channel_order) {
  const int n = context.block_length;
  const FftPlan* plan = plan_for_order(context.block_order);
  if (n < 2 || n > FirConvolver::kRingLength || n != (1 << context.block_order) || plan == nullptr ||
      context.scratch_pool == nullptr) {
    report_assertion(false, "PhaseRotatorConvolver: block length within 2 .. 4096");
    return;
  }
  if (needs_rebuild(context, rotator)) rebuild(context, rotator, channel_order);

  convolver->process(context, block, channels, channel_order);

  const bool descending = *channel_order != 0;
  *channel_order = descending ? 0 : 1;
  const int count = std::clamp(channels, 0, kMaxPlanarChannels);
  for (int k = 0; k < count; ++k) {
    const int channel = descending ? count - 1 - k : k;
    float* x = block + static_cast<std::ptrdiff_t>(channel) * kPlanarStride;
    fft_forward_in_place(x, plan, fft_work);
    // The Nyquist bin (floats N, N + 1) keeps its value.
    for (int i = 0; i < n / 2; ++i) {
      x[2 * i] *= gain[i];
      x[2 * i + 1] *= gain[i];
    }
    fft_inverse_in_place(x, plan, fft_work);
  }
}

void PhaseRotatorConvolver::process(const BlockContext& context, StageIo& io) {
  process(context, io.block, io.channels, *rotator_, io.channel_order);
}

}  // namespace orvalis
