// The FFT orders one engine configuration transforms at.
//
// The plan table makes plans per order (core/fft_plan_table.h), and making them
// is the bulk of start-up: the engine asks for exactly the orders its current
// rate, block order and running stages use, at construction and at every
// reconfiguration, never inside the block loop. The answer mirrors the stages'
// own choices (a stage that transforms at an order not listed here gets zeros
// and an assertion report), so a stage that changes its orders changes this too.
// The multiplex generators (RDS low-pass, SCA filters) are not listed here:
// they name the orders of their own filters, and the engine adds those
// (Engine::fft_orders_in_use).
#pragma once

#include <cstdint>

namespace orvalis {

struct ChainSnapshot;
struct EngineSettings;
struct Reconfiguration;

// Bit k set: order k is needed. `snapshot` is the chain's switch snapshot for
// the same settings and geometry (take_chain_snapshot); `display_feeds` whether
// the monitor rings are written.
std::uint32_t fft_orders_needed(const EngineSettings& settings, const Reconfiguration& derived,
                                const ChainSnapshot& snapshot, bool display_feeds);

}  // namespace orvalis
