// Hands out consecutive slices of one float array that its owner allocated once,
// so that a stage's tables and buffers share a single aligned allocation.
//
// Real-time contract: pointer arithmetic only; used at construction, one thread.
// Slices keep the storage's alignment when every size before them is a multiple
// of 16 floats.
#pragma once

#include <cstddef>

namespace orvalis {

class BufferCarver {
 public:
  BufferCarver(float* storage, std::size_t storage_floats) : next_(storage), end_(storage + storage_floats) {}

  // The next `floats` floats of the storage.
  float* take(std::size_t floats) {
    float* slice = next_;
    next_ += floats;
    return slice;
  }

  // True when the slices taken so far cover the storage exactly.
  bool filled() const { return next_ == end_; }

 private:
  float* next_;
  const float* end_;
};

}  // namespace orvalis
