/*
 * Turns one expanded text entry into frames and gives them their timing. segment_entry cuts the
 * text first, then sets a default timing on each frame, and last applies the prefix group by
 * group, so the three steps must keep this order. The scroll index that add_frames passes along
 * ties them together: 0 marks an unscrolled frame, and 1 upward numbers the frames of one scroll
 * run. Words are collected in the shared buffer word_, which end_word turns into frames and
 * empties.
 */
#include "fm/rds_text_segmenter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orvalis {
namespace {

constexpr int kPsWidth = 8;
constexpr int kTimingCharacters = 32;  // characters of one timing that count

// -1 marks a value the item did not give: "5s" yields seconds 5 and repeats -1, while "2.5s3t"
// yields 2.5 and 3.
struct Timing {
  float seconds = -1.0f;
  int repeats = -1;
};

// Digits and '.' collect a number; 's' ends it as seconds, 't' as repetitions;
// anything else is skipped without ending it.
Timing parse_timing_value(const char* text, int length) {
  Timing timing;
  char number[kTimingCharacters + 1];
  int used = 0;
  for (int i = 0; i < std::min(length, kTimingCharacters); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == '.') {
      number[used++] = c;
    } else if (c == 's' || c == 'S' || c == 't' || c == 'T') {
      number[used] = '\0';
      if (c == 's' || c == 'S') {
        timing.seconds = std::strtof(number, nullptr);
      } else {
        timing.repeats = static_cast<int>(std::strtol(number, nullptr, 10));
      }
      // The next number starts fresh. A unit letter without digits converts an empty string, which
      // gives 0 and not -1.
      used = 0;
    }
  }
  return timing;
}

int parse_int(const char* begin, const char* end, int missing) {
  if (begin == end) return missing;
  char buffer[32];
  const auto length = static_cast<std::size_t>(std::min<long>(end - begin, 31));
  std::memcpy(buffer, begin, length);
  buffer[length] = '\0';
  return static_cast<int>(std::strtol(buffer, nullptr, 10));
}

// Frame number within a group: 1 is the first, -1 the last.
int group_frame(int number, int first, int last) { return number > 0 ? first + number - 1 : last + number + 1; }

void apply_item(RdsFrameList& frames, const char* item, int length, int first, int last) {
  const char* equals = static_cast<const char*>(std::memchr(item, '=', static_cast<std::size_t>(length)));
  if (equals == nullptr) {
    const Timing timing = parse_timing_value(item, length);
    for (int i = first; i <= last; ++i) frames.set_timing(i, timing.seconds, timing.repeats);
    return;
  }
  const Timing timing = parse_timing_value(equals + 1, static_cast<int>(item + length - equals - 1));
  int a = 0;
  int b = 0;
  const char* dots = nullptr;
  for (const char* p = item; p + 1 < equals; ++p) {
    if (p[0] == '.' && p[1] == '.') {
      dots = p;
      break;
    }
  }
  if (dots == nullptr) {
    a = b = parse_int(item, equals, 0);
  } else {
    // An open bound means the edge of the group: "..3" runs from the first frame to the third,
    // "2.." from the second to the last.
    a = parse_int(item, dots, 1);
    b = parse_int(dots + 2, equals, -1);
  }
  const bool single = (first == last);
  int low = 0;
  int high = 0;
  // Number 0, or none as in "=5s", addresses a group of one frame; other numbers address groups of
  // several frames. Items of the wrong kind are skipped, so one prefix can serve both.
  if (a == 0) {
    if (b != 0 || !single) return;
    low = high = first;
  } else {
    if (b == 0 || single) return;
    // In a group of frames 10 to 14, "2..-2" gives low 11 and high 13. Clamping keeps an item from
    // touching a neighbouring group.
    low = std::max(group_frame(a, first, last), first);
    high = std::min(group_frame(b, first, last), last);
  }
  if (low > high || low < 0 || high >= frames.frame_count()) return;
  for (int i = low; i <= high; ++i) frames.set_timing(i, timing.seconds, timing.repeats);
}

}  // namespace

void RdsTextSegmenter::parse_timing(RdsFrameList& frames, const char* prefix, int first, int last) {
  // Items separated by ','; blanks are ignored. An empty item leaves the defaults.
  char item[kRdsPrefixCapacity + 1];
  const char* p = prefix;
  for (;;) {
    int length = 0;
    for (; *p != '\0' && *p != ','; ++p) {
      if (*p != ' ' && length < kRdsPrefixCapacity) item[length++] = *p;
    }
    if (length > 0) apply_item(frames, item, length, first, last);
    if (*p == '\0') break;
    ++p;
  }
}

