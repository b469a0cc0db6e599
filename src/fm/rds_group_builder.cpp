/*
 * Turns the current text frame, or the clock, into the four blocks of a group and keeps the place
 * in the frame between calls. build_group sends the segment at char_pos_ and returns false once
 * the frame is done; the scheduler then calls advance_frame, which goes back to the first
 * character and decides whether the frame repeats, the next one starts, or the list is used up and
 * needs a new entry. The builders share one group counter, so display times run on through groups
 * of the other types.
 */
#include "fm/rds_group_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fm/rds_block_coding.h"
#include "fm/rds_character_map.h"
#include "records/shared_field.h"

namespace orvalis {
namespace {

constexpr double kGroupSeconds = 104.0 / 1187.5;  // one group of four 26-bit blocks
constexpr int kAfFiller = 205;
constexpr int kAfCountBase = 224;
constexpr int kAfLowFrequencyFollows = 250;
constexpr std::uint8_t kCarriageReturn = 13;
// Stands in when frame_index_ selects no frame, so that the comparison in build_group, at most 128
// bytes long, still has bytes to read.
constexpr std::uint8_t kNoFrame[129] = {};

}  // namespace

RdsGroupBuilder::RdsGroupBuilder(int group_type, RdsFrameList* frames, int* group_counter, RdsClock clock)
    : group_type_(group_type), frames_(frames), group_counter_(group_counter), clock_(clock) {}

void RdsGroupBuilder::restart_frames() {
  // Without a selected frame advance_frame skips its hold test and goes to frame 0. The position
  // beyond either text width makes build_group return false first, so the new entry does not wait
  // for the old frame's display time.
  frame_index_ = -1;
  char_pos_ = 99999;
}

std::uint8_t RdsGroupBuilder::mapped(std::uint8_t c) const {
  return windows1252 != 0 ? rds_code_for_character(c) : c;
}

bool RdsGroupBuilder::build_group(std::uint32_t blocks[4]) {
  if (group_type_ == kRdsGroup4A) {
    build_clock_time_group(blocks);
  } else {
    const std::uint8_t* text = kNoFrame;
    if (frame_index_ >= 0 && frame_index_ < frames_->frame_count()) {
      text = reinterpret_cast<const std::uint8_t*>(frames_->frame(frame_index_));
    }
    const auto n = static_cast<std::size_t>(std::min(frames_->width(), 128));
    // New content sets the repeat count back to 0, and for PS the scheduler then sends more 0A
    // groups. The same text expanded again keeps its count.
    if (std::memcmp(text, last_frame_text_.data(), n) != 0) {
      std::memcpy(last_frame_text_.data(), text, n);
      last_frame_text_[n] = 0;
      repeat_count_ = 0;
      raise_flag(frame_changed);
    }
    const bool built = group_type_ == kRdsGroup0A ? build_ps_group(text, blocks)
                                                  : build_radio_text_group(text, blocks);
    if (!built) return false;
  }
  // Reached only for a group really built, since this count is the time base of the display times.
  ++*group_counter_;
  return true;
}

// Lays out a count followed by the codes, filled up to an even length because a 0A group sends two
// entries. Codes 10 and 20 give 226, 10, 20, 205; an empty list gives 224, 205. A code above 204
// takes two entries, 210 becoming 250 and 6, but counts once.
void RdsGroupBuilder::rebuild_af_list() {
  int length = 1;
  int codes = 0;
  for (const int code : af_codes) {
    if (code == 0) continue;
    if (code <= 204) {
      af_list_[static_cast<std::size_t>(length++)] = code;
    } else {
      af_list_[static_cast<std::size_t>(length++)] = kAfLowFrequencyFollows;
      af_list_[static_cast<std::size_t>(length++)] = code - 204;
    }
    ++codes;
  }
  af_list_[0] = kAfCountBase + codes;
  if (length % 2 != 0) af_list_[static_cast<std::size_t>(length++)] = kAfFiller;
  af_list_length_ = length;
}

bool RdsGroupBuilder::build_ps_group(const std::uint8_t* text, std::uint32_t blocks[4]) {
  if (char_pos_ >= 8) return false;
  const std::uint32_t c1 = mapped(text[char_pos_]);
  const std::uint32_t c2 = mapped(text[char_pos_ + 1]);
  // Refreshed only at the start of a pass, so a changed setting cannot alter the count or the
  // length while the list is half sent.
  if (af_pair_pos_ == 0) rebuild_af_list();
  const int segment = char_pos_ / 2;
  // Decoder identification, one bit per segment, d3 first.
  const std::uint8_t di[4] = {di_dynamic_pty, di_compressed, di_artificial_head, di_stereo};
  const std::uint32_t di_bit = di[segment] != 0 ? 1u : 0u;
  // With tp 1, pty 10, ta 0, music 1 and a clear identification bit, segment 2 gives 0x54A. The
  // group type bits above stay 0 for 0A.
  const std::uint32_t b = (tp != 0 ? 1u : 0u) << 10 | static_cast<std::uint32_t>(pty & 31) << 5 |
                          (ta != 0 ? 1u : 0u) << 4 | (music != 0 ? 1u : 0u) << 3 | di_bit << 2 |
                          static_cast<std::uint32_t>(segment);
  const auto p = static_cast<std::size_t>(af_pair_pos_);
  const std::uint32_t c = static_cast<std::uint32_t>(af_list_[p] & 0xFF) << 8 |
                          static_cast<std::uint32_t>(af_list_[p + 1] & 0xFF);
  // The list position is independent of the text position, so a long list runs on across segments
  // and frames.
  af_pair_pos_ += 2;
  if (af_pair_pos_ >= af_list_length_) af_pair_pos_ = 0;
  blocks[0] = rds_block(static_cast<std::uint32_t>(pi), kRdsOffsetA);
  blocks[1] = rds_block(b, kRdsOffsetB);
  blocks[2] = rds_block(c, kRdsOffsetC);
  blocks[3] = rds_block(c1 << 8 | c2, kRdsOffsetD);
  char_pos_ += 2;
  return true;
}

bool RdsGroupBuilder::build_radio_text_group(const std::uint8_t* text, std::uint32_t blocks[4]) {
  if (char_pos_ >= 64) return false;
  std::uint32_t c[4];
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t raw = text[char_pos_ + i];
    if (ended) {
      c[i] = ' ';  // after the end mark: ignored by receivers
    } else if (raw == kCarriageReturn) {
      // The padding's first carriage return is the standard's end-of-message
      // mark: it is sent as itself, so a receiver clears the rest of its line,
      // and the frame ends with this segment.
      c[i] = kCarriageReturn;
      ended = true;
    } else {
      c[i] = mapped(raw);
    }
  }
  // Checked only at the first segment, so the flag holds still within a message. A receiver takes
  // a flip as a new text, so a repeated text must not cause one.
  if (char_pos_ == 0 && std::memcmp(text, last_radio_text_.data(), 64) != 0) {
    std::memcpy(last_radio_text_.data(), text, 64);
    ab_flag_ = 1 - ab_flag_;
  }
  const std::uint32_t b = 0x2000u | (tp != 0 ? 1u : 0u) << 10 | static_cast<std::uint32_t>(pty & 31) << 5 |
                          static_cast<std::uint32_t>(ab_flag_) << 4 | static_cast<std::uint32_t>(char_pos_ / 4);
  blocks[0] = rds_block(static_cast<std::uint32_t>(pi), kRdsOffsetA);
  blocks[1] = rds_block(b, kRdsOffsetB);
  blocks[2] = rds_block(c[0] << 8 | c[1], kRdsOffsetC);
  blocks[3] = rds_block(c[2] << 8 | c[3], kRdsOffsetD);
  // HELLO goes out as two groups, HELL and then O, the end mark and two spaces; jumping to 64
  // skips the other fourteen segments.
  char_pos_ = ended ? 64 : char_pos_ + 4;
  return true;
}

