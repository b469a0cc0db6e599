#include "dynamics/multiband_dynamics.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/setting_bounds.h"
#include "core/worker_pool.h"

namespace orvalis {

namespace {

// The packed part of one channel's band coupling for a fixed band count, so
// that the band loops unroll and the reciprocals stay in registers: eight
// samples at a time, the same operations in the same order as one sample at a
// time. `weights` holds each matrix entry four times (row k at k x 9 x 4).
// Returns the first sample left to the caller.
template <int Count>
int couple_in_chunks(const float* weights, const float* const* gains, float* const* tracks, float* const* signals,
                     const float* scale, int n) {
  constexpr int kRowFloats = MultibandDynamics::kBands * 4;
  const __m128 one = _mm_set1_ps(1.0f);
  int j0 = 0;
  for (; j0 + 8 <= n; j0 += 8) {
    __m128 low[Count], high[Count];
    for (int b = 0; b < Count; ++b) {
      low[b] = _mm_div_ps(one, _mm_loadu_ps(gains[b] + j0));
      high[b] = _mm_div_ps(one, _mm_loadu_ps(gains[b] + j0 + 4));
    }
    for (int k = 0; k < Count; ++k) {
      const float* w = weights + k * kRowFloats;
      const __m128 w0 = _mm_load_ps(w);
      __m128 t0 = _mm_mul_ps(w0, low[0]);
      __m128 t1 = _mm_mul_ps(w0, high[0]);
      for (int b = 1; b < Count; ++b) {
        const __m128 wb = _mm_load_ps(w + 4 * b);
        t0 = _mm_add_ps(t0, _mm_mul_ps(wb, low[b]));
        t1 = _mm_add_ps(t1, _mm_mul_ps(wb, high[b]));
      }
      const __m128 r0 = _mm_div_ps(one, t0);
      const __m128 r1 = _mm_div_ps(one, t1);
      _mm_storeu_ps(tracks[k] + j0, r0);
      _mm_storeu_ps(tracks[k] + j0 + 4, r1);
      const __m128 m = _mm_set1_ps(scale[k]);
      float* x = signals[k] + j0;
      _mm_storeu_ps(x, _mm_mul_ps(_mm_loadu_ps(x), _mm_mul_ps(r0, m)));
      _mm_storeu_ps(x + 4, _mm_mul_ps(_mm_loadu_ps(x + 4), _mm_mul_ps(r1, m)));
    }
  }
  return j0;
}

using CoupleInChunks = int (*)(const float*, const float* const*, float* const*, float* const*, const float*, int);
constexpr CoupleInChunks kCoupleInChunks[MultibandDynamics::kBands + 1] = {
    nullptr,
    &couple_in_chunks<1>,
    &couple_in_chunks<2>,
    &couple_in_chunks<3>,
    &couple_in_chunks<4>,
    &couple_in_chunks<5>,
    &couple_in_chunks<6>,
    &couple_in_chunks<7>,
    &couple_in_chunks<8>,
    &couple_in_chunks<9>};

}  // namespace

MultibandDynamics::MultibandDynamics(float* const* channel_work_areas, void* const* channel_fft_work,
                                     bool natural_dynamics_flag, MultibandSettings* settings, WorkerPool* workers,
                                     std::int32_t job_base)
    : settings_(settings),
      natural_dynamics(natural_dynamics_flag ? 1 : 0),
      workers_(workers),
      job_base_(job_base) {
  for (int c = 0; c < BandProcessor::kChannels; ++c) channel_fft_[c] = channel_fft_work[c];
  attach_buffers(channel_work_areas[0], channel_fft_work[0]);
  set_order(12);
  rate = 48000.0f;
  split_weights_ = make_aligned_array<float>(static_cast<std::size_t>(kBands) * kWeightRow);
  post_weights_ = make_aligned_array<float>(static_cast<std::size_t>(kBands) * kWeightRow);
  fine_curve_ = make_aligned_array<float>(kFineBins);
  band_signals_ =
      make_aligned_array<float>(static_cast<std::size_t>(kBands) * BandProcessor::kChannels * kPlanarStride);
  for (int i = 0; i < kBands; ++i) {
    band_processors_[i] =
        make_aligned_object<BandProcessor>(channel_work_areas[0], channel_fft_work[0], &settings_->bands[i]);
    band_processors_[i]->band_index = i;
    // Channels run on their own threads: each detects with its own FFT work.
    for (int c = 0; c < BandProcessor::kChannels; ++c) band_processors_[i]->detector_fft_work[c] = channel_fft_work[c];
    built_slope_left_[i] = built_slope_right_[i] = built_centre_[i] = -1.0f;
  }
}

MultibandDynamics::~MultibandDynamics() = default;

void MultibandDynamics::reset() { difference_mode = 0; }

void MultibandDynamics::process(const BlockContext& context, StageIo& io) {
  const MultibandSettings& s = *settings_;
  rate = context.rate;
  if (context.block_order != order) set_order(context.block_order);
  ScratchPool& pool = *context.scratch_pool;
  context_ = &context;
  input_ = io.block;
  channels_ = std::clamp(io.channels, 1, BandProcessor::kChannels);
  active_bands_ = std::clamp(s.band_count, 1, kBands);
  coupling_amount_ = s.coupling;
  const int n = size;
  const bool coupled = coupling_amount_ > 0.0f;

  update_crossovers();
  any_monitor_ = false;
  for (int i = 0; i < active_bands_; ++i) any_monitor_ = any_monitor_ || s.monitor[i] != 0;

  fft_ = pool.claim_ss("fft");
  if (fft_ == nullptr) return;
  int prepared = 0;
  bool ready = true;
  for (int i = 0; i < active_bands_ && ready; ++i) {
    BandSettings& band = settings_->bands[i];
    band.density = s.density;
    band.aggressiveness = s.aggressiveness;
    band.attack_speed = s.attack_speed;
    band.attack_multiplier = s.attack_multiplier;
    band.release_multiplier = s.release_multiplier;
    band.release_hold_multiplier = s.release_hold_multiplier;
    band.global_multiplier = s.global_multiplier;
    ready = band_processors_[i]->prepare_block(context, band_row(i, 0), channels_);
    if (ready) ++prepared;
  }
  fft_mull_ = ready ? pool.claim_ss("fft_mull") : nullptr;
  if (fft_mull_ == nullptr) {
    // The pool ran dry: the block passes unprocessed.
    for (int i = 0; i < prepared; ++i) band_processors_[i]->release_block(pool);
    pool.release_ss(fft_);
    return;
  }

  const bool fan_out = multicore != 0 && workers_ != nullptr && channels_ > 1;
  // Fanned out with room for it, each channel's bands go to two shares; the
  // second group detects with the FFT work buffer of its share.
  band_groups_ = (fan_out && 2 * channels_ <= WorkerPool::kMaxShares && active_bands_ > 1) ? 2 : 1;
  for (int i = 0; i < active_bands_; ++i) {
    const int group = band_group_of(i);
    for (int c = 0; c < channels_; ++c) {
      band_processors_[i]->detector_fft_work[c] = channel_fft_[c + group * channels_];
    }
  }
  const int shares = channels_ * band_groups_;
  if (fan_out) {
    workers_->run_shares(shares, job_base_ + 1, [this] { run_detect_job(0); });
  } else {
    for (int c = 0; c < channels_; ++c) run_detect_job(c);
  }
  pool.release_ss(fft_mull_);
  fft_mull_ = nullptr;

  for (int i = 0; i < active_bands_; ++i) {
    if (!natural_dynamics) band_processors_[i]->link_channels();
    band_processors_[i]->prepare_gain(coupled);
  }

  if (fan_out) {
    workers_->run_shares(shares, job_base_ + 2, [this] { run_gain_job(0); });
  } else {
    run_gains_in_pairs();
  }

  if (natural_dynamics) {
    for (int i = 0; i < active_bands_; ++i) apply_nd_tracks(i, channels_, n);
  }
  // The coupling weights are the same for every channel: made once, read by
  // every channel's finishing share.
  coupled_ = coupled;
  if (coupled) update_coupling_matrix();
  if (fan_out) {
    workers_->run_shares(channels_, job_base_ + 3, [this] { run_finish_job(0); });
  } else {
    for (int c = 0; c < channels_; ++c) run_finish_job(c);
  }

  for (int i = 0; i < active_bands_; ++i) band_processors_[i]->release_block(pool);
  pool.release_ss(fft_);
  fft_ = nullptr;
}

void MultibandDynamics::run_job(std::int32_t job_code, int share) {
  if (job_code == job_base_ + 1) {
    run_detect_job(share);
  } else if (job_code == job_base_ + 2) {
    run_gain_job(share);
  } else if (job_code == job_base_ + 3) {
    run_finish_job(share);
  }
}

// Finishing share of one channel: the band coupling, then the bands summed
// back into the channel's row of the block. Touches that channel's rows only.
void MultibandDynamics::run_finish_job(int channel) {
  const MultibandSettings& s = *settings_;
  const int n = size;
  const int c = channel;
  if (coupled_) couple_bands(c, n);
  float* out = input_ + static_cast<std::size_t>(c) * kPlanarStride;
  bool first = true;
  for (int i = 0; i < active_bands_; ++i) {
    const bool monitored = s.monitor[i] != 0;
    float gain;
    if (!any_monitor_ || monitored) {
      gain = usable_stage_output_level(s.output_level);
    } else if (difference_mode) {
      gain = 1.0f;
    } else {
      continue;
    }
    const float* x = band_row(i, c);
    if (first) {
      if (gain == 1.0f) {
        std::copy(x, x + n, out);
      } else {
        for (int j = 0; j < n; ++j) out[j] = x[j] * gain;
      }
      first = false;
    } else if (gain == 1.0f) {
      for (int j = 0; j < n; ++j) out[j] += x[j];
    } else {
      for (int j = 0; j < n; ++j) out[j] += x[j] * gain;
    }
  }
}

int MultibandDynamics::band_group_of(int band) const {
  return band_groups_ > 1 && band >= (active_bands_ + 1) / 2 ? 1 : 0;
}

// A share runs channel share % channels over the bands of group share / channels
// (all bands when they are not grouped), with the share's own FFT work buffer
// and spectrum rows: shares touch disjoint rows and band states only.
void MultibandDynamics::share_bands(int share, int& channel, int& first, int& end) const {
  channel = share % channels_;
  const int group = share / channels_;
  const int lower = (active_bands_ + 1) / 2;
  if (band_groups_ <= 1) {
    first = 0;
    end = active_bands_;
  } else {
    first = group == 0 ? 0 : lower;
    end = group == 0 ? lower : active_bands_;
  }
}

// Detection half of one share: one forward transform of its channel, one
// weighted inverse transform per band, then the bands' detectors, four at a time.
void MultibandDynamics::run_detect_job(int share) {
  int c = 0, first = 0, end = 0;
  share_bands(share, c, first, end);
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  void* work = channel_fft_[share];
  float* spectrum = fft_ + static_cast<std::size_t>(share) * kPlanarStride;
  float* weighted = fft_mull_ + static_cast<std::size_t>(share) * kPlanarStride;
  fft_forward(input_ + static_cast<std::size_t>(c) * kPlanarStride, spectrum, plan, work);
  int pending = first;  // bands split but not yet measured
  for (int i = first; i < end; ++i) {
    const float* w = split_weight_row(i);
    for (int k = 0; k <= n / 2; ++k) {
      weighted[2 * k] = spectrum[2 * k] * w[k];
      weighted[2 * k + 1] = spectrum[2 * k + 1] * w[k];
    }
    // The weighted spectrum is not needed afterwards: the inverse may use it as
    // its own copy (same bytes as fft_inverse, one copy of a spectrum fewer).
    fft_inverse_overwriting(weighted, band_row(i, c), plan, work);
    // Four bands at a time: their RMS detectors run side by side.
    if (i + 1 - pending == BandProcessor::kLanes) {
      BandProcessor* lanes[BandProcessor::kLanes];
      const int channels[BandProcessor::kLanes] = {c, c, c, c};
      for (int k = 0; k < BandProcessor::kLanes; ++k) lanes[k] = band_processors_[pending + k].get();
      BandProcessor::detect_level_lanes(lanes, channels);
      pending = i + 1;
    }
  }
  for (; pending < end; ++pending) band_processors_[pending]->detect_level(c);
}

// Gain half of one share: every band's gain, eight or four bands at a time
// where they can run side by side, then the post-filters.
void MultibandDynamics::run_gain_job(int share) {
  int c = 0, first = 0, end = 0;
  share_bands(share, c, first, end);
  int i = first;
  while (i < end) {
    bool done = false;
    for (int count = 2 * BandProcessor::kLanes; count >= BandProcessor::kLanes && !done;
         count -= BandProcessor::kLanes) {
      if (i + count > end) continue;
      BandProcessor* lanes[2 * BandProcessor::kLanes];
      int channels[2 * BandProcessor::kLanes];
      for (int k = 0; k < count; ++k) {
        lanes[k] = band_processors_[i + k].get();
        channels[k] = c;
      }
      if (BandProcessor::compute_gain_lanes(lanes, channels, count)) {
        i += count;
        done = true;
      }
    }
    if (done) continue;
    band_processors_[i]->compute_gain(c);
    ++i;
  }
  for (int band = first; band < end; ++band) post_filter(band, c, channel_fft_[share]);
}

// The post-filter of one band and channel, when the split weights were widened.
void MultibandDynamics::post_filter(int band, int channel, void* work) {
  if (!(weights_flat_response > 0.0f)) return;
  const int n = size;
  const FftPlan* plan = plan_for_order(order);
  float* x = band_row(band, channel);
  fft_forward_in_place(x, plan, work);
  const float* w = post_weight_row(band);
  // The weighted spectrum goes straight where the inverse reads it, so the
  // inverse copies nothing first.
  // The inverse's 1/N rides on the weights (see fft_inverse_scale).
  float* y = fft_inverse_input(x, plan, work);
  const float scale = fft_inverse_scale(plan);
  for (int k = 0; k <= n / 2; ++k) {
    const float g = w[k] * scale;
    y[2 * k] = x[2 * k] * g;
    y[2 * k + 1] = x[2 * k + 1] * g;
  }
  fft_inverse_from_input_unscaled(x, plan, work);
}

// The gain half on one thread: the (band, channel) tracks eight or four at a
// time where their bands can run side by side, else channels two by two through a band
// (their gain tracks interleave); then each band's post-filter.
void MultibandDynamics::run_gains_in_pairs() {
  const int tracks = active_bands_ * channels_;
  int t = 0;
  while (t < tracks) {
    bool done = false;
    for (int count = 2 * BandProcessor::kLanes; count >= BandProcessor::kLanes && !done;
         count -= BandProcessor::kLanes) {
      if (t + count > tracks) continue;
      BandProcessor* lanes[2 * BandProcessor::kLanes];
      int channels[2 * BandProcessor::kLanes];
      for (int k = 0; k < count; ++k) {
        lanes[k] = band_processors_[(t + k) / channels_].get();
        channels[k] = (t + k) % channels_;
      }
      if (BandProcessor::compute_gain_lanes(lanes, channels, count)) {
        t += count;
        done = true;
      }
    }
    if (done) continue;
    BandProcessor& bp = *band_processors_[t / channels_];
    const int c = t % channels_;
    if (c + 1 < channels_) {
      bp.compute_gain_pair(c, c + 1);
      t += 2;
    } else {
      bp.compute_gain(c);
      t += 1;
    }
  }
  for (int i = 0; i < active_bands_; ++i) {
    for (int ch = 0; ch < channels_; ++ch) post_filter(i, ch, channel_fft_[ch]);
  }
}

// Vudadud Ovevorad: look ahead over the boost, link the channels by their
// smallest boost, and apply it when the bands are not coupled.
void MultibandDynamics::apply_nd_tracks(int i, int channels, int n) {
  BandProcessor& bp = *band_processors_[i];
  const BandSettings& band = settings_->bands[i];
  float ahead = band.lookahead_ms * 0.001f * rate + 0.5f;
  if (!(ahead > 0.0f)) ahead = 0.0f;
  if (ahead > static_cast<float>(n)) ahead = static_cast<float>(n);
  int l = static_cast<int>(ahead);
  l = std::min(4 * ((l + 2) / 4), n);
  if (l > 0) {
    for (int c = 0; c < channels; ++c) {
      float* g = bp.row(bp.band_gain, c);
      // Four at a time (l is a multiple of 4, so no value read is one written
      // in the same step); the packed maximum with the later value first picks
      // like std::max, also for NaN.
      int j = 0;
      for (; j + 4 <= n - l && l >= 4; j += 4) {
        _mm_storeu_ps(g + j, _mm_max_ps(_mm_loadu_ps(g + j + l), _mm_loadu_ps(g + j)));
      }
      for (; j < n - l; ++j) g[j] = std::max(g[j], g[j + l]);
      const float last = g[n - 1];
      for (int j = std::max(n - l, 0); j < n; ++j) g[j] = std::max(g[j], last);
    }
  }
  // Below 0 the other channel would count with a negative weight.
  const float sep = std::max(0.0f, band.channel_separation);
  if (sep < 1.0f && channels > 1) {
    float* rows[BandProcessor::kChannels];
    for (int c = 0; c < channels; ++c) rows[c] = bp.row(bp.band_gain, c);
    int j0 = 0;
    if (channels == 2) {
      // The stereo link four at a time: the packed minimum with the second
      // channel first picks like std::min.
      const __m128 keep = _mm_set1_ps(sep);
      const __m128 share = _mm_set1_ps(1.0f - sep);
      for (; j0 + 4 <= n; j0 += 4) {
        const __m128 a = _mm_loadu_ps(rows[0] + j0);
        const __m128 b = _mm_loadu_ps(rows[1] + j0);
        const __m128 m = _mm_mul_ps(_mm_min_ps(b, a), share);
        _mm_storeu_ps(rows[0] + j0, _mm_add_ps(_mm_mul_ps(a, keep), m));
        _mm_storeu_ps(rows[1] + j0, _mm_add_ps(_mm_mul_ps(b, keep), m));
      }
    }
    for (int j = j0; j < n; ++j) {
      float m;
      if (channels == 2) {
        m = std::min(rows[0][j], rows[1][j]);
      } else {
        m = rows[0][j];
        for (int c = 1; c < channels; ++c) m = std::min(m, rows[c][j]);
        m = std::min(m, 10.0f);
      }
      for (int c = 0; c < channels; ++c) rows[c][j] = rows[c][j] * sep + m * (1.0f - sep);
    }
  }
  const bool passes_unscaled = difference_mode && any_monitor_ && settings_->monitor[i] == 0;
  if (coupling_amount_ <= 0.0f && !passes_unscaled) {
    for (int c = 0; c < channels; ++c) {
      const float* g = bp.row(bp.band_gain, c);
      float* x = band_row(i, c);
      for (int j = 0; j < n; ++j) x[j] *= g[j];
    }
  }
}

// The band coupling's weights, row k for band k's coupled gain: by closeness of
// the centre frequencies, adding up to 1.
void MultibandDynamics::update_coupling_matrix() {
  const MultibandSettings& s = *settings_;
  const int count = active_bands_;
  const int last = count - 1;
  // Shares: outside 0..1 the weights overflow or change sign.
  const float coupling = unit_coefficient(s.coupling);
  const float h = unit_coefficient(s.last_band_freedom);
  const float f = unit_coefficient(s.first_band_freedom);
  for (int k = 0; k < count; ++k) {
    float* w = coupling_matrix_[k];
    const float fk = std::max(s.centre_frequency[k], 1.0f);
    for (int j = 0; j < count; ++j) {
      const float fj = std::max(s.centre_frequency[j], 1.0f);
      w[j] = std::pow(coupling, std::fabs(std::log2(fk / fj)));
    }
    if (h > 0.0f) {
      w[last] = w[last] + h * (1.0f - w[last]) * w[last];
      if (k == last && count > 1) {
        for (int j = 0; j < last; ++j) w[j] *= 1.0f - h;
      }
    }
    if (f > 0.0f) {
      w[0] = w[0] + f * (1.0f - w[0]) * w[0];
      if (k == 0 && count > 1) {
        for (int j = 1; j < count; ++j) w[j] *= 1.0f - f;
      }
    }
    float sum = 0.0f;
    for (int j = 0; j < count; ++j) sum += w[j];
    for (int j = 0; j < count; ++j) w[j] /= sum;
    for (int j = 0; j < count; ++j) {
      for (int lane = 0; lane < 4; ++lane) coupling_lanes_[k][j][lane] = w[j];
    }
  }
}

// Band coupling of one channel: each band's gain becomes a weighted harmonic
// mean of all band gains.
void MultibandDynamics::couple_bands(int c, int n) {
  const int count = active_bands_;
  // Per chunk of samples: one reciprocal per band gain, the weighted sums of
  // every band, and the coupled gain applied to the band, all while the chunk
  // stays in the cache (and its sums in registers).
  const float* gains[kBands] = {};
  float* tracks[kBands] = {};
  float* signals[kBands] = {};
  float scale[kBands] = {};
  for (int b = 0; b < count; ++b) {
    BandProcessor& bp = *band_processors_[b];
    const BandSettings& band = settings_->bands[b];
    gains[b] = bp.row(bp.band_gain, c);
    tracks[b] = bp.row(bp.gain_track, c);
    signals[b] = band_row(b, c);
    scale[b] = usable_density(band.density) * usable_drive(band.drive) * usable_output_level(band.output_level) * bp.makeup_gain;
  }
  // Eight samples at a time in packed registers (the same operations in the same
  // order as one sample at a time), the rest one by one.
  int j0 = kCoupleInChunks[count](&coupling_lanes_[0][0][0], gains, tracks, signals, scale, n);
  for (; j0 < n; ++j0) {
    float single[kBands];
    for (int b = 0; b < count; ++b) single[b] = 1.0f / gains[b][j0];
    for (int k = 0; k < count; ++k) {
      const float* w = coupling_matrix_[k];
      float total = w[0] * single[0];
      for (int b = 1; b < count; ++b) total += w[b] * single[b];
      tracks[k][j0] = 1.0f / total;
      signals[k][j0] *= tracks[k][j0] * scale[k];
    }
  }
  for (int e = 0; e < count; ++e) {
    BandProcessor& bp = *band_processors_[e];
    const int split = std::clamp(bp.block_length - bp.overlap, 0, n - 1);
    bp.coupled_gain_meter[c] = tracks[e][split];
  }
}

}  // namespace orvalis
