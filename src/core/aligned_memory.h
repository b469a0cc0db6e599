// 64-byte aligned allocation for processing objects and their buffers.
//
// Everything the audio path touches is allocated once, at construction, with
// 64-byte alignment (one cache line, and what the FFT plans were made for).
// A failed allocation throws std::bad_alloc; the program's entry turns that into
// a clear message instead of letting a null pointer surface later.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace orvalis {

inline constexpr std::size_t kAlignment = 64;

// Returns zero-filled memory of at least `bytes` bytes, 64-byte aligned.
void* allocate_aligned(std::size_t bytes);
void free_aligned(void* memory) noexcept;
// Blocks allocate_aligned() has handed out since the program started, on every
// thread: the allocation tests of the real-time contract read it.
long long aligned_allocation_count() noexcept;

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
