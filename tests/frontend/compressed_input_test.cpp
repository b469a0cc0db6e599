#include "frontend/compressed_input.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Bytes = std::string;

// The first bytes of inputs as the header test reads them (at most 12), and the
// format named, or "" for audio the program processes.
TEST(CompressedFormatOf, NamesCompressedAndContainerSignaturesOnly) {
  struct Case {
    const char* name;
    Bytes head;
    const char* format;
    const char* article;
  };
  const Case cases[] = {
      {"Ogg page", Bytes("OggS\0\x02\0\0\0\0\0\0", 12), "Ogg", "an"},
      {"FLAC stream", Bytes("fLaC\0\0\0\x22\x10\0\x10\0", 12), "FLAC", "a"},
      {"ID3v2.3 tag", Bytes("ID3\x03\0\0\0\0\x01\x05\xFF\xFB", 12), "MP3", "an"},
      {"ID3v2.2 tag", Bytes("ID3\x02\0\0", 6), "MP3", "an"},
      {"ID3v2.4 tag", Bytes("ID3\x04", 4), "MP3", "an"},
      {"RIFF AVI", Bytes("RIFF\x10\0\0\0AVI ", 12), "RIFF/AVI", "a"},
      {"RIFF MIDI", Bytes("RIFF\x10\0\0\0RMID", 12), "RIFF/RMID", "a"},
      // Audio and what cannot be told from its start.
      {"RIFF WAVE", Bytes("RIFF\x10\0\0\0WAVE", 12), "", ""},
      {"RIFF too short to tell", Bytes("RIFF\x10\0\0\0", 8), "", ""},
      {"RIFF of no printable form", Bytes("RIFF\x10\0\0\0\x01\x02\x03\x04", 12), "", ""},
      {"RIFF of a blank form", Bytes("RIFF\x10\0\0\0    ", 12), "", ""},
      {"ID3 with no version byte", Bytes("ID3", 3), "", ""},
      {"ID3 with a version never written", Bytes("ID3\x41\0\0", 6), "", ""},
      {"lower-case signature", Bytes("oggs\0\0", 6), "", ""},
      {"signature not at the start", Bytes("\0\0OggS\0\0", 8), "", ""},
      {"shorter than a signature", Bytes("Ogg", 3), "", ""},
      {"empty", Bytes(), "", ""},
      // Raw PCM that starts like an MPEG frame sync: samples of -1, or 0xFBFF.
      {"raw samples of -1", Bytes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), "", ""},
      {"raw sample 0xFBFF", Bytes("\xFF\xFB\x90\x64\0\0\0\0\0\0\0\0", 12), "", ""},
      {"raw silence", Bytes(12, '\0'), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CompressedFormat> format = compressed_format_of(c.head);
    if (*c.format == '\0') {
      EXPECT_FALSE(format.has_value()) << format->name;
      continue;
    }
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->name, c.format);
    EXPECT_STREQ(format->article, c.article);
  }
}

TEST(CompressedFormatOf, RefusalNamesTheFileTwiceAndStandardInputAsItIsTyped) {
  test::Console named;
  report_compressed_input(CompressedFormat{"FLAC", "a"}, "song.flac", named.stream());
  EXPECT_EQ(named.text(), "Error: song.flac is a FLAC file, not PCM; decode it first, e.g. ffmpeg -i song.flac -f wav -\n");
  test::Console piped;
  report_compressed_input(CompressedFormat{"Ogg", "an"}, "-", piped.stream());
  EXPECT_EQ(piped.text(), "Error: <stdin> is an Ogg file, not PCM; decode it first, e.g. ffmpeg -i - -f wav -\n");
}

}  // namespace
}  // namespace orvalis
