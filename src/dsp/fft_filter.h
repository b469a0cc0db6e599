// The shared phase-linear FFT filter.
//
// A low-pass whose gain is 1 up to the ramp start, falls linearly to 0 at the
// cut-off and is 0 above it, optionally combined with a taper that attenuates the
// lowest bins. Its complement (input minus low-pass) is the matching high-pass, so
// one filter also splits a signal into two bands that add up to the input.
//
// Three forms:
//  - block forms on interleaved pairs (process) and on the chain's planar block
//    (lowpass_block): each call filters one whole block with one FFT and keeps no
//    signal state;
//  - the streaming form (push_block, run by BlockStage's frame machinery through
//    feed_pairs): overlapping frames, with the tails carried between frames in the
//    history buffers of the order given at construction.
//
// Gains are applied by direct loops from the settings record, so changing a cut-off
// between calls costs nothing. Bin k of N points is at k * rate / N Hz.
//
// Real-time contract: the constructor allocates every buffer (64-byte aligned);
// reset() and the processing calls allocate nothing, lock nothing and do no I/O.
// The work area and FFT work buffer given at construction are used only inside a
// call, by the thread that owns the filter. The owner writes `rate` and calls
// set_order() before use; sizes are the caller's duty (N pairs in every pair
// buffer, N + 2 floats per planar channel, 2N + 8 floats of spectrum scratch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/aligned_memory.h"
#include "core/chain_stage.h"
#include "records/fft_filter_settings.h"

namespace orvalis {

class FftFilter : public ChainStage {
 public:
  // Signal kinds of process(): what a buffer holds before the call (source) and
  // what the call leaves in it. The numeric codes are part of the interface.
  enum FilterSignal : int {
    none = 0,                    // samples, left unchanged
    no_output = 1,               // no buffer; the fast forms need this as the second output
    low_band = 2,                // the filtered signal F
    high_band = 3,               // input - F
    spectrum_given = 4,          // source only: the input holds a packed spectrum
    spectrum_given_restore = 5,  // as 4, and the input is turned back into samples
    spectrum_kept = 7,           // source: leave the input's packed spectrum in it;
                                 // first output: receive that spectrum
  };

  static constexpr int kSpectrumStoreFloats = 16392;

  // history_order n > 0: buffers for streaming frames of up to 2^max(n, 11) points;
  // n < 0: only packed_spectrum (4 * 2^|n| floats), a table for the owner; n == 0:
  // none. `settings` may be null: the filter then owns a record with the defaults.
  FftFilter(float* work_area, void* fft_work_buffer, int history_order, float* shared_output_buffer,
            FftFilterSettings* settings_record, bool with_spectrum_store);
  ~FftFilter() override;

  // Restarts the streaming form: frame shift and offset, frame positions, and
  // clears the history buffers, so that the next run repeats a fresh filter's.
  void reset() override;
  // reset() for buffers in the given state: `fresh` skips clearing the history
  // (only for a filter that has not run since construction).
  void reset_state(BufferState buffers);

  // The chain's entry: see core/chain_stage.h.
  struct BlockInputs {
    // Low-pass cut-off for this block instead of the record's (the record is
    // left as it was); 0: the record's.
    float lowpass_override_hz = 0.0f;
  };
  void configure(const BlockInputs& inputs) { lowpass_override_hz_ = inputs.lowpass_override_hz; }
  // Low-passes the planar block, channel by channel (lowpass_block()).
  void process(const BlockContext& context, StageIo& io) override;
  // The frame operation of BlockStage's frame machinery: push_block().
  void feed_pairs() override;

  // Filters N interleaved pairs; the kinds are FilterSignal codes. With
  // second_kind == no_output these (source, first) pairs take a fast form, one
  // double-length FFT over both channels writing N pairs:
  //   (low_band, no_output)   low-pass the input in place
  //   (high_band, no_output)  high-pass the input in place (only without taper)
  //   (high_band, low_band)   first := low band, input := input - first
  //   (none, high_band)       first := high band (only without taper)
  //   (none, low_band)        first := low band
  // Everything else takes the general form through the packed two-channel
  // spectrum in spectrum_scratch, copying `count` pairs into the outputs and the
  // input; the low band F also lands in the shared output buffer, and the scratch
  // keeps the input's unfiltered spectrum (bins 0 .. N/2; bin N/2 is 0 for a given
  // spectrum). The fast low-pass zeroes the Nyquist bin; the general form keeps it
  // in F (so its high band has none).
  void process(float* spectrum_scratch, float* input, float* first_output, float* second_output, int count,
               int source_kind, int first_kind, int second_kind);

  // Low-passes `channels` planar channels (stride kPlanarStride) in place, taper
  // included, Nyquist bin untouched. Channels run in the order the byte gives
  // (0 ascending, 1 descending); the byte is inverted afterwards.
  void lowpass_block(float* planar, int channels, std::uint8_t* channel_order);

  // Applies the low-pass gain (taper included) to bins 0 .. N/2 - 1 of a packed
  // two-channel spectrum; bin N/2 keeps its value. When the ramp starts at or
  // below bin 0, the stored channel means are scaled by the gain at bin 0.
  void filter_spectrum(float* packed);

  // One streaming frame: push_interleaved_frame, filter_spectrum,
  // inverse_overlap_add. Does nothing without history buffers.
  void push_block();

  // Kernels of the fast forms: the N pairs as one real signal of 2N points.
  void lowpass_in_place(float* pairs);
  void highpass_in_place(float* pairs);
  void lowpass_to_output(const float* pairs, float* output);
  void highpass_to_output(const float* pairs, float* output);

  // History buffers (null when absent).
  float* packed_spectrum = nullptr;  // streaming: the frame's spectrum; negative order: the owner's table
  float* carried_tail = nullptr;     // the input tail carried into the next frame
  float* overlap_tail = nullptr;     // the output tail overlap-added to the next frame
  std::int32_t frame_shift = 0;      // decimation shift of the streaming form; always 0
  std::int32_t frame_offset = 0;
  // kSpectrumStoreFloats floats when requested, else null: room for one packed
  // spectrum of up to 8,192 points for the owner. process() does not need it (the
  // kept spectrum waits in the scratch), so a filter built without one is safe too.
  float* spectrum_store = nullptr;
  float* shared_output = nullptr;    // receives F in the general form of process()
  FftFilterSettings* settings = nullptr;
  std::uint8_t owns_settings = 0;

 private:
  float lowpass_override_hz_ = 0.0f;
  // Forward transform of the pairs (2N points) into the work area, gains by bin,
  // inverse into `output`.
  void run_pair_kernel(const float* pairs, float* output, bool lowpass);
  void process_general(float* spectrum_scratch, float* input, float* first_output, float* second_output,
                       int count, int source_kind, int first_kind, int second_kind);

  AlignedArray<float> history_storage_;
  std::size_t streaming_floats_ = 0;  // floats of history_storage_ that reset() clears (0 without streaming)
  AlignedArray<float> spectrum_store_storage_;
  std::unique_ptr<FftFilterSettings> owned_settings_;
};

}  // namespace orvalis
