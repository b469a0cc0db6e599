// The frames of one expanded RDS text entry: fixed-width texts (8 characters for
// PS, 64 for radio text) with their scroll index, display time and minimum
// number of repetitions.
//
// Real-time contract: all storage is allocated by the constructor for the most
// frames an entry can give (one per character of the longest text, plus one);
// filling and reading on the audio thread allocate nothing.
#pragma once

#include <cstddef>

#include "core/aligned_memory.h"

namespace orvalis {

class RdsFrameList {
 public:
  // An entry of at most 8191 characters never gives more frames than this.
  static constexpr int kCapacity = 8192 + 8;

  RdsFrameList(int width, bool ps_kind);

  void clear() { frame_count_ = 0; }

  // Appends the `width` characters of `text` from `offset`, padded beyond the
  // text's end; false (nothing added) when the list is full.
  bool add_frame(const char* text, int length, int offset, int scroll_index, char pad);

  int width() const { return width_; }
  bool ps_kind() const { return ps_kind_; }
  int frame_count() const { return frame_count_; }
  const char* frame(int index) const { return &frame_text_[static_cast<std::size_t>(index * width_)]; }
  int scroll_index(int index) const { return scroll_index_[static_cast<std::size_t>(index)]; }

  // Seconds a frame stays (-1 = no limit) and its minimum repetitions (-1 = none).
  float display_time(int index) const { return display_time_[static_cast<std::size_t>(index)]; }
  int min_repeats(int index) const { return min_repeats_[static_cast<std::size_t>(index)]; }
  void set_timing(int index, float seconds, int repeats) {
    display_time_[static_cast<std::size_t>(index)] = seconds;
    min_repeats_[static_cast<std::size_t>(index)] = repeats;
  }

 private:
  int width_;
  bool ps_kind_;
  int frame_count_ = 0;
  // Zero-filled at construction without being written: the lists are sized for
  // the longest entry, and most runs add a few frames or none.
  AlignedArray<char> frame_text_;
  AlignedArray<int> scroll_index_;
  AlignedArray<float> display_time_;
  AlignedArray<int> min_repeats_;
};

}  // namespace orvalis
