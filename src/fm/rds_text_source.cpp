/*
 * Expands a text program one entry at a time, turning date, time and file macros into plain
 * characters. set_text stores the raw text and has the files it names read; rewind copies the raw
 * text to the working text. expand_next_entry consumes the working text from position_ up to the
 * next '/' and returns false once it is used up, until a rewind starts the next cycle. The working
 * copy is separate because an \F macro rewrites it, and a rewind brings the macros back to be
 * evaluated afresh.
 */
#include "fm/rds_text_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace orvalis {
namespace {

constexpr char kTrackInfoText[] =
    "ERROR: CURRENT TRACK INFO IS ONLY AVAILABLE IN THE WINAMP PLUGIN VERSION OF QZ ORVALIS";

bool is_file_letter(char x) { return x == 'R' || x == 'r' || x == 'F' || x == 'f'; }

}  // namespace

RdsTextSource::RdsTextSource(RdsClock clock) : clock_(clock) {
  raw_text_[0] = ' ';
  raw_length_ = 1;
  rewind();
}

void RdsTextSource::set_text(const char* text) {
  // This view points into working_text_, so load_for must run before rewind overwrites that
  // buffer.
  const std::string_view previous(working_text_.data(), static_cast<std::size_t>(working_length_));
  std::string_view incoming = text == nullptr ? std::string_view() : std::string_view(text);
  if (incoming.empty()) incoming = " ";
  raw_length_ = static_cast<int>(std::min<std::size_t>(incoming.size(), kRdsTextCapacity));
  std::memcpy(raw_text_.data(), incoming.data(), static_cast<std::size_t>(raw_length_));
  raw_text_[static_cast<std::size_t>(raw_length_)] = '\0';
  // The text being expanded keeps its files until its cycle ends.
  files_.load_for(std::string_view(raw_text_.data(), static_cast<std::size_t>(raw_length_)), previous);
  // The flag is true from construction until the first call, so the first text replaces the
  // initial blank even if that blank has already been expanded.
  if (rewind_pending_ || position_ == 0) {
    rewind_pending_ = false;
    rewind();
  }
}

void RdsTextSource::rewind() {
  std::memcpy(working_text_.data(), raw_text_.data(), static_cast<std::size_t>(raw_length_) + 1);
  working_length_ = raw_length_;
  position_ = 0;
  ended_with_slash_ = false;
}

void RdsTextSource::append(char c) {
  if (entry_length_ < kRdsTextCapacity) entry_text_[static_cast<std::size_t>(entry_length_++)] = c;
}

void RdsTextSource::append_text(const char* text, int length) {
  for (int i = 0; i < length; ++i) append(text[i]);
}

void RdsTextSource::append_field(char kind, bool leading_zeros, int width, char field,
                                 const RdsTime& time) {
  const std::tm& t = time.local;
  int value = 0;
  const bool is_time = (kind == 'T' || kind == 't');
  if (is_time) {
    switch (field) {
      case 'H': case 'h': value = t.tm_hour; break;
      case 'U': case 'u': value = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12; break;
      case 'M': case 'm': value = t.tm_min; break;
      case 'S': case 's': value = t.tm_sec; break;
      case 'A': append(t.tm_hour < 12 ? 'A' : 'P'); return;
      case 'a': append(t.tm_hour < 12 ? 'a' : 'p'); return;
      default: append('-'); return;
    }
  } else {
    switch (field) {
      case 'D': case 'd': value = t.tm_mday; break;
      case 'M': case 'm': value = t.tm_mon + 1; break;
      case 'Y': case 'y': value = t.tm_year + 1900; break;
      default: append('-'); return;
    }
  }
  width = std::min(width, 64);
  char digits[80];
  int length = 0;
  // Widths of 1 to 9 keep the limit inside an int. With width 2 the year 2025 exceeds the limit
  // 100 and prints as 25; 2005 prints as 05 even without the leading-zero flag.
  if (width > 0 && width < 10) {
    int limit = 1;
    for (int i = 0; i < width; ++i) limit *= 10;
    if (value >= limit) {
      // Too many digits for the field: its last `width` digits, zero-filled.
      length = std::snprintf(digits, sizeof digits, "%0*d", width, value % limit);
      append_text(digits, length);
      return;
    }
  }
  length = leading_zeros ? std::snprintf(digits, sizeof digits, "%0*d", width, value)
                         : std::snprintf(digits, sizeof digits, "%*d", width, value);
  append_text(digits, std::clamp(length, 0, static_cast<int>(sizeof digits) - 1));
}

