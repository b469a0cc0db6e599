#include "web/settings_hand_over.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/aligned_memory.h"
#include "engine/engine.h"
#include "support/allocation_counter.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

TEST(SettingsHandOver, ChangesReachTheEngineOnlyWhenTakenBetweenBlocks) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  engine->settings.WebPort = 1234;
  SettingsHandOver hand_over(*engine);
  EXPECT_EQ(hand_over.settings().WebPort, 1234);

  EXPECT_FALSE(hand_over.apply_between_blocks());  // nothing queued

  hand_over.settings().WebPort = 4321;
  hand_over.settings().AgEnable = 1;
  EXPECT_EQ(engine->settings.WebPort, 1234);  // the server's copy is its own
  hand_over.publish();
  EXPECT_TRUE(hand_over.pending());
  EXPECT_EQ(engine->settings.WebPort, 1234);  // queued, not yet taken

  // What the engine derives and writes itself stays the engine's.
  engine->set_engine_mode(Engine::kModeMeasure);
  hand_over.settings().derived.engine_mode = Engine::kModeNormal;
  engine->derived.reconfigure_needed = 0;
  EXPECT_TRUE(hand_over.apply_between_blocks());
  EXPECT_FALSE(hand_over.pending());
  EXPECT_EQ(engine->settings.WebPort, 4321);
  EXPECT_EQ(engine->settings.AgEnable, 1);
  EXPECT_EQ(engine->engine_mode(), Engine::kModeMeasure);
  EXPECT_EQ(engine->derived.reconfigure_needed, 1);

  // A change made after the last publish waits for the next one.
  hand_over.settings().WebPort = 5555;
  EXPECT_FALSE(hand_over.apply_between_blocks());
  EXPECT_EQ(engine->settings.WebPort, 4321);
}

TEST(SettingsHandOver, TakingAQueuedCopyAllocatesNothing) {
  if (!test::counts_allocations()) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  SettingsHandOver hand_over(*engine);
  hand_over.settings().AgEnable = 1;
  hand_over.publish();
  const test::AllocationScope scope;
  EXPECT_TRUE(hand_over.apply_between_blocks());
  EXPECT_EQ(scope.count(), 0);
}

// The block thread processes audio and takes copies between blocks while the
// server thread changes its copy and queues it; the last queued value arrives.
// Run under ThreadSanitizer by tools/tsan.sh.
TEST(SettingsHandOver, ServerAndBlockThreadsShareNothingUnguarded) {
  AlignedObject<Engine> engine = make_aligned_object<Engine>();
  SettingsHandOver hand_over(*engine);
  std::atomic<bool> server_done{false};
  std::thread block_thread([&] {
    float sample = 0.0f;
    for (int c = 0;; ++c) {
      if ((c & 0x7FF) == 0) {
        hand_over.apply_between_blocks();
        if (server_done.load() && !hand_over.pending()) break;
      }
      sample = static_cast<float>((c * 37) % 2000 - 1000);
      engine->process_sample(&sample, 44100.0f, (c & 0x7FF) == 0, c & 1);
    }
  });
  for (int i = 1; i <= 200; ++i) {
    hand_over.settings().WebPort = 8000 + i;
    hand_over.settings().AgEnable = static_cast<std::uint8_t>(i & 1);
    hand_over.publish();
    std::this_thread::yield();
  }
  server_done.store(true);
  block_thread.join();
  EXPECT_EQ(engine->settings.WebPort, 8200);
  EXPECT_EQ(engine->settings.AgEnable, 0);
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
