// Cuts one expanded RDS text entry into frames (whole, scrolled, or one centred
// word per PS frame) and applies the entry's timing prefix to them.
//
// Real-time contract: runs on the audio thread when a frame list is used up;
// works in its own fixed buffer and the list's preallocated storage, allocates
// nothing and never blocks.
#pragma once

#include <array>

#include "fm/rds_frame_list.h"
#include "fm/rds_macro_files.h"
#include "fm/rds_text_source.h"

namespace orvalis {

class RdsTextSegmenter {
 public:
  void segment_entry(RdsFrameList& frames, const char* prefix, const char* text, int scroll, int bars,
                     float default_seconds, bool single_entry);

  // Timing prefix for the frames first..last (one group): see the .cpp.
  static void parse_timing(RdsFrameList& frames, const char* prefix, int first, int last);

 private:
  void split_words(RdsFrameList& frames, const char* text, int length, int scroll, int bars);
  void end_word(RdsFrameList& frames, bool word_mode, int scroll);
  static void add_frames(RdsFrameList& frames, const char* text, int length, int scroll);

  std::array<char, kRdsTextCapacity + 9> word_{};
  int word_length_ = 0;
};

}  // namespace orvalis
