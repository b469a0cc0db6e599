// The band gain computer's instances with a part feedback mix (feedback between 0 and 1).
#include "dynamics/band_gain_variants.h"

namespace orvalis {
namespace band_gain_kernels {

constinit const FeedbackMixVariants kPartFeedbackVariants = feedback_mix_variants<Mix::part>();

}  // namespace band_gain_kernels
}  // namespace orvalis
