// The engine's working geometry and derived values: block order and overlap,
// decimation of high input rates, the output factor, the audio share of the
// composite signal, the engine delay and the stage flags.
//
// reconfigure_settings() runs every step of the engine's reconfiguration that
// computes a value or rewrites a settings record; it touches no processing
// object. The engine then pushes the result into its objects (framer, window
// masks, encoders, output paths, filters). Runs on the block thread between
// blocks; nothing here allocates.
#pragma once

#include <cstdint>

#include "records/engine_settings.h"
#include "engine/stage_flags.h"

namespace orvalis {

// Block orders the engine runs at; `GlobLate` outside is held to the nearer end.
constexpr std::int32_t kMinBlockOrder = 9;
constexpr std::int32_t kMaxBlockOrder = 12;

struct Reconfiguration {
  // Block geometry.
  std::int32_t active_block_order = 0;  // block order in use (`GlobLate` held to 9..12)
  // The `GlobLate` of the last run, once reported to the assertion log when it
  // was outside 9..12: the periodic checks report a stray value once, not each time.
  std::int32_t reported_block_order = kMaxBlockOrder;
  std::uint8_t small_block = 0;         // active_block_order below 12
  std::int32_t block_length = 0;        // samples per channel, 2^order
  std::int32_t overlap = 0;             // samples shared by consecutive blocks, a multiple of 8
  std::int32_t hop = 0;                 // new samples per block: block_length - overlap

  // Values of the last geometry change (quality, order, channel count), the
  // small_block value of the last MPX block-order decision, and the decimation
  // factor and hop of the last output-ring reset. -1 until the first run.
  float previous_quality = -1.0f;
  std::int32_t previous_block_order = -1;
  std::int32_t previous_channel_count = -1;
  std::int32_t stored_small_block = -1;
  std::int32_t stored_decimation_factor = -1;
  std::int32_t stored_hop = -1;

  // Rates.
  std::int32_t decimation_factor = 1;  // input rate / internal rate: 1, 2 or 4
  float internal_rate_hz = 0.0f;       // the rate the chain runs at
  std::int32_t output_factor = 1;      // internal rate -> output rate; equals decimation_factor
  std::int32_t count_increment = 1;    // output_factor / decimation_factor
  float mpx_rate_hz = 0.0f;            // composite (MPX) rate: the input rate
  float reciprocal_rate_s = 0.0f;      // 1 / input rate, seconds per sample
  float reciprocal_mpx_rate_s = 0.0f;  // 1 / mpx_rate_hz, seconds per sample

  // Composite signal.
  float audio_share = 1.0f;             // share of the composite amplitude left for the audio
  float reciprocal_audio_share = 1.0f;  // 1 / audio_share
  std::uint8_t composite_output_on = 0;  // `FmEnab`
  std::uint8_t composite_factor4 = 0;    // composite output at four times the internal rate
  std::uint8_t rds_possible = 0;         // RDS encoding with an MPX rate of at least 120 kHz
  std::uint8_t composite_overdrive = 0;  // FM overdrive above 1.01 on a 4x composite with pilot or RDS
  // The composite clipper runs in every block of this configuration: a 4x
  // composite with the clipper selected. Decided here once; each block carries it.
  std::uint8_t composite_clipper = 0;
  // Whether the composite clipper ran in the last block, set by the engine's
  // blocks: the next run's clip levels and BS412 levels depend on it. Cleared
  // when the MPX block order is renewed without the clipper.
  std::uint8_t composite_clipper_ran = 0;
  std::int32_t mpx_oversampling_code = 1;  // 8 with MPX oversampling, else 1

  std::int32_t output_delay = 2;  // interleaved samples by which the engine returns each sample late
  std::uint8_t hard_limit = 0;    // hard limiting of the output (`HaEnab`; always in engine mode 2)
  std::uint8_t multicore_active = 0;
  std::uint8_t reconfigure_needed = 1;  // set at construction and by the engine; cleared by every run

  StageFlags flags;
};

// What the engine must push into its objects after reconfigure_settings().
struct ReconfigurationResult {
  // Quality, order or channel count changed: clear the chain's band state
  // (`ProcessingChain::clear_band_state`) and restart the block counter at 0.
  bool geometry_changed = false;
  // Give the MPX encoder the active block order (`MpxEncoder::set_block_order`).
  bool set_mpx_block_order = false;
  // Return the output ring's read and write indices to 0.
  bool reset_output_ring = false;
  // Low-pass frequency, Hz, for both engine FFT filters (`engine_fft_filter_a/b`).
  float engine_filter_lowpass_hz = 0.0f;
};

// Runs the value steps of the reconfiguration for the input rate `input_rate_hz`
// (the rate the front end passes with every sample): geometry-change detection,
// stage flags (with the BS412 levels), rates and decimation, the SCA filter
// records, the multiband compressor's low-pass and stereo-boost switches, block
// geometry, the MPX block-order decision, the output filter records, the stereo
// image records, the audio share, the delay and the composite flags. Clears
// `state.composite_clipper_ran` when the MPX block order is renewed without the
// composite clipper. A rate of 0 or less keeps the reciprocal rates and gives
// decimation factor 1.
ReconfigurationResult reconfigure_settings(EngineSettings& settings, Reconfiguration& state, float input_rate_hz);

}  // namespace orvalis
