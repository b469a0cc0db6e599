// Supplies the RDS bit clock with bits: holds one group of four 26-bit blocks,
// hands its bits out most significant first, and when it is used up chooses
// the next group type (0A, 2A, 4A) and has that type's builder build it.
//
// Real-time contract: `next_bit` and `pop_bit` run on the audio thread; they
// allocate nothing, take no lock of ours and never open a file (text files are
// read by `set_text`, on the control thread while no block runs).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "fm/rds_clock.h"
#include "fm/rds_frame_list.h"
#include "fm/rds_group_builder.h"
#include "fm/rds_text_segmenter.h"
#include "fm/rds_text_source.h"

namespace orvalis {

class RdsGroupScheduler {
 public:
  // kRdsSeededClock: the seeded time, counted from the bits this scheduler hands out.
  explicit RdsGroupScheduler(RdsTimeSource now = rds_system_time);
  // The builders point into the scheduler: it stays where it was made.
  RdsGroupScheduler(const RdsGroupScheduler&) = delete;
  RdsGroupScheduler& operator=(const RdsGroupScheduler&) = delete;

  // The next bit of the stream; false when no group could be built (`bit` unchanged).
  bool next_bit(int& bit);
  // The next bit of the current group; false when the group is used up.
  bool pop_bit(int& bit);

  // Text program i (0 = PS, 1 = radio text, 2 = unused). Returns 1.
  int set_text(int i, const char* text);
  // Copies at most 8191 characters and a terminator into `buffer` (8192
  // characters); 0 and an empty string when the source holds no text, else 1.
  int copy_text(int i, char* buffer) const;

  RdsGroupBuilder& builder(int type) { return builders_[static_cast<std::size_t>(type)]; }
  const RdsGroupBuilder& builder(int type) const { return builders_[static_cast<std::size_t>(type)]; }
  const std::array<std::uint32_t, 4>& group_blocks() const { return group_blocks_; }
  int group_counter() const { return group_counter_; }
  const RdsClock& clock() const { return clock_; }

  bool clock_time_on = true;  // 4A groups sent
  bool radio_text_on = true;  // 2A groups sent

 private:
  int choose_group_type();
  void expand_entry(int type);
  bool build_or_advance(RdsGroupBuilder& builder);

  long long bits_sent_ = 0;  // before clock_, which may count them
  RdsClock clock_;
  RdsTextSegmenter segmenter_;
  RdsFrameList ps_frames_{8, true};
  RdsFrameList rt_frames_{64, false};
  int group_counter_ = 0;
  std::array<RdsGroupBuilder, 3> builders_;
  std::array<RdsTextSource, 3> text_sources_;
  std::array<bool, 3> text_changed_{};
  std::array<std::uint32_t, 4> group_blocks_{};
  int block_index_ = 9999;  // no group yet: the first request builds one
  int bit_index_ = 0;
  int ps_run_count_ = 0;
  int last_minute_ = -1;
  std::array<char, kRdsPrefixCapacity + 1> prefix_{};
  std::array<char, kRdsTextCapacity + 1> entry_text_{};
};

}  // namespace orvalis
