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

// The refusal names the file as every message does and, for what sox reads,
// a command that decodes it at the rate in use, with the file name as a shell
// takes it and a copy's name that never is the input's.
TEST(CompressedFormatOf, RefusalNamesTheFileAndASoxCommandThatDecodesIt) {
  const CompressedFormat ogg{"Ogg", "an", true};
  const CompressedFormat flac{"FLAC", "a", true};
  const CompressedFormat mp3{"MP3", "an", true, true};
  const CompressedFormat avi{"RIFF/AVI", "a"};
  const std::string decode = "decode it first, e.g. sox -G ";
  const std::string conversion = " -b 16 -e signed-integer -c 2 -r ";
  struct Case {
    const char* what;
    CompressedFormat format;
    std::string input_name;
    float rate_hz;
    std::string shown;   // the name as the sentence shows it
    std::string advice;  // after "not PCM; "
  };
  const Case cases[] = {
      {"a file", flac, "song.flac", 44100.0f, "song.flac", decode + "song.flac" + conversion + "44100 song.wav"},
      {"the rate in use", ogg, "music/song.ogg", 192000.0f, "music/song.ogg",
       decode + "music/song.ogg" + conversion + "192000 music/song.wav"},
      {"standard input", ogg, "-", 48000.0f, "<stdin>", decode + "-" + conversion + "48000 -t wav -"},
      {"MP3 needs its format library", mp3, "a.mp3", 44100.0f, "a.mp3",
       decode + "a.mp3" + conversion + "44100 a.wav (sox reads MP3 with Debian's libsox-fmt-mp3)"},
      {"a compressed file named .wav", ogg, "odd.wav", 44100.0f, "odd.wav",
       decode + "odd.wav" + conversion + "44100 odd-pcm.wav"},
      {"no extension, a point in a folder name", flac, "v1.2/take", 44100.0f, "v1.2/take",
       decode + "v1.2/take" + conversion + "44100 v1.2/take.wav"},
      {"blanks and quotes", ogg, "My Song's \"Best\".ogg", 44100.0f, "My Song's \\x22Best\\x22.ogg",
       decode + "'My Song'\\''s \"Best\".ogg'" + conversion + "44100 'My Song'\\''s \"Best\".wav'"},
      {"control bytes", ogg, "a\x1b[2J\r.ogg", 44100.0f, "a\\x1B[2J\\x0D.ogg",
       decode + "a\\x1B[2J\\x0D.ogg" + conversion + "44100 a\\x1B[2J\\x0D.wav"},
      {"a form sox does not read", avi, "clip.avi", 44100.0f, "clip.avi",
       "take its audio out as 16-bit stereo PCM first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Console console;
    report_compressed_input(c.format, c.input_name, c.rate_hz, console.stream());
    EXPECT_EQ(console.text(), "Error: " + c.shown + " is " + c.format.article + " " + c.format.name +
                                  " file, not PCM; " + c.advice + "\n");
  }
}

}  // namespace
}  // namespace orvalis
