/*
 * Generates the pilot, stereo carrier, RDS and SCA part of the FM multiplex one block at a time,
 * then combines it with left/right audio. encode_block() runs first: it sets the rate, steps the
 * RDS encoder's clock and fills ten parallel arrays that hold the carriers, their sum,
 * edge-blended copies and the previous block's values. compose_output() and compose_composite()
 * read those arrays, multiply the channel difference by the carrier and add the sum. With the
 * single-sideband option and the composite clipper both on, they also reshape the sidebands, by
 * FFT weighting or by a Hilbert term. FFT work areas and weight tables are shared members, so
 * which call uses which buffer decides what may run in parallel.
 */
#include "fm/mpx_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/window_masks.h"
#include "dsp/fft_filter.h"
#include "fm/rds_encoder.h"

namespace orvalis {

namespace {

// Sizes the shared allocation, the pointer list in the constructor and the clear in clear_state();
// a new array has to be added to the list and counted here together.
constexpr int kMpxEncoderArrayCount = 10;
constexpr int kMpxEncoderRdsFilterOrder = 13;
constexpr int kMpxEncoderRdsFilterShift = 2;
constexpr float kMpxEncoderRdsLowpassHz = 2430.0f;
// Carrier availability: each needs its highest frequency below the Nyquist rate.
constexpr float kMpxEncoderPilotMinRate = 38000.0f;
// The comparisons are strict: at 96 kHz the pilot alone passes, and at exactly 114 kHz the stereo
// carrier is still off.
constexpr float kMpxEncoderStereoMinRate = 114000.0f;
constexpr float kMpxEncoderRdsMinRate = 120000.0f;
// Percent of full modulation to 16-bit scale.
constexpr float kMpxEncoderPilotScale = 327.66998f;
// Multiplied by rds_level in percent: the default 4.5 gives a factor of about 1430, against about
// 2949 for the pilot at 9 percent.
constexpr float kMpxEncoderRdsScale = 0.0097f * 32768.0f;
// Sideband filter geometry, Hz: the stereo subcarrier and the span around it.
constexpr float kMpxEncoderSubcarrierHz = 38000.0f;
// Limits the weighting to 20 to 56 kHz, so the 19 kHz pilot lies outside it.
constexpr float kMpxEncoderSidebandSpanHz = 18000.0f;

// Smallest order whose power of two reaches length: 4096 gives 12, 4097 gives 13. The transforms
// built on it cover the full power of two, so callers should pass lengths that are powers of two.
int mpx_encoder_order_of(int length) {
  int order = 0;
  while ((1 << order) < length) ++order;
  return order;
}

}  // namespace

// The passed work buffer is borrowed, while the two buffers from fft_work_alloc() are owned and
// freed in the destructor. Initialisation follows the declaration order in the class, and
// rds_lowpass_ takes pointers from filter_work_area_ and filter_fft_work_, so it has to stay
// declared after both.
MpxEncoder::MpxEncoder(void* fft_work_buffer)
    : fft_work_buffer_(fft_work_buffer),
      half_fft_work_(fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()))),
      arrays_(make_aligned_array<float>(static_cast<std::size_t>(kMpxEncoderArrayCount) * kArrayLength)),
      spectra_(make_aligned_array<float>(4 * static_cast<std::size_t>(kSpectrumFloats))),
      composite_hilbert_(make_aligned_array<float>(2 * static_cast<std::size_t>(kSpectrumFloats))),
      weighting_whole_(make_aligned_array<float>(kArrayLength)),
      weighting_half_(make_aligned_array<float>(kArrayLength / 2)),
      edge_ramp_storage_(make_aligned_array<float>(kEdgeRampCapacity)),
      filter_work_area_(make_aligned_array<float>(kWorkAreaFloats)),
      filter_fft_work_(fft_work_alloc(static_cast<std::size_t>(FftPlanTable::largest_work_size()))),
      rds_lowpass_(make_aligned_object<FftFilter>(filter_work_area_.get(), filter_fft_work_,
                                                  kMpxEncoderRdsFilterOrder, nullptr, nullptr, false)) {
  float* base = arrays_.get();
  float** arrays[kMpxEncoderArrayCount] = {&subcarrier_sum,         &subcarrier_sum_windowed, &subcarrier_sum_faded,
                                           &stereo_carrier,         &stereo_carrier_faded,    &quadrature_carrier,
                                           &quadrature_carrier_faded, &subcarrier_sum_previous,
                                           &stereo_carrier_previous, &quadrature_carrier_previous};
  // Row i starts i * 16384 floats into one block, which lets clear_state() wipe all rows with a
  // single call.
  for (int i = 0; i < kMpxEncoderArrayCount; ++i) *arrays[i] = base + static_cast<std::size_t>(i) * kArrayLength;
  hilbert_left_ = spectra_.get();
  hilbert_right_ = hilbert_left_ + kSpectrumFloats;
  sideband_spectrum_ = hilbert_right_ + kSpectrumFloats;
  half_sideband_spectrum_ = sideband_spectrum_ + kSpectrumFloats;
  edge_ramp = edge_ramp_storage_.get();
  fft_work = fft_work_buffer_;

  FftFilter& filter = *rds_lowpass_;
  filter.settings->lowpass_hz = kMpxEncoderRdsLowpassHz;
  filter.settings->derived.ramp_start_hz = -1.0f;
  // A starting value; encode_block() overwrites it with the composite rate of each block.
  filter.rate = 192000.0f;
  filter.overlap_shift = kMpxEncoderRdsFilterShift;
  filter.set_order(kMpxEncoderRdsFilterOrder);

  set_order(12);
  clear_state(true, BufferState::fresh);
}