void RdsTextSegmenter::segment_entry(RdsFrameList& frames, const char* prefix, const char* text, int scroll,
                                     int bars, float default_seconds, bool single_entry) {
  frames.clear();
  split_words(frames, text, static_cast<int>(std::strlen(text)), scroll, bars);
  const int count = frames.frame_count();
  // A program of one entry and one frame has nothing to alternate with.
  if (single_entry && count == 1) default_seconds = 0.0f;
  for (int i = 0; i < count; ++i) {
    if (frames.scroll_index(i) == 0) {
      frames.set_timing(i, default_seconds, -1);
    } else {
      frames.set_timing(i, -1.0f, 2);  // every scrolled frame is sent twice
    }
  }
  // Scroll indexes 0 1 2 3 1 2 form the groups 0..0, 1..3 and 4..5, because an index of 1 starts
  // another run. The whole prefix is applied anew to each group.
  for (int first = 0; first < count;) {
    int last = first;
    if (frames.scroll_index(first) != 0) {
      while (last + 1 < count && frames.scroll_index(last + 1) > 1) ++last;
    }
    parse_timing(frames, prefix, first, last);
    first = last + 1;
  }
}

void RdsTextSegmenter::split_words(RdsFrameList& frames, const char* text, int length, int scroll, int bars) {
  const bool word_mode = frames.ps_kind() && scroll == 0 && bars == 0;
  if (word_mode) {
    while (length > kPsWidth && text[length - 1] == ' ') --length;
  }
  if (!word_mode && bars != 1 && bars != 2) {
    add_frames(frames, text, length, scroll);
    return;
  }
  word_length_ = 0;
  const auto append = [this](char c) {
    if (word_length_ < kRdsTextCapacity) word_[static_cast<std::size_t>(word_length_++)] = c;
  };
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c != ' ') {
      append(c);
    } else if (!word_mode && bars == 2) {
      end_word(frames, word_mode, scroll);
    } else if (word_length_ >= kPsWidth) {
      end_word(frames, word_mode, scroll);
    } else {
      // Keep the blank when the next word still fits the frame with it.
      int extent = 9;
      // "AB CDE FG" shows the rule: after "AB" the next word ends at distance 4, within the 6
      // places left, so the blank stays. After "AB CDE" only 2 places are left and no end is
      // found, so extent stays 9 and "FG" starts a new frame.
      for (int distance = 1; distance <= kPsWidth - word_length_; ++distance) {
        if (i + distance >= length || text[i + distance] == ' ') {
          extent = distance + word_length_ - 1;
          break;
        }
      }
      if (extent <= kPsWidth) {
        append(' ');
      } else {
        end_word(frames, word_mode, scroll);
      }
    }
  }
  end_word(frames, word_mode, scroll);
}

void RdsTextSegmenter::end_word(RdsFrameList& frames, bool word_mode, int scroll) {
  // The length test also keeps `lead` from going negative: a word of 12 would give -2 and move the
  // text before the buffer.
  if (word_mode && word_length_ < 7) {
    // Centre a short word: (8 - length) / 2 leading blanks.
    const int lead = (kPsWidth - word_length_) / 2;
    std::memmove(word_.data() + lead, word_.data(), static_cast<std::size_t>(word_length_));
    std::memset(word_.data(), ' ', static_cast<std::size_t>(lead));
    word_length_ += lead;
  }
  add_frames(frames, word_.data(), word_length_, scroll);
  word_length_ = 0;
}

void RdsTextSegmenter::add_frames(RdsFrameList& frames, const char* text, int length, int scroll) {
  const int width = frames.width();
  const char pad = frames.ps_kind() ? ' ' : '\r';
  if (scroll > 0) {
    // The last offset is the first one whose frame reaches the end of the text. For length 12,
    // width 8 and scroll 3, end is 7 and the offsets are 0, 3 and 6.
    const int end = length - width + scroll;
    if (end > 0) {
      int index = 1;
      for (int offset = 0; offset < end; offset += scroll) frames.add_frame(text, length, offset, index++, pad);
      return;
    }
  } else if (scroll < 0) {
    const int step = -scroll;
    // Rounds down to a multiple of the step, so the same offsets come in reverse: 6, 3, 0 for
    // length 12, width 8 and step 3.
    int start = length - width + step - 1;
    start -= start % step;
    if (start >= 0) {
      int index = 1;
      for (int offset = start; offset >= 0; offset -= step) frames.add_frame(text, length, offset, index++, pad);
      return;
    }
  }
  frames.add_frame(text, length, 0, 0, pad);
}

}  // namespace orvalis
