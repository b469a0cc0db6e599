#include "web/settings_hand_over.h"

#include <type_traits>

#include "engine/engine.h"

namespace orvalis {

// Copied whole between blocks, so it must copy like plain bytes: a member that
// allocates on copy would break the block thread's side.
static_assert(std::is_trivially_copyable_v<EngineSettings>);

SettingsHandOver::SettingsHandOver(Engine& engine)
    : engine_(engine),
      server_copy_(std::make_unique<EngineSettings>(engine.settings)),
      queued_(std::make_unique<EngineSettings>(engine.settings)) {}

SettingsHandOver::~SettingsHandOver() = default;

void SettingsHandOver::publish() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A request to the engine that an earlier copy carried and the block thread
  // has not taken yet stays asked for.
  const bool restore = pending_.load(std::memory_order_relaxed) && queued_->derived.rds_builders_restore != 0;
  *queued_ = *server_copy_;
  if (restore) queued_->derived.rds_builders_restore = 1;
  // Asked for once: the engine clears its own flag when it has done it.
  server_copy_->derived.rds_builders_restore = 0;
  pending_.store(true, std::memory_order_release);
}

bool SettingsHandOver::apply_between_blocks() {
  if (!pending_.load(std::memory_order_acquire)) return false;
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // The engine keeps what it derives and writes itself, apart from the one
  // request the server's layout refresh makes of it there.
  const std::uint8_t restore = queued_->derived.rds_builders_restore;
  queued_->derived = engine_.settings.derived;
  if (restore != 0) queued_->derived.rds_builders_restore = 1;
  engine_.settings = *queued_;
  pending_.store(false, std::memory_order_relaxed);
  lock.unlock();
  engine_.apply_settings();
  engine_.derived.reconfigure_needed = 1;
  return true;
}

}  // namespace orvalis
