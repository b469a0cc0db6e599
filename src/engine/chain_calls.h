// How each row of the chain table runs its stage: the calls the rows carry
// (engine/chain_table.h). A call configures its stage from the block's
// snapshot and settings and runs it through the chain's one meeting point with
// the block (ProcessingChain::run), or does the chain's own work at that place
// (the input gain, the reference copy, the drive into the clipper).
//
// Every call runs inside ProcessingChain::process_group() or process_back(),
// on the thread of its group, with the group's buffers and scratch pool; none
// allocates, locks or does I/O.
#pragma once

namespace orvalis {

class ChainStage;
class FftFilter;
struct ChainRun;

struct ChainCalls {
  // Group 0: the input stages.
  static void declipper(ChainRun& run);
  static void highpass(ChainRun& run);
  static void convolver(ChainRun& run);
  static void fm_hiss(ChainRun& run);
  static void noise_gate(ChainRun& run);
  static void input_gain(ChainRun& run);
  static void phase_rotator(ChainRun& run);
  static void early_lowpass(ChainRun& run);

  // Group 1: the stereo stages and the AGC section.
  static void image_a(ChainRun& run);
  static void stereo_boost(ChainRun& run);
  static void image_b(ChainRun& run);
  static void channel_delay(ChainRun& run);
  static void nd(ChainRun& run);
  static void agc(ChainRun& run);
  static void phase_equalizer(ChainRun& run);
  static void reference_copy(ChainRun& run);
  static void agc_output(ChainRun& run);
  static void bass_agc(ChainRun& run);
  static void post_agc_compressor(ChainRun& run);
  static void equalizer(ChainRun& run);

  // Group 2: the multiband stages.
  static void multiband_compressor(ChainRun& run);
  static void mb3(ChainRun& run);
  static void output_lowpass(ChainRun& run);
  static void bass_boost(ChainRun& run);
  static void late_lowpass(ChainRun& run);

  // The last group: the output stages.
  static void bs412_apply(ChainRun& run);
  static void singleband(ChainRun& run);
  static void singleband2(ChainRun& run);
  static void short_window_clip(ChainRun& run);
  static void bass_protection(ChainRun& run);
  static void deferred_late_lowpass(ChainRun& run);
  static void late_rotator(ChainRun& run);
  static void curve(ChainRun& run);
  static void treble_limiter(ChainRun& run);
  static void lookahead_limiter(ChainRun& run);
  static void bs412_measure(ChainRun& run);
  static void clipper(ChainRun& run);
  static void hard_limit_lowpass(ChainRun& run);
  static void output_combiner(ChainRun& run);
  static void final_curve(ChainRun& run);

  // Every block of a row's group, whether or not the row runs.
  static void lend_rotator_early_buffers(ChainRun& run);
  static void prepare_early_lowpass(ChainRun& run);
  static void clear_reference_gain(ChainRun& run);
  static void prepare_output_lowpass(ChainRun& run);
  static void configure_curve_filters(ChainRun& run);
  static void prepare_hard_limit_lowpass(ChainRun& run);

  // The rows' terms of the reference gain.
  static float agc_gain(const ChainRun& run);
  static float agc_pre_stage_gain(const ChainRun& run);
  static float post_agc_compressor_gain(const ChainRun& run);
  static float equalizer_gain(const ChainRun& run);
  static float multiband_compressor_gain(const ChainRun& run);
  static float mb3_gain(const ChainRun& run);
  static float bass_boost_gain(const ChainRun& run);
  static float bs412_gain(const ChainRun& run);
  static float singleband_gain(const ChainRun& run);
  static float singleband2_gain(const ChainRun& run);
  static float bass_protection_gain(const ChainRun& run);

 private:
  // A stage configured with the block's inputs and run on the group's block.
  template <typename Stage>
  static void run_configured(ChainRun& run, Stage& stage, const typename Stage::BlockInputs& inputs);
  static void run_stage(ChainRun& run, ChainStage& stage);
  static void run_monitored(ChainRun& run, ChainStage& stage, bool difference, float difference_gain = 1.0f);
  static void configure_late_lowpass(const ChainRun& run, FftFilter& filter);
  static void lowpass_reference_copy(ChainRun& run, FftFilter& filter);
};

}  // namespace orvalis
