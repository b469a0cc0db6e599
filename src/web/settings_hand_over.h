// How the web interface's changes reach a running engine.
//
// The server thread never writes the engine's settings: it works on a copy of
// its own (settings()), which the registry's copies in both directions use, and
// after a change queues that copy (publish()). The block thread takes a queued
// copy between two blocks (apply_between_blocks()), never while a block runs.
// The block thread's side never waits and never allocates: it looks at an
// atomic flag and only tries the lock; when the server holds it at that moment,
// the copy is taken at a later gap. The server thread may wait on the lock
// while the block thread copies.
//
// The copy carries every value a parameter is bound to; the values the engine
// derives or writes itself (EngineSettings::Derived) stay the engine's. The
// RDS encoder's station data follow at the same gap: its setters run only for
// a value that changed, and texts from the web carry no file macros, so that
// no file is read there.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "records/engine_settings.h"

namespace orvalis {

class Engine;

class SettingsHandOver {
 public:
  // Main thread, before blocks run: the server's copy starts as the engine's
  // settings are now.
  explicit SettingsHandOver(Engine& engine);
  ~SettingsHandOver();
  SettingsHandOver(const SettingsHandOver&) = delete;
  SettingsHandOver& operator=(const SettingsHandOver&) = delete;

  // Server thread: the settings the registry copies to and from.
  EngineSettings& settings() { return *server_copy_; }
  // Server thread: queues the current copy for the block thread. A copy queued
  // earlier and not yet taken is replaced.
  void publish();

  // Block thread, between two blocks: takes a queued copy into the engine.
  // True when it did; false when nothing was queued or the server was
  // queuing at that moment (the copy is taken at a later gap).
  bool apply_between_blocks();

  // Whether a copy waits to be taken (any thread).
  bool pending() const { return pending_.load(std::memory_order_acquire); }

 private:
  Engine& engine_;
  std::unique_ptr<EngineSettings> server_copy_;
  std::unique_ptr<EngineSettings> queued_;  // under mutex_
  std::mutex mutex_;
  std::atomic<bool> pending_{false};
};

}  // namespace orvalis