MpxEncoder::~MpxEncoder() {
  // The filter was handed filter_fft_work_, so it is destroyed before that memory is released.
  rds_lowpass_.reset();
  fft_work_free(filter_fft_work_);
  fft_work_free(half_fft_work_);
}

// The weight tables and the edge ramp survive a clear: they depend on nothing but the values in
// their keys, so they stay valid and need no rebuild. The levels, stereo_on, rds_on and the rate
// are also left alone.
void MpxEncoder::clear_state(bool with_settings, BufferState buffers) {
  if (with_settings) {
    ssb_type = 3;
    ssb_on = false;
    multipath_on = false;
    multipath_level = 2.0f;
  }
  vorudorad_on = 0;
  composite_clipper_on = 0;
  pilot_sin = 0.0f;
  stereo_sin = 0.0f;
  stereo_cos = 0.0f;
  rds_carrier = 0.0f;
  rds_baseband = 0.0f;
  clear_buffer(arrays_.get(), static_cast<std::size_t>(kMpxEncoderArrayCount) * kArrayLength, buffers);
  rds_lowpass_->reset_state(buffers);
}

std::uint32_t MpxEncoder::fft_orders(bool rds_runs) const {
  return rds_runs ? rds_lowpass_->frame_fft_orders() : 0u;
}

void MpxEncoder::process(const BlockContext& context, StageIo& io) {
  if (rds_ != nullptr) encode_block(context, *rds_, io.block);
}

