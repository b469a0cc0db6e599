// Adapters that let the stream ends of the engine (the FM multiplex encoder and
// the output paths) run under the stage tests' block driver, which frames a
// signal into windowed overlapping blocks, hands each to a chain stage in place
// and overlap-adds what comes back through the cross-fade table.
//
// - MultiplexStage: the encoder makes one block of carriers (pilot, stereo
//   subcarrier, RDS) from silent SCA input; the block's two channels become the
//   multiplex of that programme, in both channels: (L + R) / 2, (L - R) / 2 on
//   the stereo subcarrier, and the encoder's subcarrier sum. The encoder's
//   arrays are framed like the block (their first V samples repeat the previous
//   block's last V), so the driver joins the blocks into one continuous multiplex.
// - PathStreamStage: an output path joins the blocks itself and gives N - V new
//   samples of a continuous stream per block (at `composite_factor` times the
//   rate: every factor-th sample is kept). The adapter keeps the last N samples
//   of that stream and hands them back framed by the block window, so the driver
//   rebuilds the path's stream, V samples later (delay()).
//
// Both allocate only in their constructors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/chain_stage.h"
#include "core/window_masks.h"
#include "fm/mpx_encoder.h"
#include "fm/rds_encoder.h"
#include "output/output_path.h"

namespace orvalis::test {

// RDS clock-time groups from a fixed moment, so that runs repeat.
inline std::time_t adapter_fixed_time() { return 1700000000; }

class MultiplexStage final : public ChainStage {
 public:
  // `fft_work`: largest_work_size() bytes; `rate_hz`: the composite rate.
  MultiplexStage(void* fft_work, float rate_hz)
      : encoder_(make_aligned_object<MpxEncoder>(fft_work)),
        rds_(adapter_fixed_time),
        sca_(make_aligned_array<float>(MpxEncoder::kArrayLength)) {
    rds_.set_sample_rate(rate_hz);
    rds_.set_stereo(true);
    rds_.rds_active = true;
    encoder_->stereo_on = 1;
    encoder_->rds_on = 1;
  }

  MpxEncoder& encoder() { return *encoder_; }

  // The encoder's own reset() keeps the carriers running: they follow the RDS
  // clock, whose phase does not restart.
  void reset() override {
    ChainStage::reset();
    encoder_->reset();
  }

  void process(const BlockContext& context, StageIo& io) override {
    MpxEncoder& mpx = *encoder_;
    mpx.configure({&rds_});
    StageIo sca_io{sca_.get(), 1, 0, nullptr, nullptr, nullptr, nullptr};
    mpx.process(context, sca_io);
    float* left = io.block;
    float* right = io.block + io.stride;
    for (int k = 0; k < context.block_length; ++k) {
      const float sum = 0.5f * (left[k] + right[k]);
      const float difference = 0.5f * (left[k] - right[k]);
      left[k] = right[k] = sum + difference * mpx.stereo_carrier[k] + mpx.subcarrier_sum_windowed[k];
    }
  }

 private:
  AlignedObject<MpxEncoder> encoder_;
  RdsEncoder rds_;
  AlignedArray<float> sca_;  // silent subcarrier input
};

class PathStreamStage final : public ChainStage {
 public:
  // `path`: the output path under test, with its channel count set.
  // `composite_factor`: 1, 2 or 4; `inputs`: the path's per-block options.
  PathStreamStage(OutputPath* path, int composite_factor, const OutputPath::BlockInputs& inputs)
      : path_(path),
        factor_(composite_factor),
        inputs_(inputs),
        stream_(make_aligned_array<float>(2 * static_cast<std::size_t>(kPlanarStride))) {}

  // The samples by which the rebuilt stream follows the input: the overlap.
  static int delay(const BlockContext& context) { return context.overlap; }

  void reset() override {
    ChainStage::reset();
    path_->reset();
    std::fill(stream_.get(), stream_.get() + 2 * kPlanarStride, 0.0f);
  }

  void process(const BlockContext& context, StageIo& io) override {
    const int n = context.block_length;
    const int fresh = n - context.overlap;
    path_->composite_factor = factor_;
    path_->gain_riding = inputs_.gain_envelope != nullptr ? 1 : 0;
    path_->configure(inputs_);
    path_->process(context, io);
    const float* window = context.window_masks->block_window;
    for (int c = 0; c < 2; ++c) {
      float* kept = stream_.get() + static_cast<std::size_t>(c) * kPlanarStride;
      std::copy(kept + fresh, kept + n, kept);
      const float* result = path_->result_channel(c);
      for (int k = 0; k < fresh; ++k) kept[n - fresh + k] = result[k * factor_];
      float* block = io.block + static_cast<std::size_t>(c) * io.stride;
      for (int k = 0; k < n; ++k) block[k] = kept[k] * window[k];
    }
  }

 private:
  OutputPath* path_;
  int factor_;
  OutputPath::BlockInputs inputs_;
  AlignedArray<float> stream_;  // the path's last N stream samples per channel
};

}  // namespace orvalis::test
