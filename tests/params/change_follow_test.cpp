// The round after one entry's change: it visits what that change can reach,
// directly or through the entries the visits it reaches may change, and
// nothing else. (Everything it leaves is compared with the full round's in
// tests/web/command_applier_rounds_test.cpp.)
#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/float_parameter.h"
#include "params/parameter_registry.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr int kPreAmplifier = 6;
constexpr int kPostAmplifier = 7;         // its slider ends where the limit switch says
constexpr int kPostAmplifierLimit = 540;
constexpr int kFmEnable = 109;
constexpr int kPreEmphasis = 110;         // follows the FM switch
constexpr int kPreEmphasisTime = 111;     // follows the pre-emphasis switch

FloatParameter& float_at(ParameterRegistry& registry, int number) {
  return dynamic_cast<FloatParameter&>(*registry.find_parameter(number));
}

BoolParameter& switch_at(ParameterRegistry& registry, int number) {
  return dynamic_cast<BoolParameter&>(*registry.find_parameter(number));
}

TEST(ChangeFollow, ARoundAfterOneEntrysChangeLeavesWhatTheChangeCannotReach) {
  EngineSettings settings;
  ParameterRegistry registry(settings);
  switch_at(registry, kPostAmplifierLimit).set_value(false);
  registry.follow_change(settings);
  FloatParameter& post = float_at(registry, kPostAmplifier);
  const float open_end = post.scale().slider_max;
  ASSERT_EQ(settings.MainPosL, 0);

  // Two changes, but the round told of only one: the limit switch's visits
  // do not run, so its copy and the slider end it sets wait.
  switch_at(registry, kPostAmplifierLimit).set_value(true);
  float_at(registry, kPreAmplifier).set_value(0.5f);
  registry.follow_change_of(kPreAmplifier, settings);
  EXPECT_FLOAT_EQ(settings.MainPreA, float_at(registry, kPreAmplifier).offset_value());
  EXPECT_EQ(settings.MainPosL, 0);
  EXPECT_EQ(post.scale().slider_max, open_end);

  // Told of the switch, the round reaches the slider the switch's rule sets.
  registry.follow_change_of(kPostAmplifierLimit, settings);
  EXPECT_EQ(settings.MainPosL, 1);
  EXPECT_LT(post.scale().slider_max, open_end);
}

TEST(ChangeFollow, AChangeReachesTheEntriesThatFollowTheEntriesItChanges) {
  EngineSettings settings;
  ParameterRegistry registry(settings);
  switch_at(registry, kFmEnable).set_value(false);
  switch_at(registry, kPreEmphasis).set_value(true);
  registry.follow_change(settings);
  ASSERT_FALSE(registry.find_parameter(kPreEmphasis)->is_enabled());
  ASSERT_FALSE(registry.find_parameter(kPreEmphasisTime)->is_enabled());

  // The pre-emphasis switch follows the FM switch, and its time follows the
  // pre-emphasis switch only while that one can be operated.
  switch_at(registry, kFmEnable).set_value(true);
  registry.follow_change_of(kFmEnable, settings);
  EXPECT_TRUE(registry.find_parameter(kPreEmphasis)->is_enabled());
  EXPECT_TRUE(registry.find_parameter(kPreEmphasisTime)->is_enabled());
  EXPECT_EQ(settings.FmEnab, 1);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
