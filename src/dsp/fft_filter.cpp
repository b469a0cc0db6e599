#include "dsp/fft_filter.h"

#include "core/block_context.h"
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/assertion_log.h"
#include "core/buffer_carver.h"
#include "core/fft_plan_table.h"
#include "core/pair_packing.h"

namespace orvalis {

namespace {

constexpr int kInitialOrder = 11;
// Streaming buffers are never sized below the order the constructor sets itself.
constexpr int kMinStreamingOrder = kInitialOrder;

// The automatic transition: 10 bins per 2,048 points at 44.1 kHz, at least 2.
constexpr int kAutomaticRampBins = 10;
constexpr int kAutomaticRampPoints = 2048;
constexpr int kMinAutomaticRampBins = 2;
constexpr float kAutomaticRampRateHz = 44100.0f;
// Keeps the slope finite when the ramp has no width (brick-wall).
constexpr double kSlopeGuardBins = 0.00001;

// Taper shaping: the first tapered bin's gain is capped, and a gain too small to
// matter moves the taper one bin up with a gain of at least 0.75 instead.
constexpr float kTaperGainCap = 0.7f;
constexpr float kTaperGainFloor = 0.25f;
constexpr float kTaperRaisedGainMin = 0.75f;
// Gain ratio between neighbouring tapered bins: 0.05 at a frame step of 2,048
// samples, faster for shorter steps, never above 0.5.
constexpr float kTaperRatioStepSamples = 2048.0f;
constexpr float kTaperRatioAtStep = 0.05f;
constexpr float kTaperRatioMax = 0.5f;

// Bin numbers are kept within +-2^30 so that no setting can overflow the integer
// arithmetic of the curve; NaN counts as bin 0.
constexpr float kBinLimit = 1073741824.0f;

int truncate_to_bin(float bins) {
  if (!(bins == bins)) return 0;
  return static_cast<int>(std::clamp(bins, -kBinLimit, kBinLimit));
}

// The low-pass curve of one call, derived from the settings, the rate and N.
//   gain(k) = 1                        for k < ramp_start
//           = 1 - (k - ramp_start) d   for ramp_start <= k < cut_end
//           = 0                        for cut_end <= k < N/2
// times the taper factor a q^(taper_top - k) for k <= taper_top.
struct GainCurve {
  int ramp_start = 0;  // may be negative: the ramp then starts below 1 at bin 0
  int ramp_begin = 0;  // first ramp bin inside the spectrum, within 0 .. cut_end
  int cut_end = 0;     // first zeroed bin, within 0 .. N/2
  float slope = 0.0f;  // d: gain lost per bin along the ramp
  int taper_top = -1;  // -1: no taper
  float taper_gain = 1.0f;
  float taper_ratio = 0.0f;