// Works in three steps: copy the previous tail to the front, generate the new samples, then blend
// the edges. With n = 4096 and V = 1024, indices 0 to 1023 are copied from 3072 to 4095, and
// indices 1024 to 4095 are new and take sca[0] to sca[3071].
void MpxEncoder::encode_block(const BlockContext& composite, RdsEncoder& rds, const float* sca) {
  if (composite.block_order != order) set_order(composite.block_order);
  const int n = size;
  // At most half a block, so the copied tail [n - V, n) and its destination [0, V) cannot overlap.
  const int v = std::clamp(composite.overlap, 0, n / 2);
  const float r = composite.rate;
  rate = r;
  rds_lowpass_->rate = r;
  const float* w = composite.window_masks->block_window;

  // These gates multiply the values fetched for the next sample, so a rate change shows one sample
  // into the new part. Switching stereo off also zeroes the held values below, which silences the
  // first new sample as well.
  float pilot_ok = r > kMpxEncoderPilotMinRate ? 1.0f : 0.0f;
  float stereo_ok = r > kMpxEncoderStereoMinRate ? 1.0f : 0.0f;
  float rds_ok = r > kMpxEncoderRdsMinRate ? 1.0f : 0.0f;
  if (!stereo_on) {
    pilot_ok = 0.0f;
    stereo_ok = 0.0f;
    pilot_sin = 0.0f;
    stereo_sin = 0.0f;
    stereo_cos = 0.0f;
  }
  if (!rds_on) {
    rds_ok = 0.0f;
    rds_carrier = 0.0f;
  }

  // The overlap repeats the previous block's tail.
  for (int k = 0; k < v; ++k) {
    // Saved before the overwrite two lines down; compose_output() needs the old values for its
    // crossfade.
    subcarrier_sum_previous[k] = subcarrier_sum[k];
    stereo_carrier_previous[k] = stereo_carrier[k];
    quadrature_carrier_previous[k] = quadrature_carrier[k];
    subcarrier_sum[k] = subcarrier_sum[n - v + k];
    // The windowed and faded rows hold half the sum, the scale at which the stereo forms add it to
    // l + r. subcarrier_sum itself stays unwindowed at full scale, because its tail is copied into
    // the next block.
    subcarrier_sum_windowed[k] = subcarrier_sum_faded[k] = subcarrier_sum[k] * w[k] * 0.5f;
    stereo_carrier[k] = stereo_carrier_faded[k] = stereo_carrier[n - v + k];
    quadrature_carrier[k] = quadrature_carrier_faded[k] = quadrature_carrier[n - v + k];
  }

  // With both stereo and RDS off the clock is not stepped, so its phase stands still until one of
  // them returns.
  const bool clock_runs = stereo_on || rds_on;
  const float pilot_scale = pilot_level * kMpxEncoderPilotScale;
  const float rds_scale = kMpxEncoderRdsScale * rds_level;
  FftFilter& lowpass = *rds_lowpass_;
  for (int k = v; k < n; ++k) {
    stereo_carrier_previous[k] = stereo_carrier[k];
    // Stores the value fetched in the previous iteration, or at k = V the one left by the previous
    // block. This one-sample delay carries the phase across block borders.
    stereo_carrier[k] = stereo_carrier_faded[k] = stereo_sin;
    quadrature_carrier_previous[k] = quadrature_carrier[k];
    quadrature_carrier[k] = quadrature_carrier_faded[k] = stereo_cos;

    float rds_value = 0.0f;
    if (rds_on) {
      // Each output sample drives the filter twice, and the result of the second call is dropped.
      // rds_baseband briefly holds the filtered value and is reloaded from the clock below.
      rds_baseband = lowpass.drive_frame_sample(rds_baseband, false);
      lowpass.drive_frame_sample(1.0f, false);
      rds_value = rds_carrier * rds_baseband * rds_scale;
    }

    subcarrier_sum_previous[k] = subcarrier_sum[k];
    subcarrier_sum[k] = sca[k - v] + rds_value + pilot_scale * pilot_sin;
    subcarrier_sum_windowed[k] = subcarrier_sum_faded[k] = subcarrier_sum[k] * w[k] * 0.5f;

    if (clock_runs) {
      const RdsClockSample clock = rds.clock_sample();
      pilot_sin = clock.pilot_sin * pilot_ok;
      stereo_sin = clock.stereo_sin * stereo_ok;
      stereo_cos = clock.stereo_cos * stereo_ok;
      rds_carrier = clock.rds_carrier * rds_ok;
      rds_baseband = clock.rds_baseband;
    }
  }

  // Has to follow the loop, since it reads samples on both sides of the block's middle.
  blend_edges(n);
}