void RdsGroupBuilder::build_clock_time_group(std::uint32_t blocks[4]) {
  const RdsTime time = clock_.now();
  const std::tm& u = time.utc;
  const int offset = rds_half_hour_offset(time.utc_offset_seconds);
  const std::uint32_t sign = offset < 0 ? 1u : 0u;
  // The offset goes out as a sign and a count of half hours: 5 h 30 min ahead of UTC is sign 0 and
  // 11, 3 h 30 min behind is sign 1 and 7.
  const auto o = static_cast<std::uint32_t>(std::abs(offset)) & 31u;
  const int year = u.tm_year + 1900;
  const int month = u.tm_mon + 1;
  const auto mjd = static_cast<std::uint32_t>(rds_modified_julian_day(year, month, u.tm_mday));
  const auto hour = static_cast<std::uint32_t>(u.tm_hour);
  const auto minute = static_cast<std::uint32_t>(u.tm_min);
  const std::uint32_t b = 0x4000u | (tp != 0 ? 1u : 0u) << 10 | static_cast<std::uint32_t>(pty & 31) << 5 |
                          (mjd >> 15);
  // The 17-bit day number and the 5-bit hour both straddle blocks. Day 51544 puts 1 in the second
  // block and 18776 here; hour 21 adds its top bit here and leaves 5 for the fourth block.
  const std::uint32_t c = ((mjd & 0x7FFFu) << 1 | hour >> 4) & 0xFFFFu;
  const std::uint32_t d = (hour & 15u) << 12 | minute << 6 | sign << 5 | o;
  blocks[0] = rds_block(static_cast<std::uint32_t>(pi), kRdsOffsetA);
  blocks[1] = rds_block(b, kRdsOffsetB);
  blocks[2] = rds_block(c, kRdsOffsetC);
  blocks[3] = rds_block(d, kRdsOffsetD);
  // The hour shown is UTC, followed by the local offset, not the local hour.
  std::snprintf(clock_text_.data(), clock_text_.size(), "%4d/%02d/%02d  %2d:%02d %s %02d:%02d", year, month,
                u.tm_mday, u.tm_hour, u.tm_min, sign != 0 ? "-" : "+", static_cast<int>(o / 2),
                (o % 2) != 0 ? 30 : 0);
  raise_flag(clock_text_updated);
}

bool RdsGroupBuilder::advance_frame() {
  count_at_advance_ = *group_counter_;
  // Counted before the test below, so a minimum of 2 sends a new frame twice: 1 is still too few,
  // 2 is enough.
  ++repeat_count_;
  char_pos_ = 0;
  if (frames_ == nullptr) return false;
  if (frame_index_ >= 0 && frame_index_ < frames_->frame_count()) {
    if (repeat_count_ < frames_->min_repeats(frame_index_)) return true;
    // The added 1 includes the group about to be built. At 3 seconds, 34 groups make 2.98 s and
    // the frame repeats, while 35 make 3.07 s and it ends. A time of -1 never holds a frame here.
    const int groups = std::max(0, *group_counter_ - frame_start_count_) + 1;
    if (groups * kGroupSeconds < frames_->display_time(frame_index_)) return true;
  }
  frame_start_count_ = *group_counter_;
  if (frame_index_ + 1 < frames_->frame_count()) {
    ++frame_index_;
    return true;
  }
  // Position 0 of frame 0 is already selected here, so once the scheduler has expanded the next
  // entry build_group starts on it directly.
  frame_index_ = 0;
  return false;
}

}  // namespace orvalis
