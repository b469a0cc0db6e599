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
  *queued_ = *server_copy_;
  pending_.store(true, std::memory_order_release);
}

bool SettingsHandOver::apply_between_blocks() {
  if (!pending_.load(std::memory_order_acquire)) return false;
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // The engine keeps what it derives and writes itself.
  queued_->derived = engine_.settings.derived;
  engine_.settings = *queued_;
  pending_.store(false, std::memory_order_relaxed);
  lock.unlock();
  engine_.apply_settings();
  engine_.derived.reconfigure_needed = 1;
  return true;
}

}  // namespace orvalis
