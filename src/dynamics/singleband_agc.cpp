#include "dynamics/singleband_agc.h"

#include <cmath>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "dynamics/agc_stage.h"

namespace orvalis {

namespace {

const SinglebandAgcSettings kDefaultSinglebandAgcSettings{};

// The target RMS level (16-bit sample units) is read as the settings hold
// keeps it within its control's 0 to 100000: below 0 the core's target
// turned negative and the programme ran near full scale.

}  // namespace

SinglebandAgc::SinglebandAgc(float* work_area, void* fft_work_buffer, const SinglebandAgcSettings* settings_record)
    : settings(settings_record) {
  report_assertion(settings_record != nullptr, "SinglebandAgc: settings record given");
  if (settings == nullptr) settings = &kDefaultSinglebandAgcSettings;
  core = make_aligned_object<AgcCore>(work_area, fft_work_buffer);
  reset();
}

void SinglebandAgc::reset() {
  core->reset();
  core->gate_level = 0.0f;
  core->channel_separation = 1.0f;
  core->soft_target = false;
  core->gain_in_hundredths = true;
}

void SinglebandAgc::process(const BlockContext& context, StageIo& io) {
  float* pairs = *io.pairs;
  process(context, pairs, pairs, pairs, context.block_length);
  *io.channel_order = 0;
}

void SinglebandAgc::process(const BlockContext& context, const float* detector, const float* source,
                            float* destination, int count) {
  core->up_speed = settings->SiAgUpSp;
  core->down_speed = settings->SiAgDnSp;
  core->target_level[0] = core->target_level[1] = truncate_level(settings->SiAgMaxV);
  core->peak_ratio[0] = core->peak_ratio[1] = settings->SiRmPA1;
  core->run(context, nullptr, detector, source, destination, count);
}

}  // namespace orvalis
