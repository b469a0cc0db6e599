// Plain fields that the block thread writes and a display thread reads (or
// both write, as with change bytes). The fields stay plain members, so records
// made in zero-filled memory and copied as bytes keep working; every access
// made while both threads run goes through these functions, which make it
// atomic. A position or count is published with a release store after the data
// it covers and read with an acquire load; a flag raised by one side and taken
// by the other is exchanged atomically. On the usual processors these compile
// to plain loads and stores: they never lock or wait.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvalis {

template <typename T>
T load_shared(const T& field, std::memory_order order = std::memory_order_acquire) {
  // atomic_ref of a const type is not available: loading never writes.
  return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
void store_shared(T& field, T value, std::memory_order order = std::memory_order_release) {
  std::atomic_ref<T>(field).store(value, order);
}

// A change byte: the writer raises it after writing what it announces; the
// reader takes it (reads and clears it in one step, so a raise in between is
// never lost) before it looks at that.
inline void raise_flag(std::uint8_t& flag) { store_shared<std::uint8_t>(flag, 1); }
inline void lower_flag(std::uint8_t& flag) { store_shared<std::uint8_t>(flag, 0); }
inline bool flag_raised(const std::uint8_t& flag) { return load_shared(flag) != 0; }
inline bool take_flag(std::uint8_t& flag) {
  return std::atomic_ref<std::uint8_t>(flag).exchange(0, std::memory_order_acq_rel) != 0;
}

}  // namespace orvalis
