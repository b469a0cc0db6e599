// The band gain computer's instances with no feedback mix (feedback 0).
#include "dynamics/band_gain_variants.h"

namespace orvalis {
namespace band_gain_kernels {

constinit const FeedbackMixVariants kNoFeedbackVariants = feedback_mix_variants<Mix::none>();

}  // namespace band_gain_kernels
}  // namespace orvalis