// Makes each half of the block continue smoothly into itself, because the half-block FFTs treat a
// half as periodic. The first samples become those just after the middle, so the first half's end
// runs on into its own start; the last samples become those just before the middle, which does the
// same for the second half. The plain rows are left untouched for whole-block use.
void MpxEncoder::blend_edges(int n) {
  const int base = order < 10 ? 16 : (order == 10 ? 24 : 32);
  // At order 12 this gives 128 samples: 32 at full replacement, then a 96-sample cosine fade back
  // to the original. With the single-sideband form active it is 256 samples, 128 of them fully
  // replaced.
  int length = 4 * base;
  int offset = length / 4;
  if (ssb_on && composite_clipper_on) {
    length = 8 * base;
    offset = length / 2;
  }
  length = std::min(length, std::min(kEdgeRampCapacity, n / 2));
  if (length != edge_ramp_length || offset != edge_ramp_offset) {
    for (int i = 0; i < length; ++i) {
      const double x = std::clamp(static_cast<double>(i - offset) / (length - offset), 0.0, 1.0);
      edge_ramp[i] = static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * x));
    }
    edge_ramp_length = length;
    edge_ramp_offset = offset;
  }
  const int h = n / 2;
  for (float* x : {stereo_carrier_faded, quadrature_carrier_faded, subcarrier_sum_faded}) {
    for (int i = 0; i < length; ++i) {
      const float r = edge_ramp[i];
      x[i] = x[i] * (1.0f - r) + x[h + i] * r;
    }
    for (int i = 0; i < length; ++i) {
      const float r = edge_ramp[i];
      x[n - 1 - i] = x[n - 1 - i] * (1.0f - r) + x[h - 1 - i] * r;
    }
  }
}

