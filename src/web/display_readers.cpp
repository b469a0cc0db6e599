#include "web/display_readers.h"

#include "engine/engine.h"

namespace orvalis {

static_assert(std::atomic<DisplayReaders::Clock::rep>::is_always_lock_free,
              "the block thread may not wait on the server's time");

void DisplayReaders::note_read(Clock::time_point now) {
  Engine::prepare_monitor_rings();
  // Released after the plans: a block thread that sees the read sees them made.
  last_read_.store(now.time_since_epoch().count(), std::memory_order_release);
}

bool DisplayReaders::read_recently(Clock::time_point now) const {
  const Clock::rep last = last_read_.load(std::memory_order_acquire);
  if (last == kNever) return false;
  // A read noted after `now` was taken (the server's clock read ran ahead of
  // the block thread's) counts as recent.
  return now.time_since_epoch().count() - last < kHold.count();
}

void DisplayReaders::steer_ring_feeds(Engine& engine, Clock::time_point now) const {
  engine.set_monitor_ring_feeds(read_recently(now));
}

}  // namespace orvalis
