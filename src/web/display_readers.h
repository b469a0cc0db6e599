// Whether a page reads the displays, so that the engine fills its monitor rings
// only while one does: the rings take every sample and cost more than the
// default processing itself, while the web interface mostly runs with no page
// open.
//
// The server thread notes every reply that reads displays (note_read()); the
// block thread, between two blocks, switches the engine's rings on while a
// read came within kHold and off after (steer_ring_feeds()). The two share one
// atomic time and nothing else. A read after a rest finds the rings as they
// were left; they come back on at the next gap between blocks, within 2,048
// samples, and take from then on what they would have taken had they never
// rested (Engine::set_monitor_ring_feeds()).
//
// The rings' transforms are planned at the first read, on the server thread:
// a run whose displays nobody reads plans nothing for them, and the block loop
// never plans.
#pragma once

#include <atomic>
#include <chrono>

namespace orvalis {

class Engine;

class DisplayReaders {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the rings stay fed after the last read: a page that reads keeps
  // them fed between its reads, and a page closed lets them rest soon after.
  static constexpr Clock::duration kHold = std::chrono::seconds(5);

  // Server thread: a reply read the displays at `now`. Makes the rings' plans
  // the first time (Engine::prepare_monitor_rings()), before the read counts.
  void note_read(Clock::time_point now);
  // Any thread: whether a read came within kHold before `now`.
  bool read_recently(Clock::time_point now) const;
  // Block thread, between two blocks: the engine's monitor rings on while a
  // read came within kHold before `now`, off otherwise. No allocation, lock or
  // wait: a read it sees came after the rings' plans were made.
  void steer_ring_feeds(Engine& engine, Clock::time_point now) const;

 private:
  static constexpr Clock::rep kNever = Clock::duration::min().count();
  std::atomic<Clock::rep> last_read_{kNever};
};

}  // namespace orvalis