void MpxEncoder::compose_output(float* left, float* right, int block_length, int crossfade_length,
                                int composite_factor, bool simple, bool halve_crossfade) {
  // With block_length 1024, factor 4, crossfade_length 256 and no halving: c = 1024, a = 4096, n =
  // 3072 and p0 = 2048. The weight t climbs in steps of 1/1023, so the last sample comes wholly
  // from the previous arrays. If c is 1, g is 0 and the current arrays are used alone.
  const int x = halve_crossfade ? crossfade_length / 2 : crossfade_length;
  const int c = composite_factor * x;
  const int a = std::min(block_length * composite_factor, kArrayLength);
  const int n = std::max(a - c, 0);
  const float g = c > 1 ? 1.0f / static_cast<float>(c - 1) : 0.0f;
  const int p0 = n - composite_factor * crossfade_length;  // previous arrays' index at j = 0

  const float* sc = stereo_carrier;
  const float* scp = stereo_carrier_previous;
  const float* ss = subcarrier_sum;
  const float* ssw = subcarrier_sum_windowed;
  const float* ssp = subcarrier_sum_previous;

  auto blended_carrier = [&](int j) {
    const float t = static_cast<float>(j) * g;
    return sc[n + j] * (1.0f - t) + scp[std::max(p0 + j, 0)] * t;
  };
  // The windowed row already contains the factor 0.5 and the previous row does not, hence the
  // explicit 0.5. The result is at half scale.
  auto blended_sum = [&](int j) {
    const float t = static_cast<float>(j) * g;
    return ssw[n + j] * (1.0f - t) + 0.5f * ssp[std::max(p0 + j, 0)] * t;
  };

  if (!simple && ssb_on && composite_clipper_on) {
    if (ssb_type == 4) {
      // Must run before the loops, which overwrite left with the finished multiplex.
      compose_hilbert_terms(left, right, a);
      const float* hl = hilbert_left_;
      const float* hr = hilbert_right_;
      const float* qc = quadrature_carrier;
      const float* qcp = quadrature_carrier_previous;
      for (int k = 0; k < n; ++k) {
        const float l = left[k];
        const float r = right[k];
        // The quadrature term cancels the upper sideband and doubles the lower one. For a
        // difference signal cos(wt), cos(wt)sin(ct) - sin(wt)cos(ct) = sin(ct - wt), whereas the
        // first product alone would give half of that on each side of the carrier.
        left[k] = (l + r) + (l - r) * sc[k] - (hl[k] - hr[k]) * qc[k] + 0.5f * ss[k];
      }
      for (int j = 0; j < a - n; ++j) {
        const int k = n + j;
        const float t = static_cast<float>(j) * g;
        const float l = left[k];
        const float r = right[k];
        const float q = qc[k] * (1.0f - t) + qcp[std::max(p0 + j, 0)] * t;
        left[k] = (l + r) + (l - r) * blended_carrier(j) - (hl[k] - hr[k]) * q + blended_sum(j);
      }
      return;
    }
    for (int k = 0; k < n; ++k) {
      const float l = left[k];
      const float r = right[k];
      left[k] = (l + r) + (l - r) * sc[k];
    }
    for (int j = 0; j < a - n; ++j) {
      const int k = n + j;
      const float l = left[k];
      const float r = right[k];
      left[k] = (l + r) + (l - r) * blended_carrier(j);
    }
    filter_single_sideband(3, left, a);
    // The subcarrier sum is added after the filter, so the sideband weights act on the audio part
    // alone and leave SCA and RDS unchanged.
    for (int k = 0; k < n; ++k) left[k] += 0.5f * ss[k];
    for (int j = 0; j < a - n; ++j) left[n + j] += blended_sum(j);
    return;
  }

  if (stereo_composite_on) {
    for (int k = 0; k < n; ++k) {
      const float l = left[k];
      const float r = right[k];
      left[k] = (l + r) + (l - r) * sc[k] + 0.5f * ss[k];
    }
    for (int j = 0; j < a - n; ++j) {
      const int k = n + j;
      const float l = left[k];
      const float r = right[k];
      left[k] = (l + r) + (l - r) * blended_carrier(j) + blended_sum(j);
    }
    return;
  }

  auto compose_mono = [&](float* ch) {
    // Twice the scale of the stereo form: with l = r, (l + r) + 0.5 * ss doubled is 4 * l + ss.
    // The crossfade part doubles blended_sum() for the same reason. Composing a shared buffer a
    // second time would multiply the audio by 4 again.
    for (int k = 0; k < n; ++k) ch[k] = 4.0f * ch[k] + ss[k];
    for (int j = 0; j < a - n; ++j) ch[n + j] = 4.0f * ch[n + j] + 2.0f * blended_sum(j);
  };
  compose_mono(left);
  if (right != left) compose_mono(right);  // one channel is composed once
}

// The forward transform writes to a separate spectrum, so left and right stay intact for the
// caller. Each bin is multiplied by -i, a 90 degree shift. For 4096 samples limit is 2048: bins 0
// to 2047 are turned and bin 2048 is not.
void MpxEncoder::compose_hilbert_terms(const float* left, const float* right, int length) {
  const int hilbert_order = mpx_encoder_order_of(length);
  const FftPlan* plan = plan_for_order(hilbert_order);
  const int limit = std::min((length + 1) / 2, length / 2 + 1);
  for (float* spectrum : {hilbert_left_, hilbert_right_}) {
    fft_forward(spectrum == hilbert_left_ ? left : right, spectrum, plan, fft_work_buffer_);
    for (int i = 0; i < limit; ++i) {
      const float re = spectrum[2 * i];
      const float im = spectrum[2 * i + 1];
      spectrum[2 * i] = im;
      spectrum[2 * i + 1] = -re;
    }
    fft_inverse_in_place(spectrum, plan, fft_work_buffer_);
  }
}

void MpxEncoder::build_weighting(float* q, WeightingKey& key, int length) {
  // Rebuilding depends on rate, type and length together; a new input to the weights must join the
  // key or stale tables will be reused.
  if (key.rate == rate && key.type == ssb_type && key.length == length) return;
  fill_sideband_weights(q, length, rate, ssb_type);
  key.rate = rate;
  key.type = ssb_type;
  key.length = length;
}

