#include "fm/rds_frame_list.h"

namespace orvalis {

RdsFrameList::RdsFrameList(int width, bool ps_kind)
    : width_(width),
      ps_kind_(ps_kind),
      frame_text_(make_aligned_array<char>(static_cast<std::size_t>(kCapacity) * static_cast<std::size_t>(width))),
      scroll_index_(make_aligned_array<int>(kCapacity)),
      display_time_(make_aligned_array<float>(kCapacity)),
      min_repeats_(make_aligned_array<int>(kCapacity)) {}

bool RdsFrameList::add_frame(const char* text, int length, int offset, int scroll_index, char pad) {
  if (frame_count_ >= kCapacity) return false;
  char* out = &frame_text_[static_cast<std::size_t>(frame_count_ * width_)];
  for (int i = 0; i < width_; ++i) {
    const int at = offset + i;
    // A padding character inside the text would read as its end (a carriage
    // return ends a radio text), so only real padding may carry it.
    const char c = (at >= 0 && at < length) ? text[at] : pad;
    out[i] = (at < length && c == pad) ? ' ' : c;
  }
  scroll_index_[static_cast<std::size_t>(frame_count_)] = scroll_index;
  display_time_[static_cast<std::size_t>(frame_count_)] = 0.0f;
  min_repeats_[static_cast<std::size_t>(frame_count_)] = 0;
  ++frame_count_;
  return true;
}

}  // namespace orvalis
