// What a Clip stage in composite mode is built on in the stage tests: its work
// areas and FFT buffers, the masks, scratch pool and block context, and a
// multiplex encoder with only the stereo carrier (no pilot, no subcarriers),
// so that a test reads the composite from the two channels alone.
#pragma once

#include <cmath>
#include <numbers>

#include "core/aligned_memory.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/scratch_pool.h"
#include "core/window_masks.h"
#include "core/worker_pool.h"
#include "fm/mpx_encoder.h"
#include "records/clip_settings.h"
#include "stages/clipper/clip.h"
#include "stages/clipper/clip_channel.h"
#include "support/test_support.h"

namespace orvalis::test {

class CompositeClipperRig : public WithFftPlans {
 protected:
  // `rate`: the block rate; the encoder runs at four times it.
  explicit CompositeClipperRig(float rate) : encoder_(make_aligned_object<MpxEncoder>(nullptr)) {
    for (int c = 0; c < Clip::kChannels; ++c) {
      areas_[c] = make_aligned_array<float>(kWorkAreaFloats);
      fft_[c] = make_aligned_array<float>(FftPlanTable::largest_work_size() / 4 + 16);
      area_ptrs_[c] = areas_[c].get();
      fft_ptrs_[c] = fft_[c].get();
    }
    encoder_->rate = 4.0f * rate;
    for (int k = 0; k < 4 * ClipChannel::kMaxBlock; ++k) {
      const auto carrier =
          static_cast<float>(std::sin(2.0 * std::numbers::pi * 38000.0 * k / (4.0 * static_cast<double>(rate))));
      encoder_->stereo_carrier[k] = encoder_->stereo_carrier_faded[k] = carrier;
      encoder_->subcarrier_sum_windowed[k] = encoder_->subcarrier_sum_faded[k] = 0.0f;
    }
  }

  // A Clip in composite mode on the rig's areas and settings; multicore when
  // given a pool.
  AlignedObject<Clip> make_clip(WorkerPool* pool) {
    AlignedObject<Clip> clip = make_aligned_object<Clip>(area_ptrs_, fft_ptrs_, &settings_, pool);
    clip->configure(composite_inputs(pool != nullptr));
    return clip;
  }

  // The block inputs of composite mode with the rig's encoder.
  Clip::BlockInputs composite_inputs(bool multicore) {
    return {.multicore = multicore, .composite = true, .mpx_encoder = encoder_.get()};
  }

  ClipSettings settings_;
  AlignedArray<float> areas_[Clip::kChannels];
  AlignedArray<float> fft_[Clip::kChannels];
  float* area_ptrs_[Clip::kChannels];
  void* fft_ptrs_[Clip::kChannels];
  WindowMasks masks_;
  ScratchPool pool_;
  BlockContext context_{&masks_, &pool_};
  AlignedObject<MpxEncoder> encoder_;
  bool final_flag_ = false;
};

}  // namespace orvalis::test