void MpxEncoder::fill_sideband_weights(float* q, int length, float rate_hz, int type) {
  const float r = rate_hz;
  const auto m_len = static_cast<float>(length);
  const float m = kMpxEncoderSubcarrierHz * m_len / r;
  const float low = m - kMpxEncoderSidebandSpanHz * m_len / r;
  const float high = m + kMpxEncoderSidebandSpanHz * m_len / r;
  const int last = length - 1;
  const int lo = std::clamp(static_cast<int>(low), 0, last);
  const int hi = std::clamp(static_cast<int>(high), 0, last);
  const float w_hz = type == 1 ? 250.0f : (type == 3 ? 10000.0f : 500.0f);
  const float d_hz = type == 1 ? 1000.0f : 12666.67f;
  const float wb = w_hz * m_len / r;
  const float db = d_hz * m_len / r;

  // Bins the loops below do not reach keep weight 1 and pass unchanged.
  std::fill(q, q + length, 1.0f);
  const int upper_end = std::min(static_cast<int>(m + db), last);
  for (int i = static_cast<int>(m + wb) + 1; i <= upper_end; ++i) {
    const float gain = std::clamp(1.0f - (static_cast<float>(i) - (m + wb)) / (db - wb), 0.0f, 1.0f);
    q[i] = gain * std::sqrt(gain);
  }
  for (int i = upper_end + 1; i <= hi; ++i) q[i] = 0.0f;
  // Held to the weights: the ramp's start (25.3 kHz, the lower sideband's
  // far edge) lies past the last of them at rates below 25.3 kHz.
  const int lower_ramp = std::clamp(static_cast<int>(m - db), 0, last + 1);
  for (int i = lo; i <= lower_ramp - 1; ++i) q[i] = 2.0f;
  float gain = 0.0f;
  for (int i = lower_ramp; i <= std::min(static_cast<int>(m - wb) - 1, last); ++i) {
    // Mirrors the upper ramp: at equal distance from the carrier the upper weight is about g^1.5
    // and the lower one 2 - g^1.5. The pair adds up to about 2 throughout, which keeps the level
    // of the demodulated difference even across the ramp.
    q[i] = 2.0f - gain * std::sqrt(gain);
    gain += 1.0f / (db - wb);
  }
}

void MpxEncoder::prepare_half_weighting(int half_length) {
  build_weighting(weighting_half_.get(), half_key_, std::clamp(half_length, 2, kArrayLength / 2));
}

void MpxEncoder::apply_weighting(float* signal, int length, int transform_order, const float* q, float* spectrum,
                                 void* work) {
  const FftPlan* plan = plan_for_order(transform_order);
  const float m_len = static_cast<float>(length);
  const int lo = static_cast<int>(kMpxEncoderSubcarrierHz * m_len / rate - kMpxEncoderSidebandSpanHz * m_len / rate);
  const int hi = static_cast<int>(kMpxEncoderSubcarrierHz * m_len / rate + kMpxEncoderSidebandSpanHz * m_len / rate);
  fft_forward(signal, spectrum, plan, work);
  // Widened to groups of four bins: 426 to 1194 becomes 424 to 1195. The extra bins carry weight
  // 1, so the rounding changes nothing. The end is also held to the length / 2 + 1 bins of a real
  // signal's spectrum.
  const int first = std::max(4 * (lo / 4), 0);
  const int end = std::min(std::min(4 * (hi / 4) + 4, length), length / 2 + 1);
  for (int i = first; i < end; ++i) {
    spectrum[2 * i] *= q[i];
    spectrum[2 * i + 1] *= q[i];
  }
  fft_inverse(spectrum, signal, plan, work);
}

