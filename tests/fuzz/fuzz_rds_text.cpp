// The radio-text programs: the macro expander (date and time fields, files read
// whole or inserted and expanded, the track-info text, timing prefixes, scroll
// and bar marks) and the segmenter that cuts each entry into PS or radio-text
// frames with their timings. File macros name files of the fixture folder,
// which is the working directory of the run.
//
// Input: four bytes of clock time (seconds since 1970, little-endian), one
// control byte, then the text. A zero byte in the text ends the first program
// and starts a second one, which is set after as many entries of the first as
// the control byte's low six bits say, as the program replaces a text while the
// old one is still being sent. Bit 6 cuts the entries into PS frames instead of
// radio-text frames.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fm/rds_frame_list.h"
#include "fm/rds_text_segmenter.h"
#include "fm/rds_text_source.h"

namespace {

std::time_t clock_time = 0;
std::time_t fixed_time() { return clock_time; }

// Enough for every entry of the longest program, with each of its entries
// inserting files.
constexpr int kMaxEntries = 20000;

struct Workspace {
  orvalis::RdsTextSegmenter segmenter;
  orvalis::RdsFrameList ps_frames{8, true};
  orvalis::RdsFrameList rt_frames{64, false};
  char prefix[orvalis::kRdsPrefixCapacity + 1] = {};
  char text[orvalis::kRdsTextCapacity + 1] = {};
};

// Expands and segments one entry as the group scheduler does; false when the
// program is used up.
bool send_entry(Workspace& work, orvalis::RdsTextSource& source, bool ps_kind) {
  int scroll = 0;
  int bars = 0;
  if (!source.expand_next_entry(work.prefix, work.text, scroll, bars)) return false;
  if (std::strlen(work.prefix) > orvalis::kRdsPrefixCapacity || std::strlen(work.text) > orvalis::kRdsTextCapacity) {
    std::fprintf(stderr, "an expanded entry overran its buffer\n");
    std::abort();
  }
  orvalis::RdsFrameList& frames = ps_kind ? work.ps_frames : work.rt_frames;
  work.segmenter.segment_entry(frames, work.prefix, work.text, scroll, bars, ps_kind ? 3.0f : 60.0f,
                               source.single_entry());
  for (int i = 0; i < frames.frame_count(); ++i) {
    (void)frames.display_time(i);
    (void)frames.min_repeats(i);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* folder = std::getenv("ORVALIS_FUZZ_MACRO_FOLDER");
  if (folder == nullptr) folder = ORVALIS_FUZZ_MACRO_FOLDER;
  if (chdir(folder) != 0) {
    std::fprintf(stderr, "cannot enter the macro file folder %s\n", folder);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  static Workspace work;
  clock_time = static_cast<std::time_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                        (static_cast<std::uint32_t>(data[3]) << 24));
  const int switch_after = data[4] & 0x3F;
  const bool ps_kind = (data[4] & 0x40) != 0;
  const std::string input(reinterpret_cast<const char*>(data + 5), size - 5);
  const std::size_t zero = input.find('\0');
  const std::string first = input.substr(0, zero);
  const std::string second = zero == std::string::npos ? std::string() : input.substr(zero + 1);

  orvalis::RdsTextSource source(fixed_time);
  source.set_text(first.c_str());
  int sent = 0;
  bool switched = zero == std::string::npos;
  while (sent < kMaxEntries) {
    if (!switched && sent == switch_after) {
      source.set_text(second.c_str());
      switched = true;
    }
    if (!send_entry(work, source, ps_kind)) {
      if (switched) break;
      source.rewind();  // the program starts again, as on air
      if (!send_entry(work, source, ps_kind)) break;
    }
    ++sent;
  }
  if (sent == kMaxEntries) {
    std::fprintf(stderr, "the program did not end after %d entries\n", kMaxEntries);
    std::abort();
  }
  // After a program ends the scheduler rewinds it: the second text is in force.
  source.rewind();
  while (sent < 2 * kMaxEntries && send_entry(work, source, ps_kind)) ++sent;
  return 0;
}
