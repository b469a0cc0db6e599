// Joins the processing chain's overlapping blocks back into one continuous
// output stream, rides the output combiner's limiting gains and, when the output
// rate is a multiple of the internal rate, raises the stream to that rate. On the
// main path with FM processing on it then builds the multiplex: the audio scaled
// to its share of the modulation, composed with the MpxEncoder's carriers.
//
// Framing: every block of N samples arrives weighted by the block window F (the
// input framer's analysis window) and repeats the last V samples of the previous
// block. The path turns both copies of the overlap into the cross-fade shape W
// (through `crossfade_2` = W / F), whose rise and fall add up to exactly 1, so
// positions 0 .. N - V - 1 of each result hold the next N - V samples of the
// unwindowed stream. The owner copies (N - V) * composite_factor samples per
// channel from position 0 of result_channel(); the remaining positions are a
// tail that makes the block nearly periodic for the rate-raising transform:
// the continuation of this block up to N - E (E ~ V/2) and, behind it, the E
// samples that preceded position 0.
//
// The main path (the one given the engine's tone settings) also carries the
// test tone (test_tone.h) and the test-signal stage (test_signal_stage.h). Both
// work only in the path's extra mode, which nothing in this program switches
// on: a tone replaces the programme at the output rate before the multiplex is
// composed; the test-signal stage then writes its band-weighted copy of the
// output into spectral_block, which otherwise stays zero.
//
// Real-time contract: all buffers are allocated by the constructor (64-byte
// aligned); process() neither allocates, locks nor does I/O. One thread (the block
// thread) uses a path at a time. The plans of its orders must be made before the
// first block with a composite factor above 1.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "core/block_stage.h"
#include "core/chain_stage.h"
#include "output/test_tone.h"

namespace orvalis {

struct BlockContext;
class MpxEncoder;
class TestSignalStage;
struct ToneSettings;

class OutputPath : public ChainStage {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr int kBlockStride = kPlanarStride;  // floats per channel of prev/cur blocks
  static constexpr int kOutputStride = 16512;         // floats per channel of the output blocks
  static constexpr int kMaxCompositeFactor = 4;

  // tone_settings: the engine's record for the main path, null for the others
  // (which never play a tone and have no test-signal stage).
  explicit OutputPath(const ToneSettings* tone_settings);
  ~OutputPath() override;

  // Clears the riding gains, composite_factor := 1, block_counter and primed := 0,
  // tone_attenuation := -1.
  void reset() override;

  // One block. `input`: the chain's planar block (kPlanarStride floats per channel,
  // channel_count channels). `gain_envelope`: the output combiner's per-sample gains
  // in the same layout, read only while gain_riding is set (null: no combiner, G = 1).
  // `spectrum_work`: at least composite_factor * N + 2 floats of FFT work space (the
  // engine lends its decimation filter's spectrum buffer); at a factor of 1 only
  // the extra mode's spectral copy uses it.
  // `composite`, `composite_clipper`, `mpx`, `composite_level`: the multiplex
  // options of the main path; the other paths pass false, false, null and 1.0.
  // `extra_mode`: the main path's test tones and spectral copy may work (0 on
  // the other paths, and in this program).
  //
  // Before each call the owner stores composite_factor (1, 2 or 4), gain_riding
  // and, on the main path, tone_attenuation; the reconfiguration stores
  // channel_count and clears block_counter and primed when the geometry changes.
  void process(const BlockContext& context, const float* input, const float* gain_envelope,
               float* spectrum_work, bool composite, bool composite_clipper, MpxEncoder* mpx,
               float composite_level, std::uint8_t extra_mode);

  // The chain's entry (see core/chain_stage.h): process() above with io.block
  // as the input and the per-block options given by configure(). The channel
  // count is channel_count, which the reconfiguration stores.
  struct BlockInputs {
    const float* gain_envelope = nullptr;
    float* spectrum_work = nullptr;
    bool composite = false;
    bool composite_clipper = false;
    MpxEncoder* mpx = nullptr;
    float composite_level = 1.0f;
    std::uint8_t extra_mode = 0;
  };
  void configure(const BlockInputs& inputs) { inputs_ = inputs; }
  void process(const BlockContext& context, StageIo& io) override;

  // The block's output at the output rate: oversampled_block when composite_factor
  // is above 1, else out_block (kOutputStride floats per channel).
  const float* result_channel(int channel) const;

  // Factor s applied to the combiner's gains while the composite clipper shapes the
  // multiplex: a margin that grows as blocks get shorter, tightened further for
  // single-sideband stereo (cubed) and for its Hilbert form (times 0.99).
  static float riding_margin(int block_order, bool ssb_on, bool hilbert_ssb);

  float* prev_block = nullptr;         // previous block's samples, kBlockStride per channel
  float* cur_block = nullptr;          // current block, overlap head re-windowed
  float* out_block = nullptr;          // output at the internal rate, kOutputStride per channel
  float* oversampled_block = nullptr;  // output at composite_factor times the rate
  float* spectral_block = nullptr;     // the test-signal stage's copy; 0 outside the extra mode
  std::int32_t composite_factor = 1;
  std::int32_t channel_count = 2;
  std::uint8_t gain_riding = 0;        // 1 when the combiner ran for this block
  float gain_state[kMaxChannels] = {};  // riding gain per channel, carried between blocks
  float tone_attenuation = -1.0f;      // the tone's level is 32767 * (1 - tone_attenuation)
  std::int32_t last_overlap = 1024;    // V of the last block
  std::uint8_t primed = 0;             // set after the first processed block
  std::int32_t block_counter = 0;      // blocks since the last reset or geometry change
  const ToneSettings* tone_settings = nullptr;
  TestTone tone;  // runs on the main path only

 private:
  void take_block(const float* input, const float* w, int n, int v);
  void build_output(int channel, const float* w, const float* u, const float* envelope, int n, int v, int e,
                    float gain_step, float margin);
  void raise_rate(float* spectrum_work, int n, int v, int e);

  // The test-signal stage of one block; clears spectral_block after the last copy.
  void run_test_signals(float rate_hz, float* spectrum_work, std::uint8_t extra_mode, int n, int v);

  BlockInputs inputs_;
  AlignedArray<float> storage_;
  AlignedObject<TestSignalStage> test_signals_;  // main path only
  bool spectral_written_ = false;  // spectral_block holds a copy
};

}  // namespace orvalis
