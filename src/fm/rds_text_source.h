// One RDS text program (PS or radio text): entries separated by '/', each with an
// optional timing prefix before ':' and with macros for the date, the time and
// the contents of files. Expands one entry at a time.
//
// Real-time contract: `set_text` copies the text and reads the files it names
// (control thread, no block running). `rewind` and `expand_next_entry` run on the
// audio thread: they allocate nothing and never open a file; an entry's file
// macros use the contents read when the text was set.
#pragma once

#include <array>

#include "fm/rds_clock.h"
#include "fm/rds_macro_files.h"

namespace orvalis {

inline constexpr int kRdsPrefixCapacity = 255;
// \F insertions expanded in one entry: a file that inserts itself (directly or in
// a ring) stops here instead of running forever.
inline constexpr int kRdsInsertionsPerEntry = 16;

class RdsTextSource {
 public:
  explicit RdsTextSource(RdsClock clock = RdsClock());

  // Missing or empty text is stored as one blank; longer texts are cut to
  // kRdsTextCapacity characters. Takes effect at once while the source stands at
  // its start, otherwise at the next rewind.
  void set_text(const char* text);
  void rewind();

  // Expands the next entry into `prefix` (kRdsPrefixCapacity + 1 characters) and
  // `text` (kRdsTextCapacity + 1); false when the program is used up.
  bool expand_next_entry(char* prefix, char* text, int& scroll, int& bars);

  const char* raw_text() const { return raw_text_.data(); }
  const char* working_text() const { return working_text_.data(); }
  bool single_entry() const { return single_entry_; }
  bool ended_with_slash() const { return ended_with_slash_; }
  int position() const { return position_; }

 private:
  void append_field(char kind, bool leading_zeros, int width, char field, const RdsTime& time);
  void append(char c);
  void append_text(const char* text, int length);
  // Handles \R, \F and \W after the letter; returns the next position.
  int expand_file_macro(char letter, int pos, int& insertions);

  RdsClock clock_;
  RdsMacroFiles files_;
  std::array<char, kRdsTextCapacity + 1> raw_text_{};
  std::array<char, kRdsTextCapacity + 1> working_text_{};
  std::array<char, kRdsTextCapacity + 1> insertion_{};  // the next working text while building it
  std::array<char, kRdsTextCapacity + 1> entry_text_{};  // K: the entry's text so far
  int raw_length_ = 0;
  int working_length_ = 0;
  int entry_length_ = 0;
  int position_ = 0;
  bool single_entry_ = false;
  bool rewind_pending_ = true;
  bool ended_with_slash_ = false;
};

}  // namespace orvalis
