// 64-byte aligned allocation for processing objects and their buffers.
//
// Everything the audio path touches is allocated once, at construction, with
// 64-byte alignment (one cache line, and what the FFT plans were made for).
// A failed allocation throws std::bad_alloc; the program's entry turns that into
// a clear message instead of letting a null pointer surface later.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace orvalis {

inline constexpr std::size_t kAlignment = 64;

// Returns zero-filled memory of at least `bytes` bytes, 64-byte aligned.
void* allocate_aligned(std::size_t bytes);
void free_aligned(void* memory) noexcept;
// Blocks allocate_aligned() has handed out since the program started, on every
// thread: the allocation tests of the real-time contract read it.
long long aligned_allocation_count() noexcept;
// Off by default: a mapping whose blocks are all freed goes back to the system.
// On (programs that build and destroy engines by the thousand, such as the test
// programs), such mappings are cleared and kept for the next allocations of
// their size, so that a new engine reuses the pages the last one faulted in.
// Blocks are zero-filled either way. In address-sanitised builds the large
// blocks are kept so, poisoned, and handed out again only after as long a
// quarantine as the sanitizer's own, so that a use after free is still
// reported; past a bound on their bytes the blocks kept longest go back to
// the allocator.
void keep_freed_mappings(bool keep) noexcept;
// What the address-sanitised builds keep so, for the tests: the bytes of the
// freed blocks kept now and the most they may come to. Both 0 in other builds,
// whose kept mappings are bounded in number.
struct KeptBlockBytes {
  std::size_t kept;
  std::size_t bound;
};
KeptBlockBytes kept_block_bytes() noexcept;

struct AlignedDeleter {
  void operator()(void* memory) const noexcept { free_aligned(memory); }
};

// A zero-filled array of trivially constructible values that cannot grow.
template <typename T>
using AlignedArray = std::unique_ptr<T[], AlignedDeleter>;

template <typename T>
AlignedArray<T> make_aligned_array(std::size_t count) {
  return AlignedArray<T>(static_cast<T*>(allocate_aligned(count * sizeof(T))));
}

// Whether buffers from allocate_aligned() may hold values yet. A constructor's
// first reset passes `fresh`: nothing has written them since allocation, so
// they are still zero and clearing them would only touch pages the run may
// never use. Every later reset (a settings change, a stage switched on again)
// passes `used` and clears.
enum class BufferState : bool { used, fresh };

// Sets `count` values to zero unless the buffer is fresh (see BufferState).
template <typename T>
void clear_buffer(T* values, std::size_t count, BufferState state) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (state == BufferState::used) std::fill(values, values + count, T{});
}

// Constructs an object in 64-byte aligned storage (stages are allocated this way).
template <typename T>
struct AlignedObjectDeleter {
  void operator()(T* object) const noexcept {
    if (object) {
      object->~T();
      free_aligned(object);
    }
  }
};

template <typename T>
using AlignedObject = std::unique_ptr<T, AlignedObjectDeleter<T>>;

// `count` default-initialised objects in zero-filled storage, for records that
// need no destructor: members without an initialiser stay zero without being
// written (unlike a value-initialised array, which clears every byte).
template <typename T>
AlignedArray<T> make_aligned_records(std::size_t count) {
  static_assert(std::is_trivially_destructible_v<T>);
  T* records = static_cast<T*>(allocate_aligned(count * sizeof(T)));
  for (std::size_t i = 0; i < count; ++i) new (records + i) T;
  return AlignedArray<T>(records);
}

template <typename T, typename... Args>
AlignedObject<T> make_aligned_object(Args&&... args) {
  void* memory = allocate_aligned(sizeof(T));
  try {
    return AlignedObject<T>(new (memory) T(std::forward<Args>(args)...));
  } catch (...) {
    free_aligned(memory);
    throw;
  }
}

}  // namespace orvalis
