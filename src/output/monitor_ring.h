// A long ring of 16-bit samples that keeps recent signal for waveform and level
// displays, read some time after it was written.
//
// Values are stored at half scale: y = 0.5 * x, limited to [-32768, 32767] and
// truncated toward zero. A ring with `interleave` of 2 or more is written through
// a 4-times band-limited interpolator (write_interpolated), so it holds four values
// per input sample at a further 1/4 scale; recent_peak undoes both scalings.
//
// Real-time contract: everything is allocated by the constructor; write,
// write_interpolated, recent_peak and update_read_index neither allocate, lock nor
// do I/O. One thread writes a ring and calls update_read_index() for it (the
// engine's block thread or its output group); displays on other threads read
// only the published fields. The plans of kFrameOrder and
// kInterpolatedOrder must be made before the first interpolated write.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"

namespace orvalis {

class MonitorRing : public BlockStage {
 public:
  // Interpolator geometry: frames of 256 input values advancing by 224 (the last
  // 32 start the next frame), raised to 1,024 values, of which 896 are new.
  static constexpr int kFrameLength = 256;
  static constexpr int kFrameAdvance = 224;
  static constexpr int kTaperLength = 32;
  static constexpr int kInterpolatedLength = 1024;
  static constexpr int kInterpolatedOverlap = 128;
  static constexpr int kPeakReads = 2048;
  // Transform orders of the interpolator: 256-point frames, 1,024-point results.
  static constexpr int kFrameOrder = 8;
  static constexpr int kInterpolatedOrder = 10;

  // capacity_samples ring entries (multiple of interleave_count); interleave 1 for a
  // plain ring, 4 for a ring of four values per sample (interpolated writes).
  MonitorRing(std::int32_t capacity_samples, std::int32_t interleave_count);

  // Stores `rate_hz` (the rate of the signal written) and step_rate = rate * interleave.
  void set_rate(float rate_hz);

  // One sample at half scale as a 16-bit entry, held to the 16-bit range (a
  // NaN stores 0).
  void store(float x);
  void write(const float* x, int n);
  // Falls back to write() when interleave is below 2.
  void write_interpolated(const float* x, int n);
  // Peak of the last 2,048 input samples (before the display delay), in 16-bit
  // scale; `length` is accepted for the callers' convention (always 2,048). With
  // rate_ratio r the display delay counts in units of 2,048 samples / r.
  float recent_peak(int length, float rate_ratio) const;
  // read_index := write_index - round(step_rate * delay_seconds) (+ 4 * interleave_slot), wrapped;
  // then publishes the write index and the rate for the displays.
  void update_read_index();
  // After the writes rested: the interpolator forgets the frame it was filling
  // and the tail it would crossfade with, so that the next values start as
  // the first ones did, faded in from silence. The ring's contents and
  // positions stay. Nothing for a plain ring.
  void restart_interpolator();

  std::int32_t capacity = 0;
  std::int16_t* samples = nullptr;     // capacity entries
  std::int32_t write_index = 0;
  std::int32_t read_index = 0;         // read base of the displays
  std::int32_t wrap_count = 0;         // times write_index returned to 0
  float step_rate = 0.0f;              // ring entries per second
  float delay_seconds = 0.0f;          // how far the reader trails the writer
  std::int32_t interleave = 1;         // ring entries per input sample
  std::int32_t interleave_slot = 0;
  // What a display on another thread reads: write_index and step_rate as of
  // the last update_read_index(), stored atomically (records/shared_field.h).
  std::int32_t published_write_index = 0;
  float published_step_rate = 0.0f;
  // Consecutive input values inside (-32769, 32768), counted by interpolated writes;
  // recent_peak limits its result only when its window lies inside this run.
  std::int32_t valid_run = 0;

  // fade_window: 32-entry sine fade-in at the start, mirrored fade-out at the end,
  // 0 between; its ends are the interpolator's entry and exit tapers.
  float fade_window[kFrameLength] = {};
  // Equal-power crossfade: crossfade_in^2 + crossfade_out^2 = 1.
  float crossfade_in[kInterpolatedOverlap] = {};
  float crossfade_out[kInterpolatedOverlap] = {};

 private:
  void run_interpolator_frame();

  AlignedArray<std::int16_t> sample_storage_;
  // Interpolator state, present only when interleave >= 2: two input frames and two
  // interpolated frames, used alternately so the previous frame's tail survives,
  // and the inverse transform's work copy.
  AlignedArray<float> interpolator_storage_;
  float* frames_[2] = {nullptr, nullptr};
  float* interpolated_[2] = {nullptr, nullptr};
  float* fft_work_ = nullptr;
  int active_ = 0;
  int fill_ = 0;
};

}  // namespace orvalis
