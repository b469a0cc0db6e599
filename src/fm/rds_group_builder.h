// Builds RDS groups of one type: 0A (programme service name, flags, alternative
// frequencies), 2A (radio text with its A/B flag) or 4A (clock time and date),
// walking the frames of its text and holding each for its display time.
//
// Real-time contract: runs on the audio thread once per group (every 104 bits);
// allocates nothing and never blocks (4A reads the RDS clock, see rds_clock.h).
// Only the two change bytes are shared with another thread.
#pragma once

#include <array>
#include <cstdint>

#include "fm/rds_clock.h"
#include "fm/rds_frame_list.h"
#include "records/rds_settings.h"

namespace orvalis {

enum RdsGroupType { kRdsGroup0A = 0, kRdsGroup2A = 1, kRdsGroup4A = 2 };

class RdsGroupBuilder {
 public:
  // `frames` is null for 4A; `group_counter` is the scheduler's count of built groups.
  RdsGroupBuilder(int group_type, RdsFrameList* frames, int* group_counter, RdsClock clock);

  // The next group of this type into `blocks` (26-bit blocks); false when the
  // current frame has been sent completely.
  bool build_group(std::uint32_t blocks[4]);
  // After a completely sent frame: true to send it (or the next frame) again,
  // false at the end of the frame list.
  bool advance_frame();
  // Drops the current frame, so that the next group starts a fresh entry.
  void restart_frames();

  int group_type() const { return group_type_; }
  int frame_index() const { return frame_index_; }
  int char_pos() const { return char_pos_; }
  int frame_width() const { return frames_ == nullptr ? 0 : frames_->width(); }
  int repeat_count() const { return repeat_count_; }
  int ab_flag() const { return ab_flag_; }
  const char* clock_text() const { return clock_text_.data(); }

  // Station data; the encoder's setters write them.
  int pi = 0xFFFF;
  std::uint8_t tp = 0;
  std::uint8_t ta = 0;
  int pty = 0;
  std::array<int, kRdsAfCount> af_codes{};
  std::uint8_t di_stereo = 0;
  std::uint8_t music = 1;
  std::uint8_t di_artificial_head = 0;
  std::uint8_t di_compressed = 1;
  std::uint8_t di_dynamic_pty = 0;
  std::uint8_t windows1252 = 1;

  // Change bytes for a display on another thread, which takes them (reads and
  // clears them in one step, records/shared_field.h): raised when a frame of a
  // new text starts (0A, 2A) and when the clock text is written (4A), each
  // after what it announces.
  std::uint8_t frame_changed = 0;
  std::uint8_t clock_text_updated = 0;

 private:
  bool build_ps_group(const std::uint8_t* text, std::uint32_t blocks[4]);
  bool build_radio_text_group(const std::uint8_t* text, std::uint32_t blocks[4]);
  void build_clock_time_group(std::uint32_t blocks[4]);
  void rebuild_af_list();
  std::uint8_t mapped(std::uint8_t c) const;

  int group_type_;
  RdsFrameList* frames_;
  int* group_counter_;
  RdsClock clock_;
  std::array<char, 64> clock_text_{};
  int repeat_count_ = 0;
  int frame_index_ = -1;
  int char_pos_ = 99999;  // finished: the first request moves on to a frame
  std::array<std::uint8_t, 129> last_frame_text_{};
  int count_at_advance_ = 0;
  int frame_start_count_ = 0;
  int ab_flag_ = 1;
  int af_pair_pos_ = 0;
  std::array<int, 51> af_list_{};
  int af_list_length_ = 0;
  std::array<std::uint8_t, 64> last_radio_text_{};
};

}  // namespace orvalis
