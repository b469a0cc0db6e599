// The registry's displays read the engine objects they are meant to watch.
#include "web/display_feeds.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "output/spectral_window_meter.h"
#include "params/display_element.h"
#include "params/parameter_registry.h"
#include "stages/fm_hiss_filter.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

class DisplayFeedsTest : public test::WithFftPlans {};

TEST_F(DisplayFeedsTest, DisplaysReadTheirEngineObjects) {
  auto engine = std::make_unique<Engine>();
  ParameterRegistry registry(engine->settings);
  EXPECT_FALSE(engine->display_feeds());
  bind_display_feeds(registry, *engine);
  EXPECT_TRUE(engine->display_feeds()) << "the histories of the chain's meters are filled from now on";

  auto feed_of = [&](int number) {
    return dynamic_cast<DisplayElement&>(*registry.find_parameter(number)).feed();
  };
  struct Case {
    int number;
    int first;
    int second;
  };
  // Input and output meters, the declipper's peaks, a noise-gate band's pair,
  // the output combiner's history.
  for (const Case& c : {Case{10301, 122, 123}, Case{10320, 120, 121}, Case{10262, 59, 60},
                        Case{10333, 33, 34}, Case{10391, 124, -1}}) {
    SCOPED_TRACE(c.number);
    const DisplayFeed feed = feed_of(c.number);
    EXPECT_EQ(feed.history[0], engine->history(c.first));
    EXPECT_EQ(feed.history[1], c.second < 0 ? nullptr : engine->history(c.second));
  }

  // The hiss display takes the filter's change byte.
  auto& hiss = dynamic_cast<DisplayElement&>(*registry.find_parameter(10322));
  hiss.take_changed(2, 0.0);
  engine->chain().fm_hiss_filter().updated = 1;
  EXPECT_TRUE(hiss.take_changed(2, 0.0));
  EXPECT_EQ(engine->chain().fm_hiss_filter().updated, 0);
}

}  // namespace
}  // namespace orvalis
