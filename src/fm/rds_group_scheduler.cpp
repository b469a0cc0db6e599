#include "fm/rds_group_scheduler.h"

#include <algorithm>
#include <cstring>

namespace orvalis {

RdsGroupScheduler::RdsGroupScheduler(RdsTimeSource now)
    : clock_(now != nullptr ? RdsClock(now) : RdsClock::counting(&bits_sent_)),
      builders_{RdsGroupBuilder(kRdsGroup0A, &ps_frames_, &group_counter_, clock_),
                RdsGroupBuilder(kRdsGroup2A, &rt_frames_, &group_counter_, clock_),
                RdsGroupBuilder(kRdsGroup4A, nullptr, &group_counter_, clock_)},
      text_sources_{RdsTextSource(clock_), RdsTextSource(clock_), RdsTextSource(clock_)} {}

bool RdsGroupScheduler::pop_bit(int& bit) {
  if (block_index_ > 3) return false;
  bit = static_cast<int>((group_blocks_[static_cast<std::size_t>(block_index_)] >> (25 - bit_index_)) & 1u);
  if (++bit_index_ == 26) {
    bit_index_ = 0;
    ++block_index_;
  }
  return true;
}

int RdsGroupScheduler::choose_group_type() {
  // 2A follows 7, 3 or 1 consecutive 0A groups: PS first while the station name
  // is new, radio text more often once it has been repeated.
  const int repeats = builders_[kRdsGroup0A].repeat_count();
  const int limit = repeats < 3 ? 8 : (repeats < 6 ? 4 : 2);
  int type = kRdsGroup0A;
  if (ps_run_count_ + 1 < limit) {
    ++ps_run_count_;
  } else {
    ps_run_count_ = 0;
    if (radio_text_on) type = kRdsGroup2A;
  }
  if (clock_time_on) {
    const RdsTime time = clock_.now();
    if (time.local.tm_sec == 0 && time.local.tm_min != last_minute_) {
      last_minute_ = time.local.tm_min;
      type = kRdsGroup4A;
    }
  }
  return type;
}

void RdsGroupScheduler::expand_entry(int type) {
  RdsTextSource& source = text_sources_[static_cast<std::size_t>(type)];
  int scroll = 0;
  int bars = 0;
  bool expanded = source.expand_next_entry(prefix_.data(), entry_text_.data(), scroll, bars);
  if (!expanded) {
    source.rewind();
    expanded = source.expand_next_entry(prefix_.data(), entry_text_.data(), scroll, bars);
  }
  if (!expanded || type == kRdsGroup4A) return;
  RdsFrameList& frames = type == kRdsGroup0A ? ps_frames_ : rt_frames_;
  const float default_seconds = type == kRdsGroup2A ? 60.0f : 3.0f;
  segmenter_.segment_entry(frames, prefix_.data(), entry_text_.data(), scroll, bars, default_seconds,
                           source.single_entry());
}

// A group of the current frame, or, when the frame is done and the builder moves
// on (repeat or next frame), that frame's first group at once rather than the
// previous group sent again.
bool RdsGroupScheduler::build_or_advance(RdsGroupBuilder& builder) {
  block_index_ = 0;
  bit_index_ = 0;
  if (builder.build_group(group_blocks_.data())) return true;
  if (!builder.advance_frame()) return false;
  builder.build_group(group_blocks_.data());
  return true;
}

bool RdsGroupScheduler::next_bit(int& bit) {
  ++bits_sent_;
  if (pop_bit(bit)) return true;
  const int type = choose_group_type();
  RdsGroupBuilder& builder = builders_[static_cast<std::size_t>(type)];
  bool new_entry = false;
  if (text_changed_[static_cast<std::size_t>(type)] &&
      (builder.char_pos() == 0 || builder.char_pos() >= builder.frame_width())) {
    text_changed_[static_cast<std::size_t>(type)] = false;
    text_sources_[static_cast<std::size_t>(type)].rewind();
    builder.restart_frames();
    new_entry = true;
  }
  if (!new_entry && build_or_advance(builder)) return pop_bit(bit);
  expand_entry(type);
  if (!build_or_advance(builder)) {
    block_index_ = 9999;
    return false;
  }
  return pop_bit(bit);
}

int RdsGroupScheduler::set_text(int i, const char* text) {
  RdsTextSource& source = text_sources_[static_cast<std::size_t>(i)];
  if (i == kRdsGroup2A) {
    const char* incoming = (text == nullptr || text[0] == '\0') ? " " : text;
    // A one-frame radio text that ends its program changes at the next frame
    // boundary instead of waiting for its display time to run out.
    if (std::strcmp(incoming, source.working_text()) != 0 && rt_frames_.frame_count() == 1 &&
        !source.ended_with_slash()) {
      text_changed_[static_cast<std::size_t>(i)] = true;
    }
  }
  source.set_text(text);
  return 1;
}

int RdsGroupScheduler::copy_text(int i, char* buffer) const {
  const char* raw = text_sources_[static_cast<std::size_t>(i)].raw_text();
  const std::size_t length = std::min<std::size_t>(std::strlen(raw), kRdsTextCapacity);
  std::memcpy(buffer, raw, length);
  buffer[length] = '\0';
  return length == 0 ? 0 : 1;
}

}  // namespace orvalis