// `pos` comes in just past the macro letter. The result is the position after the macro, or 0 when
// an \F insertion has replaced the working text. An entry with such a macro no longer counts as
// single, even when it is the whole program.
int RdsTextSource::expand_file_macro(char letter, int pos, int& insertions) {
  single_entry_ = false;
  const char* w = working_text_.data();
  if (is_file_letter(letter) && pos < working_length_ && w[pos] == 'D') ++pos;
  std::string_view name;
  bool named = false;
  if (pos < working_length_ && w[pos] == '"') {
    const char* close = static_cast<const char*>(
        std::memchr(w + pos + 1, '"', static_cast<std::size_t>(working_length_ - pos - 1)));
    if (close == nullptr) {
      pos = working_length_;  // the name runs to the end and nothing is read
    } else {
      name = std::string_view(w + pos + 1, static_cast<std::size_t>(close - (w + pos + 1)));
      named = true;
      pos = static_cast<int>(close - w) + 1;
    }
  }
  const bool upper_case = (letter == 'W' || letter == 'R' || letter == 'F');
  if (letter == 'W' || letter == 'w') {
    const int room = kRdsTextCapacity - entry_length_;
    entry_length_ += append_file_characters(kTrackInfoText, upper_case,
                                            entry_text_.data() + entry_length_, room);
    return pos;
  }
  if (!named) return pos;
  const std::string* contents = files_.find(name);
  if (contents == nullptr) return pos;
  // \R contents go straight into the entry, so a '/' or ':' in that file is an ordinary character,
  // whereas \F contents are expanded like typed text.
  if (letter == 'R' || letter == 'r') {
    const int room = kRdsTextCapacity - entry_length_;
    entry_length_ += append_file_characters(*contents, upper_case, entry_text_.data() + entry_length_, room);
    return pos;
  }
  if (insertions >= kRdsInsertionsPerEntry) return pos;
  ++insertions;
  // The file followed by the rest of the text becomes the working text, cut to
  // the text capacity, and expansion goes on at its start.
  int length = append_file_characters(*contents, upper_case, insertion_.data(), kRdsTextCapacity);
  // With "A\F"f"/B" and a file f holding "X/Y", the working text becomes "X/Y/B" and the entries
  // are "AX", "Y" and "B". What stood before `pos` can go, since it has been expanded already. The
  // result is built in insertion_ because the rest is still being read from working_text_.
  const int rest = std::min(working_length_ - pos, kRdsTextCapacity - length);
  std::memcpy(insertion_.data() + length, w + pos, static_cast<std::size_t>(rest));
  length += rest;
  std::memcpy(working_text_.data(), insertion_.data(), static_cast<std::size_t>(length));
  working_text_[static_cast<std::size_t>(length)] = '\0';
  working_length_ = length;
  return 0;
}

bool RdsTextSource::expand_next_entry(char* prefix, char* text, int& scroll, int& bars) {
  scroll = 0;
  bars = 0;
  // One reading serves the whole entry, so its hour and minute fields cannot straddle a change of
  // the hour.
  const RdsTime time = clock_.now();
  if (position_ >= working_length_) return false;
  single_entry_ = (position_ == 0);
  ended_with_slash_ = false;
  char prefix_buffer[kRdsPrefixCapacity + 1];
  int prefix_length = 0;
  bool colon_seen = false;
  entry_length_ = 0;
  int insertions = 0;
  int pos = position_;
  while (pos < working_length_) {
    const char c = working_text_[static_cast<std::size_t>(pos)];
    if (c == '\\') {
      if (pos + 1 >= working_length_) {
        pos = working_length_;  // a lone backslash at the end is dropped
        break;
      }
      const char x = working_text_[static_cast<std::size_t>(pos + 1)];
      pos += 2;
      if (x == 'D' || x == 'd' || x == 'T' || x == 't') {
        bool zeros = false;
        if (pos < working_length_ && working_text_[static_cast<std::size_t>(pos)] == '0') {
          zeros = true;
          ++pos;
        }
        int width = 0;
        while (pos < working_length_ && working_text_[static_cast<std::size_t>(pos)] >= '0' &&
               working_text_[static_cast<std::size_t>(pos)] <= '9') {
          // The cap keeps a long run of digits from overflowing; append_field later lowers the
          // width to 64.
          width = std::min(width * 10 + (working_text_[static_cast<std::size_t>(pos)] - '0'), 1000);
          ++pos;
        }
        // When the text ends here the field is '\0', which append_field renders as '-'.
        const char field = pos < working_length_ ? working_text_[static_cast<std::size_t>(pos++)] : '\0';
        append_field(x, zeros, width, field, time);
      } else if (is_file_letter(x) || x == 'W' || x == 'w') {
        pos = expand_file_macro(x, pos, insertions);
      } else {
        append(x);
      }
      continue;
    }
    ++pos;
    switch (c) {
      case '/': ended_with_slash_ = true; break;
      case ':':
        // The first ':' turns what was collected into the timing prefix and later ones are
        // dropped. "12:30" therefore yields prefix "12" and text "30"; a visible colon is written
        // "\:".
        if (!colon_seen) {
          colon_seen = true;
          prefix_length = std::min(entry_length_, kRdsPrefixCapacity);
          std::memcpy(prefix_buffer, entry_text_.data(), static_cast<std::size_t>(prefix_length));
          entry_length_ = 0;
        }
        continue;
      case '<': ++scroll; continue;
      case '>': --scroll; continue;
      case '|': ++bars; continue;
      default: append(c); continue;
    }
    break;  // only '/' leaves the loop here
  }
  position_ = pos;
  std::memcpy(prefix, prefix_buffer, static_cast<std::size_t>(prefix_length));
  prefix[prefix_length] = '\0';
  std::memcpy(text, entry_text_.data(), static_cast<std::size_t>(entry_length_));
  text[entry_length_] = '\0';
  // An entry stays single only if it began at 0 and used up the whole text. "ABC/" still
  // qualifies, and ended_with_slash_ tells it from "ABC".
  if (position_ != working_length_) single_entry_ = false;
  return true;
}

}  // namespace orvalis
