// Base of every object that processes audio in blocks.
//
// It gives its subclasses three things:
//  1. six virtual operations (destruction, reset, change of order and three hooks) so that owners
//     can hold stages through the base;
//  2. the FFT geometry of one order (N = 2^order and the sizes derived from it),
//     kept current by set_order() whenever the engine's block order changes;
//  3. the frame machinery that turns interleaved stereo samples into overlapping,
//     mean-free, cross-faded frames, transforms them and overlap-adds the
//     processed result into an output ring (push_interleaved_frame,
//     inverse_overlap_add and the shared fields below).
//
// Real-time contract: after construction and set_order() nothing here allocates,
// locks or does I/O. A stage and its work area are used by one thread at a time.
//
// The fields are public on purpose: the building blocks inside a stage (filters,
// limiters) are driven by their owning stage, which writes their rates and frame
// positions directly. Chain stages follow the block context themselves (see
// core/chain_stage.h).
#pragma once

#include <cstdint>

namespace orvalis {

class ScratchPool;

// Raised by every BlockStage constructor; the spectral overshoot limiter's frame
// driver tests and clears it when it rebuilds its shared tables.
extern bool stage_tables_stale;

// Layout of a work area handed to attach_buffers(): interleaved frame pairs first,
// then the two planar spectrum halves.
inline constexpr int kWorkAreaFloats = 263200;
inline constexpr int kWorkAreaFrameFloats = 132096;
inline constexpr int kWorkAreaSpectrumLeft = 132096;
inline constexpr int kWorkAreaSpectrumRight = 197648;
inline constexpr int kWorkAreaHalfFloats = 65552;

// Planar block buffers: up to 8 channels, channel c at c * kPlanarStride floats.
inline constexpr int kPlanarStride = 4128;
inline constexpr int kMaxPlanarChannels = 8;

class BlockStage {
 public:
  BlockStage();
  virtual ~BlockStage() = default;
  BlockStage(const BlockStage&) = delete;
  BlockStage& operator=(const BlockStage&) = delete;

  // Clears frames_running; subclasses reset their own state.
  virtual void reset();
  // Spectral hook of the bass protection's per-pass blocks; empty in the base.
  virtual void process_spectral_block(ScratchPool* pool, float* spectrum_work, float* block, float* output,
                                      const float* reference, int block_length, int unused, int output_mode,
                                      int reference_flag);
  // Per-frame hook of the spectral overshoot limiter; empty in the base.
  virtual void process_frame(ScratchPool* pool, float* scratch, float* frame, float* output,
                             const float* reference_frame);
  // Called by the frame driver when feed_size floats are pending. The base copies
  // the first feed_size floats of `input` into `ring` at ring_write (wrapping at
  // ring_capacity); framing subclasses transform and overlap-add instead.
  virtual void feed_pairs();

  // frame := work_area, spectrum_left := work_area + 132,096 floats,
  // spectrum_right := work_area + 197,648 floats; fft_work := the work buffer.
  void attach_buffers(float* work_area, void* fft_work_buffer);
  // order, size, size_mask, half, half_mask, then set_geometry(overlap_shift, short_history).
  void set_order(int new_order);
  // A change of block order: set_order() plus whatever a stage sizes from the
  // order (band tables, channel state, inner stages). Stages extend this one,
  // never set_order(), so the base's geometry is reached the same way through
  // any pointer.
  virtual void change_order(int new_order) { set_order(new_order); }
  // Frame overlap (N/2) >> shift and the sizes derived from it; restarts the frame
  // positions; rebuilds the fade window when frame_tail is set.
  void set_geometry(int shift, bool short_flag);
  // As set_geometry without short history and without touching the fade window.
  void set_frame_geometry(int shift);
  // The orders the frame machinery transforms at (bit k: order k): frames of N
  // points, so the bit of the current order; 0 before the first set_order().
  // Owners report it so that the engine plans what their frames will need.
  std::uint32_t frame_fft_orders() const {
    return order >= 1 && order < 32 ? std::uint32_t{1} << order : 0u;
  }

  // Builds one frame of N pairs from the saved tail (frame_overlap pairs) and the
  // pending input (N - frame_overlap pairs), removes its mean, and writes its packed
  // two-channel spectrum (2N + 8 floats) into `spectrum`. `shift` is always 0.
  void push_interleaved_frame(float* tail, float* spectrum, int shift);
  // Inverse of a (processed) packed spectrum, edge ramps, mean restore, overlap-add
  // with out_tail into `ring`; keeps the frame's faded end in out_tail.
  void inverse_overlap_add(const float* spectrum, float* out_tail, int unused, int shift);

  // Frame driving for one input float, as every framing owner does it: stores the
  // float in `input`; when feed_size floats are pending, clears the buffers the
  // first time and runs feed_pairs(); returns the next float of `ring` (through
  // push_interleaved_frame and inverse_overlap_add the stream comes back 2N
  // floats late). With `start_up_pass_through` the first fill is copied straight
  // into the ring instead of being framed.
  float drive_frame_sample(float value, bool start_up_pass_through);

  std::int32_t history = 0;        // floats an owner re-reads before the block: 2N, or 2N - 64 with short history
  float rate = 0.0f;               // the stage's sample rate, Hz
  std::int32_t overlap_shift = 0;  // frame overlap is (N/2) >> overlap_shift; owners write it
  std::int32_t middle = 0;         // 2N - 4 * frame_overlap
  std::int32_t feed_size = 0;      // floats of pending input that make one frame: 2 * (N - frame_overlap)
  std::int32_t pending = 0;        // floats collected in `input` since the last frame
  float mean_left = 0.0f;          // channel means removed from the current frame
  float mean_right = 0.0f;
  std::uint8_t buffers_cleared = 0;
  std::uint8_t long_fades = 0;     // longer fade shapes
  std::int32_t order = 0;          // FFT order; N = 2^order
  void* fft_work = nullptr;
  float* spectrum_left = nullptr;
  float* spectrum_right = nullptr;
  float* frame = nullptr;
  std::int32_t size = 0;           // N
  std::int32_t frame_overlap = 0;
  std::int32_t size_mask = 0;      // N - 1
  std::int32_t half = 0;           // N / 2
  std::int32_t half_mask = 0;      // N / 2 - 1
  std::int32_t ring_capacity = 0;  // feed_size + 2, or feed_size with short history
  std::uint8_t frames_running = 0;
  float* input = nullptr;          // >= 2N floats, owned by a framing subclass
  float* ring = nullptr;           // >= 2N floats
  float* spare = nullptr;          // >= 4N floats
  float* fade = nullptr;           // frame_overlap floats
  std::int32_t ring_write = 0;
  std::int32_t ring_read = 0;
  std::int32_t ring_step = 0;      // 0 until the first frame, then 1
  std::int32_t frame_counter = 0;  // cleared with the frame positions
  std::int32_t frame_phase = 0;    // cleared with the frame positions
  float* frame_tail = nullptr;     // a framing subclass's tail buffer; enables the fade window
  std::uint8_t short_history = 0;
};

// planar channels 0 and 1 (stride kPlanarStride) to `count` interleaved pairs and
// back; count is a multiple of 4 and at most kPlanarStride.
void interleave_block(const float* planar, float* pairs, int channels, int count);
void deinterleave_block(const float* pairs, float* planar, int channels, int count);

}  // namespace orvalis