// Here type selects the part of the buffer, while the shape of the weights comes from ssb_type.
// Types 2 and 3 share sideband_spectrum_ and fft_work_buffer_, so those two must not run at the
// same time.
void MpxEncoder::filter_single_sideband(int type, float* buffer, int length) {
  // Until a block has set the rate there is no bin scale to divide by, and the buffer is left as
  // it is.
  if (rate <= 0.0f) return;
  if (type == 3) {
    const int m = std::clamp(length, 2, kArrayLength);
    build_weighting(weighting_whole_.get(), whole_key_, m);
    apply_weighting(buffer, m, mpx_encoder_order_of(m), weighting_whole_.get(), sideband_spectrum_,
                    fft_work_buffer_);
    return;
  }
  const int m = std::clamp(length / 2, 2, kArrayLength / 2);
  if (type == 1) {
    prepare_half_weighting(m);
    apply_weighting(buffer, m, mpx_encoder_order_of(m), weighting_half_.get(), half_sideband_spectrum_,
                    half_fft_work_);
  } else if (type == 2) {
    // Reads the half table without building it, since a build here could collide with a type-1
    // call on the other thread.
    apply_weighting(buffer + m, m, mpx_encoder_order_of(m), weighting_half_.get(), sideband_spectrum_,
                    fft_work_buffer_);
  }
}

// For n = 1024 and factor 4 the block has 4096 samples, and half 2 covers 2048 to 4095. Both sum
// rows are already at half scale, so they are added without a further factor.
void MpxEncoder::compose_composite(int half, float* left4, float* right4, int n, int factor) {
  const int whole = factor * n;
  const int length = half == 3 ? whole : whole / 2;
  const int start = half == 2 ? whole / 2 : 0;
  const bool plain = half == 3;
  const float* sum = plain ? subcarrier_sum_windowed : subcarrier_sum_faded;
  const float* sc = plain ? stereo_carrier : stereo_carrier_faded;
  const float* qc = plain ? quadrature_carrier : quadrature_carrier_faded;
  float* l = left4 + start;
  float* r = right4 + start;
  const float* a = sum + start;
  const float* s = sc + start;

  if (!(ssb_on && composite_clipper_on != 0)) {
    for (int k = 0; k < length; ++k) l[k] = (l[k] + r[k]) + (l[k] - r[k]) * s[k] + a[k];
    return;
  }
  if (ssb_type == 4) {
    // Halves 1 and 2 each get their own spectra and FFT work area, which is what allows them to
    // run together. Half 3 mixes the first half's spectra with the second half's work area, so it
    // has to run alone.
    float* hl = half == 2 ? composite_hilbert_.get() : hilbert_left_;
    float* hr = half == 2 ? composite_hilbert_.get() + kSpectrumFloats : hilbert_right_;
    void* work = half == 1 ? half_fft_work_ : fft_work_buffer_;
    const FftPlan* plan = plan_for_order(mpx_encoder_order_of(length));
    for (int c = 0; c < 2; ++c) {
      float* spectrum = c == 0 ? hl : hr;
      fft_forward(c == 0 ? l : r, spectrum, plan, work);
      for (int i = 0; i < length / 2; ++i) {
        const float re = spectrum[2 * i];
        const float im = spectrum[2 * i + 1];
        spectrum[2 * i] = im;
        spectrum[2 * i + 1] = -re;
      }
      fft_inverse_in_place(spectrum, plan, work);
    }
    const float* q = qc + start;
    for (int k = 0; k < length; ++k) {
      l[k] = (l[k] + r[k]) + (l[k] - r[k]) * s[k] - (hl[k] - hr[k]) * q[k] + a[k];
    }
    return;
  }
  for (int k = 0; k < length; ++k) l[k] = (l[k] + r[k]) + (l[k] - r[k]) * s[k];
  // Takes the start of the buffer and the whole length, not l and length: the filter finds its
  // half itself, and an already shifted pointer would be shifted twice.
  filter_single_sideband(half, left4, whole);
  for (int k = 0; k < length; ++k) l[k] += a[k];
}

}  // namespace orvalis
