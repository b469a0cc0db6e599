// The band gain computer's instances with the feedback mix full (feedback 1).
#include "dynamics/band_gain_variants.h"

namespace orvalis {
namespace band_gain_kernels {

constinit const FeedbackMixVariants kFullFeedbackVariants = feedback_mix_variants<Mix::full>();

}  // namespace band_gain_kernels
}  // namespace orvalis