  float ramp_gain(int bin) const { return 1.0f - static_cast<float>(bin - ramp_start) * slope; }
};

GainCurve make_curve(const FftFilterSettings& settings, float rate_hz, int n, int frame_step_samples) {
  GainCurve curve;
  const auto points = static_cast<float>(n);

  const int cut = truncate_to_bin(settings.lowpass_hz * points / rate_hz);
  int start;
  if (settings.derived.ramp_start_hz >= 0.0f) {
    start = truncate_to_bin(settings.derived.ramp_start_hz * points / rate_hz);
  } else {
    const int width = std::max(kAutomaticRampBins * n / kAutomaticRampPoints, kMinAutomaticRampBins);
    start = truncate_to_bin(static_cast<float>(cut) - static_cast<float>(width) * kAutomaticRampRateHz / rate_hz);
  }
  if (settings.derived.brickwall) start = cut;

  curve.ramp_start = start;
  curve.slope = static_cast<float>(1.0 / (static_cast<double>(cut) - static_cast<double>(start) + kSlopeGuardBins));
  curve.cut_end = std::clamp(cut, 0, n / 2);
  curve.ramp_begin = std::clamp(start, 0, curve.cut_end);

  if (settings.derived.taper_on) {
    const float x = settings.highpass_hz * points / rate_hz;
    int top = truncate_to_bin(x);
    float gain = 1.0f - (x - static_cast<float>(top));
    if (!settings.derived.taper_exact) {
      gain = std::min(gain, kTaperGainCap);
      if (gain < kTaperGainFloor) {
        gain = std::min(std::max(4.0f * gain, kTaperRaisedGainMin), 1.0f);
        ++top;
      }
    } else if (settings.derived.taper_lower_bin) {
      --top;
    }
    curve.taper_top = std::min(top, n / 2);
    curve.taper_gain = gain;
    curve.taper_ratio =
        std::min(kTaperRatioStepSamples / static_cast<float>(frame_step_samples) * kTaperRatioAtStep, kTaperRatioMax);
  }
  return curve;
}

// A view of `bins` spectrum bins: bin k occupies the Width floats from
// base + k * Step (Step -2 walks a spectrum downwards from its top bin).

template <int Width, int Step>
void scale_bin(float* base, int bin, float gain) {
  float* values = base + bin * Step;
  for (int j = 0; j < Width; ++j) values[j] *= gain;
}

template <int Width, int Step>
void apply_taper(float* base, int bins, const GainCurve& curve) {
  float gain = curve.taper_gain;
  for (int k = curve.taper_top; k >= 0; --k) {
    if (gain < std::numeric_limits<float>::min()) {
      // Every further factor is denormal or 0: the remaining bins are silent.
      for (int i = std::min(k, bins - 1); i >= 0; --i) scale_bin<Width, Step>(base, i, 0.0f);
      return;
    }
    if (k < bins) scale_bin<Width, Step>(base, k, gain);
    gain *= curve.taper_ratio;
  }
}

template <int Width, int Step>
void apply_lowpass(float* base, int bins, const GainCurve& curve) {
  const int zero_from = std::min(curve.cut_end, bins);
  const int ramp_from = std::min(curve.ramp_begin, zero_from);
  for (int k = ramp_from; k < zero_from; ++k) scale_bin<Width, Step>(base, k, curve.ramp_gain(k));
  for (int k = zero_from; k < bins; ++k) {
    float* values = base + k * Step;
    for (int j = 0; j < Width; ++j) values[j] = 0.0f;
  }
  if (curve.taper_top >= 0) apply_taper<Width, Step>(base, bins, curve);
}

// 1 - gain of the ramp; the taper does not take part.
template <int Width, int Step>
void apply_highpass(float* base, int bins, const GainCurve& curve) {
  const int pass_from = std::min(curve.cut_end, bins);
  const int ramp_from = std::min(curve.ramp_begin, pass_from);
  for (int k = 0; k < ramp_from; ++k) {
    float* values = base + k * Step;
    for (int j = 0; j < Width; ++j) values[j] = 0.0f;
  }
  for (int k = ramp_from; k < pass_from; ++k) scale_bin<Width, Step>(base, k, 1.0f - curve.ramp_gain(k));
}

// No restrict: the destination may be the shared output buffer that holds the subtrahend.
void subtract(float* destination, const float* minuend, const float* subtrahend, int count) {
  for (int i = 0; i < count; ++i) destination[i] = minuend[i] - subtrahend[i];
}

void subtract_in_place(float* values, const float* subtrahend, int count) {
  for (int i = 0; i < count; ++i) values[i] -= subtrahend[i];
}

}  // namespace

FftFilter::FftFilter(float* work_area, void* fft_work_buffer, int history_order, float* shared_output_buffer,
                     FftFilterSettings* settings_record, bool with_spectrum_store)
    : shared_output(shared_output_buffer) {
  attach_buffers(work_area, fft_work_buffer);

  if (settings_record) {
    settings = settings_record;
  } else {
    owned_settings_ = std::make_unique<FftFilterSettings>();
    settings = owned_settings_.get();
    owns_settings = 1;
  }

  const int magnitude = std::min(history_order < 0 ? -history_order : history_order, FftPlanTable::kMaxOrder);
  if (history_order > 0) {
    const std::size_t points = std::size_t{1} << std::max(magnitude, kMinStreamingOrder);
    const std::size_t spectrum_floats = 4 * points;
    const std::size_t tail_floats = points;         // frame_overlap pairs, at most N/2
    const std::size_t overlap_floats = 2 * points;
    const std::size_t input_floats = 2 * points;
    const std::size_t ring_floats = 2 * points;     // ring_capacity never exceeds 2N
    const std::size_t spare_floats = 4 * points;
    const std::size_t fade_floats = points / 2;
    streaming_floats_ = spectrum_floats + tail_floats + overlap_floats + input_floats + ring_floats + spare_floats;
    history_storage_ = make_aligned_array<float>(streaming_floats_ + fade_floats);

    BufferCarver carve(history_storage_.get(), streaming_floats_ + fade_floats);
    packed_spectrum = carve.take(spectrum_floats);
    carried_tail = carve.take(tail_floats);
    overlap_tail = carve.take(overlap_floats);
    input = carve.take(input_floats);
    ring = carve.take(ring_floats);
    spare = carve.take(spare_floats);
    fade = carve.take(fade_floats);  // after the buffers reset() clears: it belongs to the geometry
    report_assertion(carve.filled(), "FftFilter: history buffers fill their storage");
    frame_tail = carried_tail;  // enables the fade window in set_geometry
  } else if (history_order < 0) {
    history_storage_ = make_aligned_array<float>(std::size_t{4} << magnitude);
    packed_spectrum = history_storage_.get();
  }

  if (with_spectrum_store) {
    spectrum_store_storage_ = make_aligned_array<float>(kSpectrumStoreFloats);
    spectrum_store = spectrum_store_storage_.get();
  }

  overlap_shift = 0;
  set_order(kInitialOrder);
  // The history storage is fresh, zero-filled memory: clearing it here would only
  // touch the pages of filters that never run in the configuration at hand.
  reset_state(BufferState::fresh);
}

FftFilter::~FftFilter() = default;

void FftFilter::reset() { reset_state(BufferState::used); }

void FftFilter::reset_state(BufferState buffers) {
  BlockStage::reset();
  frame_shift = 0;
  frame_offset = 0;
  pending = 0;
  ring_write = 0;
  ring_read = short_history ? 0 : ring_capacity - 1;
  ring_step = 0;
  mean_left = 0.0f;
  mean_right = 0.0f;
  if (streaming_floats_ > 0) {
    // Tails, input and ring as at construction; the frame driver's first fill then
    // clears again, exactly as it does for a new filter.
    clear_buffer(history_storage_.get(), streaming_floats_, buffers);
    buffers_cleared = 0;
  }
}

void FftFilter::feed_pairs() { push_block(); }

void FftFilter::push_block() {
  if (carried_tail == nullptr) return;
  push_interleaved_frame(carried_tail, packed_spectrum, frame_shift);
  filter_spectrum(packed_spectrum);
  inverse_overlap_add(packed_spectrum, overlap_tail, 1, frame_offset);
}

void FftFilter::filter_spectrum(float* packed) {
  const GainCurve curve = make_curve(*settings, rate, size, size - frame_overlap);
  apply_lowpass<4, 4>(packed, half, curve);
  if (curve.ramp_start <= 0) {
    // The frame's mean is its bin 0: it gets the same gain.
    const float dc_gain = curve.ramp_gain(0);
    mean_left *= dc_gain;
    mean_right *= dc_gain;
  }
}

void FftFilter::lowpass_block(float* planar, int channels, std::uint8_t* channel_order) {
  const FftPlan* plan = plan_for_order(order);
  const GainCurve curve = make_curve(*settings, rate, size, size - frame_overlap);
  const int count = std::clamp(channels, 0, kMaxPlanarChannels);
  const bool descending = channel_order != nullptr && *channel_order != 0;
  for (int i = 0; i < count; ++i) {
    float* channel = planar + static_cast<std::ptrdiff_t>(descending ? count - 1 - i : i) * kPlanarStride;
    fft_forward_in_place(channel, plan, fft_work);
    apply_lowpass<2, 2>(channel, half, curve);
    fft_inverse_in_place(channel, plan, fft_work);
  }
  if (channel_order != nullptr) *channel_order = descending ? 0 : 1;
}

void FftFilter::run_pair_kernel(const float* pairs, float* output, bool lowpass) {
  const int n = size;
  // 2N + 2 floats; the work area's two spectrum halves follow each other, so this
  // holds up to 2^15 pairs.
  float* spectrum = spectrum_left;
  const FftPlan* plan = plan_for_order(order + 1);
  fft_forward(pairs, spectrum, plan, fft_work);

  // Bin k of the 2N-point spectrum of interleaved pairs mixes audio bin k of both
  // channels, and so does bin N - k: the same gain on both filters both channels.
  const GainCurve curve = make_curve(*settings, rate, n, n - frame_overlap);
  float* mirrored = spectrum + 2 * n;  // bin N - k at mirrored - 2k
  if (lowpass) {
    apply_lowpass<2, 2>(spectrum, half, curve);
    apply_lowpass<2, -2>(mirrored, half, curve);
    spectrum[n] = 0.0f;  // bin N/2: the audio Nyquist bin of both channels
    spectrum[n + 1] = 0.0f;
  } else {
    apply_highpass<2, 2>(spectrum, half, curve);
    apply_highpass<2, -2>(mirrored, half, curve);
  }
  fft_inverse(spectrum, output, plan, fft_work);
}

void FftFilter::lowpass_in_place(float* pairs) { run_pair_kernel(pairs, pairs, true); }

void FftFilter::highpass_in_place(float* pairs) { run_pair_kernel(pairs, pairs, false); }

void FftFilter::lowpass_to_output(const float* pairs, float* output) { run_pair_kernel(pairs, output, true); }

void FftFilter::highpass_to_output(const float* pairs, float* output) { run_pair_kernel(pairs, output, false); }

void FftFilter::process(float* spectrum_scratch, float* input, float* first_output, float* second_output, int count,
                        int source_kind, int first_kind, int second_kind) {
  if (second_kind == no_output) {
    const bool taper = settings->derived.taper_on != 0;
    if (source_kind == low_band && first_kind == no_output) {
      lowpass_in_place(input);
      return;
    }
    if (source_kind == high_band && first_kind == no_output && !taper) {
      highpass_in_place(input);
      return;
    }
    if (source_kind == high_band && first_kind == low_band) {
      lowpass_to_output(input, first_output);
      subtract_in_place(input, first_output, 2 * size);
      return;
    }
    if (source_kind == none && first_kind == high_band && !taper) {
      highpass_to_output(input, first_output);
      return;
    }
    if (source_kind == none && first_kind == low_band) {
      lowpass_to_output(input, first_output);
      return;
    }
  }
  process_general(spectrum_scratch, input, first_output, second_output, count, source_kind, first_kind,
                  second_kind);
}

void FftFilter::process_general(float* spectrum_scratch, float* input, float* first_output, float* second_output,
                                int count, int source_kind, int first_kind, int second_kind) {
  const int n = size;
  const std::size_t spectrum_floats = 2 * static_cast<std::size_t>(n);  // bins 0 .. N/2 - 1, four floats each
  const int copy_floats = 2 * std::clamp(count, 0, n);
  const FftPlan* plan = plan_for_order(order);
  float* left = spectrum_left;
  float* right = spectrum_right;

  // 1. The input's packed spectrum into the scratch, and the two channel spectra
  //    in left and right.
  if (source_kind == spectrum_given || source_kind == spectrum_given_restore) {
    // A given spectrum has no Nyquist bin: N pairs hold bins 0 .. N/2 - 1 only.
    std::memcpy(spectrum_scratch, input, spectrum_floats * sizeof(float));
    std::fill(spectrum_scratch + spectrum_floats, spectrum_scratch + spectrum_floats + 4, 0.0f);
    unpack_bins(spectrum_scratch, left, right, half + 1);
    if (source_kind == spectrum_given_restore) {
      fft_inverse_in_place(left, plan, fft_work);
      fft_inverse_in_place(right, plan, fft_work);
      join_pairs(left, right, input, n);
      unpack_bins(spectrum_scratch, left, right, half + 1);
    }
  } else {
    split_pairs(input, left, right, n);
    fft_forward_in_place(left, plan, fft_work);
    fft_forward_in_place(right, plan, fft_work);
    pack_bins(left, right, spectrum_scratch, half + 1);
  }
  if (first_kind == spectrum_kept) std::memcpy(first_output, spectrum_scratch, spectrum_floats * sizeof(float));

  // 2. Spectrum only.
  if (first_kind == spectrum_kept && second_kind == no_output && source_kind == none) return;

  // 3. The low band F into the shared output. The gain is applied to the channel
  //    spectra, so the scratch keeps the unfiltered spectrum for the kept form.
  const GainCurve curve = make_curve(*settings, rate, n, n - frame_overlap);
  apply_lowpass<2, 2>(left, half, curve);
  apply_lowpass<2, 2>(right, half, curve);
  fft_inverse_in_place(left, plan, fft_work);
  fft_inverse_in_place(right, plan, fft_work);
  const float* low = shared_output;
  join_pairs(left, right, shared_output, n);

  // 4. Outputs by kind; the high band needs the input before step 5 changes it.
  auto write_output = [&](float* output, int kind) {
    if (output == nullptr) return;
    if (kind == low_band) {
      if (output != low) std::memcpy(output, low, static_cast<std::size_t>(copy_floats) * sizeof(float));
    } else if (kind == high_band) {
      subtract(output, input, low, copy_floats);
    }
  };
  write_output(first_output, first_kind);
  write_output(second_output, second_kind);

  // 5. The input by the source kind.
  if (source_kind == low_band) {
    if (input != low) std::memcpy(input, low, static_cast<std::size_t>(copy_floats) * sizeof(float));
  } else if (source_kind == high_band) {
    subtract_in_place(input, low, copy_floats);
  } else if (source_kind == spectrum_kept) {
    std::memcpy(input, spectrum_scratch, spectrum_floats * sizeof(float));
  }
}

void FftFilter::process(const BlockContext& context, StageIo& io) {
  prepare(context);
  if (lowpass_override_hz_ > 0.0f) {
    const float saved_hz = settings->lowpass_hz;
    settings->lowpass_hz = lowpass_override_hz_;
    lowpass_block(io.block, io.channels, io.channel_order);
    settings->lowpass_hz = saved_hz;
  } else {
    lowpass_block(io.block, io.channels, io.channel_order);
  }
}

}  // namespace orvalis
