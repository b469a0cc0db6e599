#include "frontend/compressed_input.h"
#include "frontend/frame_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Bytes = std::string;

// Frames in a run that names MPEG audio or ADTS.
constexpr int kRun = kFramesInARun;

// An MPEG audio frame header: `second_byte` holds the sync's last bits, the
// version and the layer (0xFB: MPEG-1 layer III), then the bitrate index, the
// rate index and the padding bit.
Bytes mpeg_header(unsigned second_byte, int bitrate_index, int rate_index, bool padded = false) {
  return {'\xFF', static_cast<char>(second_byte),
          static_cast<char>(bitrate_index << 4 | rate_index << 2 | (padded ? 2 : 0)), '\0'};
}

// `count` MPEG audio frames: `header` (four bytes) at the start of every
// `frame_bytes`, zeros between.
Bytes mpeg_frames(const Bytes& header, std::size_t frame_bytes, int count) {
  Bytes frame = header;
  frame.resize(frame_bytes, '\0');
  Bytes frames;
  for (int i = 0; i < count; ++i) frames += frame;
  return frames;
}

// An ADTS header (MPEG-4, no CRC) of an AAC LC frame of `frame_bytes` with
// `rate_index` and `channels`.
Bytes adts_header(std::size_t frame_bytes, int rate_index = 4, int channels = 2) {
  return {'\xFF', '\xF1', static_cast<char>(1 << 6 | rate_index << 2 | channels >> 2),
          static_cast<char>((channels & 3) << 6 | frame_bytes >> 11), static_cast<char>(frame_bytes >> 3 & 0xFF),
          static_cast<char>((frame_bytes & 7) << 5 | 0x1F), '\xFC'};
}

// `count` ADTS frames of `frame_bytes`, with bytes of 0x21 behind the headers.
Bytes adts_frames(std::size_t frame_bytes, int count, int rate_index = 4, int channels = 2) {
  Bytes frame = adts_header(frame_bytes, rate_index, channels);
  frame.resize(frame_bytes, '\x21');
  Bytes frames;
  for (int i = 0; i < count; ++i) frames += frame;
  return frames;
}

// Raw stereo PCM resting at `left` and `right`, `frames` samples each.
Bytes resting_feed(std::uint16_t left, std::uint16_t right, int frames) {
  Bytes feed;
  for (int i = 0; i < frames; ++i) {
    test::append_u16(feed, left);
    test::append_u16(feed, right);
  }
  return feed;
}

struct FormatCase {
  const char* name;
  Bytes head;
  const char* format;  // "" for audio the program processes
  bool whole_input = false;
};

void expect_formats(const FormatCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const FormatCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::optional<CompressedFormat> format = compressed_format_of(c.head, c.whole_input);
    if (*c.format == '\0') {
      EXPECT_FALSE(format.has_value()) << format->name;
    } else if (!format) {
      ADD_FAILURE() << "no format named";
    } else {
      EXPECT_EQ(format->name, c.format);
    }
  }
}

// The first bytes of inputs (for Ogg, up to its first packet), and the format
// named, or "" for audio the program processes.
TEST(CompressedFormatOf, NamesCompressedAndContainerSignaturesOnly) {
  // An Ogg page's header (27 bytes, the last the segment count) and its table.
  const Bytes ogg_page = Bytes("OggS\0\x02", 6) + Bytes(20, '\0') + "\x01\x13";
  const Bytes three_segments = Bytes("OggS\0\x02", 6) + Bytes(20, '\0') + "\x03\x01\x02\x03";
  const Bytes iso_media = "ISO media (MP4/M4A/MOV/3GP)";
  const FormatCase cases[] = {
      {"Ogg Opus", ogg_page + "OpusHead\x01\x02", "Ogg Opus"},
      {"Ogg Vorbis", ogg_page + "\x01vorbis\0", "Ogg Vorbis"},
      {"Ogg Opus after a longer segment table", three_segments + "OpusHead", "Ogg Opus"},
      {"Ogg FLAC: no decoder here", ogg_page + "\x7F" "FLAC\x01\0", "Ogg"},
      {"Ogg cut inside its first packet's name", ogg_page + "OpusHe", "Ogg"},
      {"Ogg cut inside its page header", Bytes("OggS\0\x02\0\0\0\0\0\0", 12), "Ogg"},
      {"FLAC stream", Bytes("fLaC\0\0\0\x22\x10\0\x10\0", 12), "FLAC"},
      {"AIFF", Bytes("FORM\0\0\x10\0AIFFCOMM", 16), "AIFF"},
      {"AIFF-C", Bytes("FORM\0\0\x10\0AIFCFVER", 16), "AIFF-C"},
      {"M4A", Bytes("\0\0\0\x20" "ftypM4A \0\0\0\0", 16), iso_media.c_str()},
      {"MOV", Bytes("\0\0\0\x14" "ftypqt  \0\0\0\0", 16), iso_media.c_str()},
      {"3GP", Bytes("\0\0\0\x18" "ftyp3gp4\0\0\0\0", 16), iso_media.c_str()},
      {"Matroska (EBML header)", Bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01", 9), "Matroska/WebM"},
      {"ASF (WMA)",
       Bytes("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C\xD0\x11\0\0", 20), "ASF/WMA"},
      {"Sun AU", Bytes(".snd\0\0\0\x2C\0\0\x89\xD0\0\0\0\x03", 16), "Sun AU"},
      {"CAF", Bytes("caff\0\x01\0\0desc", 12), "CAF"},
      {"WavPack", Bytes("wvpk\xB6\x1E\0\0\x07\x04\0\0", 12), "WavPack"},
      {"RF64", Bytes("RF64\xFF\xFF\xFF\xFFWAVEds64", 16), "RF64"},
      {"Wave64", Bytes("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0\x38\x8A", 18), "Wave64"},
      {"RIFF AVI", Bytes("RIFF\x10\0\0\0AVI ", 12), "RIFF/AVI"},
      {"RIFF MIDI", Bytes("RIFF\x10\0\0\0RMID", 12), "RIFF/RMID"},
      // Audio and what cannot be told from its start.
      {"RIFF WAVE", Bytes("RIFF\x10\0\0\0WAVE", 12), ""},
      // A WAVE file of 1,887,007,854 bytes: its RIFF size reads "ftyp".
      {"a WAVE whose size bytes read ftyp", Bytes("RIFFftypWAVEfmt ", 16), ""},
      {"RIFF too short to tell", Bytes("RIFF\x10\0\0\0", 8), ""},
      {"RIFF of no printable form", Bytes("RIFF\x10\0\0\0\x01\x02\x03\x04", 12), ""},
      {"RIFF of a blank form", Bytes("RIFF\x10\0\0\0    ", 12), ""},
      {"RF64 of another form", Bytes("RF64\xFF\xFF\xFF\xFF" "AVI ", 12), ""},
      {"CAF of another version", Bytes("caff\0\x02\0\0", 8), ""},
      {"lower-case signature", Bytes("oggs\0\0", 6), ""},
      {"signature not at the start", Bytes("\0\0OggS\0\0", 8), ""},
      {"shorter than a signature", Bytes("Ogg", 3), ""},
      {"empty", Bytes(), ""},
      {"empty, the whole input", Bytes(), "", true},
      {"raw silence", Bytes(12, '\0'), ""},
      {"an IFF form other than AIFF", Bytes("FORM\0\0\x10\08SVXVHDR", 16), ""},
      {"FORM, shorter than its form type", Bytes("FORM\0\0\x10", 7), ""},
      {"RF64, shorter than its form type", Bytes("RF64\xFF\xFF\xFF", 7), ""},
      {"riff without the rest of Wave64's GUID", Bytes("riff\x2E\x91\xCF\x11\0\0\0\0\0\0\0\0", 16), ""},
      {"ftyp not at byte 4", Bytes("ftypM4A \0\0\0\0", 12), ""},
      {"fty at byte 4, then another letter", Bytes("\0\0\0\x20" "ftyx" "M4A ", 12), ""},
      {"fty at byte 4, then the end", Bytes("\0\0\0\x20" "fty", 7), "", true},
  };
  expect_formats(cases, std::size(cases));
}

// Every bitrate of every version and layer gives the frame length the
// standard gives (bytes, without padding): a run of frames that long is MPEG
// audio, one of frames a byte shorter or longer is none.
TEST(CompressedFormatOf, EveryBitrateGivesItsFrameLength) {
  struct Row {
    const char* what;
    unsigned second_byte;
    int rate_index;
    std::size_t lengths[14];  // by bitrate index 1 to 14
  };
  const Row rows[] = {
      {"MPEG-1 layer I, 44.1 kHz", 0xFF, 0, {32, 68, 104, 136, 172, 208, 240, 276, 312, 348, 380, 416, 452, 484}},
      {"MPEG-1 layer II, 48 kHz", 0xFD, 1, {96, 144, 168, 192, 240, 288, 336, 384, 480, 576, 672, 768, 960, 1152}},
      {"MPEG-1 layer III, 44.1 kHz", 0xFB, 0, {104, 130, 156, 182, 208, 261, 313, 365, 417, 522, 626, 731, 835, 1044}},
      {"MPEG-1 layer III, 32 kHz", 0xFB, 2, {144, 180, 216, 252, 288, 360, 432, 504, 576, 720, 864, 1008, 1152, 1440}},
      {"MPEG-2 layer I, 22.05 kHz", 0xF7, 0, {68, 104, 120, 136, 172, 208, 240, 276, 312, 348, 380, 416, 484, 556}},
      {"MPEG-2 layer II, 24 kHz", 0xF5, 1, {48, 96, 144, 192, 240, 288, 336, 384, 480, 576, 672, 768, 864, 960}},
      {"MPEG-2 layer III, 22.05 kHz", 0xF3, 0, {26, 52, 78, 104, 130, 156, 182, 208, 261, 313, 365, 417, 470, 522}},
      {"MPEG-2.5 layer II, 11.025 kHz", 0xE5, 0,
       {104, 208, 313, 417, 522, 626, 731, 835, 1044, 1253, 1462, 1671, 1880, 2089}},
      {"MPEG-2.5 layer III, 8 kHz", 0xE3, 2, {72, 144, 216, 288, 360, 432, 504, 576, 720, 864, 1008, 1152, 1296, 1440}},
  };
  for (const Row& row : rows) {
    for (int index = 1; index <= 14; ++index) {
      SCOPED_TRACE(std::string(row.what) + ", bitrate index " + std::to_string(index));
      const Bytes header = mpeg_header(row.second_byte, index, row.rate_index);
      const std::size_t length = row.lengths[index - 1];
      EXPECT_TRUE(compressed_format_of(mpeg_frames(header, length, kRun), false).has_value());
      EXPECT_FALSE(compressed_format_of(mpeg_frames(header, length - 1, kRun), false).has_value());
      EXPECT_FALSE(compressed_format_of(mpeg_frames(header, length + 1, kRun), false).has_value());
    }
  }
  // The padding bit adds a slot: four bytes in layer I, one in the others.
  const FormatCase padded[] = {
      {"layer I, padded: 416 + 4", mpeg_frames(mpeg_header(0xFF, 12, 0, true), 420, kRun), "MP1"},
      {"layer I, padded, one byte added", mpeg_frames(mpeg_header(0xFF, 12, 0, true), 417, kRun), ""},
      {"layer II, padded: 1,044 + 1", mpeg_frames(mpeg_header(0xE5, 9, 0, true), 1045, kRun), "MP2"},
      {"layer III, padded: 417 + 1", mpeg_frames(mpeg_header(0xFB, 9, 0, true), 418, kRun), "MP3"},
      {"layer III, padded, four bytes added", mpeg_frames(mpeg_header(0xFB, 9, 0, true), 421, kRun), ""},
  };
  expect_formats(padded, std::size(padded));
}

// MPEG audio without a tag is known by a run of frames from the first byte,
// each of one version, layer and rate where the one before ends; an input
// shorter than that by frames that end where it ends. Raw PCM has shorter
// runs by chance.
TEST(CompressedFormatOf, MpegAudioIsKnownByARunOfFrames) {
  const Bytes mp3 = mpeg_header(0xFB, 9, 0);        // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes
  const Bytes mp3_160 = mpeg_header(0xFB, 10, 0);   // the same at 160 kbit/s: 522 bytes
  const Bytes longest = mpeg_header(0xE5, 14, 2, true);  // MPEG-2.5 layer II, 160 kbit/s, 8 kHz, padded: 2,881
  const Bytes after = Bytes(3000, '\x11');
  // A run but for its last frame, then `next` where that frame begins.
  const auto one_short_then = [&](const Bytes& next) { return mpeg_frames(mp3, 417, kRun - 1) + next + after; };
  Bytes vbr;
  for (int i = 0; i < kRun; ++i) vbr += mpeg_frames(i % 3 == 0 ? mp3_160 : mp3, i % 3 == 0 ? 522 : 417, 1);
  // The stereo mode, its extension, copyright, original and emphasis may
  // differ from frame to frame: a muxer may write the first frame itself
  // (an "Info" frame not marked original where the encoder's frames are).
  Bytes other_fields;
  for (int i = 0; i < kRun; ++i) {
    Bytes header = mp3;
    header[3] = static_cast<char>(i == 0 ? 0x00 : (i % 2) << 6 | (i % 4) << 4 | 0x0D);
    other_fields += mpeg_frames(header, 417, 1);
  }
  const Bytes id3v1 = "TAG" + Bytes(125, ' ');
  // Lyrics3 version 2: its fields, then their size in six digits and its end.
  const Bytes lyrics3_v2 = "LYRICSBEGININD00002" "10" "000021LYRICS200";
  const FormatCase cases[] = {
      {"a run of frames", mpeg_frames(mp3, 417, kRun), "MP3"},
      {"a run of the longest frames", mpeg_frames(longest, 2881, kRun) + mpeg_header(0xE5, 14, 2), "MP2"},
      {"a run of MPEG-1 layer I", mpeg_frames(mpeg_header(0xFF, 12, 0), 416, kRun), "MP1"},
      {"a run of MPEG-2 layer III", mpeg_frames(mpeg_header(0xF3, 8, 0), 208, kRun), "MP3"},
      {"frames of two bitrates (VBR)", vbr, "MP3"},
      {"frames whose other fields differ", other_fields, "MP3"},
      {"one frame short, its header missing", one_short_then(Bytes(4, '\0')), ""},
      {"one frame short, the last header a byte late", one_short_then('\0' + mp3), ""},
      {"the last of another layer", one_short_then(mpeg_header(0xFD, 9, 0)), ""},
      {"the last of another rate", one_short_then(mpeg_header(0xFB, 9, 1)), ""},
      {"the last of another version", one_short_then(mpeg_header(0xF3, 9, 0)), ""},
      {"the last of a reserved bitrate", one_short_then(mpeg_header(0xFB, 15, 0)), ""},
      {"the last of the free bitrate", one_short_then(mpeg_header(0xFB, 0, 0)), ""},
      {"the last of a reserved emphasis", one_short_then(Bytes("\xFF\xFB\x90\x02", 4)), ""},
      // Frames up to the end of what was read, the next header's first bytes
      // there: its frame lies beyond.
      {"frames up to the end of what was read", mpeg_frames(mp3, 417, kRun - 1) + Bytes(2, '\xFF'), "MP3"},
      {"frames up to two bytes of no header at the end", mpeg_frames(mp3, 417, kRun - 1) + Bytes(2, '\0'), ""},
      // A whole input shorter than a run: its frames to its end, where the
      // last is cut short or its tags begin.
      {"a whole input of three frames", mpeg_frames(mp3, 417, 3), "MP3", true},
      {"a whole input of two frames", mpeg_frames(mp3, 417, 2), "MP3", true},
      {"a whole input of three frames and an ID3v1 tag", mpeg_frames(mp3, 417, 3) + id3v1, "MP3", true},
      {"a whole input of one frame", mpeg_frames(mp3, 417, 1), "", true},
      {"a whole input of one frame and a second cut short", mpeg_frames(mp3, 417, 2).substr(0, 2 * 417 - 1), "", true},
      {"a whole input ending a byte inside a frame", mpeg_frames(mp3, 417, 3).substr(0, 3 * 417 - 1), "MP3", true},
      {"a whole input ending inside a header", mpeg_frames(mp3, 417, 3).substr(0, 2 * 417 + 2), "MP3", true},
      {"a whole input ending a byte after a frame", mpeg_frames(mp3, 417, 3) + '\0', "", true},
      {"a whole input ending in a tag a byte short", mpeg_frames(mp3, 417, 3) + id3v1.substr(1), "", true},
      {"a whole input ending in 128 bytes of no tag", mpeg_frames(mp3, 417, 3) + Bytes(128, ' '), "", true},
      {"a whole input ending in an APEv2 tag", mpeg_frames(mp3, 417, 3) + test::apev2_tag(false), "MP3", true},
      {"a whole input ending in an APEv2 tag with its header and an ID3v1 tag",
       mpeg_frames(mp3, 417, 3) + test::apev2_tag(true) + id3v1, "MP3", true},
      {"a whole input ending in an APEv2 footer of a size beyond its start",
       mpeg_frames(mp3, 417, 3) + test::apev2_tag(false, 2000), "", true},
      {"a whole input ending in a Lyrics3 tag and an ID3v1 tag", mpeg_frames(mp3, 417, 3) + lyrics3_v2 + id3v1, "MP3",
       true},
      {"a whole input ending in a Lyrics3 tag of the first version",
       mpeg_frames(mp3, 417, 3) + "LYRICSBEGIN" + "words" + "LYRICSEND" + id3v1, "MP3", true},
      {"three frames at the start of a longer input", mpeg_frames(mp3, 417, 3) + after, ""},
      {"three frames at the start of a longer whole input", mpeg_frames(mp3, 417, 3) + after, "", true},
      // Reserved and free fields: no length to find the next frame by, or
      // no header at all.
      {"free bitrate", mpeg_frames(mpeg_header(0xFB, 0, 0), 417, kRun), ""},
      {"bitrate index 15", mpeg_frames(mpeg_header(0xFB, 15, 0), 417, kRun), ""},
      {"reserved version", mpeg_frames(mpeg_header(0xEB, 9, 0), 417, kRun), ""},
      {"reserved layer", mpeg_frames(mpeg_header(0xF9, 9, 0), 417, kRun), ""},
      {"reserved rate", mpeg_frames(mpeg_header(0xFB, 9, 3), 417, kRun), ""},
      {"reserved emphasis", mpeg_frames(Bytes("\xFF\xFB\x90\x02", 4), 417, kRun), ""},
      // A feed resting at one value in each channel: a left sample of -1
      // beside a right one of 16 or 144 reads as MPEG-1 layer I frames of 32
      // or 312 bytes, each a whole number of stereo samples long.
      {"left at -1, right at 16", resting_feed(0xFFFF, 16, 16384), ""},
      {"left at -1, right at 144", resting_feed(0xFFFF, 144, 16384), ""},
      {"left at -1, right at 144, the whole input", resting_feed(0xFFFF, 144, 78 * 3), "", true},
      {"raw samples of -1", resting_feed(0xFFFF, 0xFFFF, 16384), ""},
      {"raw sample 0xFBFF", Bytes("\xFF\xFB\x90\x64\0\0\0\0\0\0\0\0", 12), ""},
  };
  expect_formats(cases, std::size(cases));
}

// AAC in ADTS: by the same run of frames, of one fixed header (profile, rate,
// channels, ...); an ADTS frame is up to 8,191 bytes long, and where a run
// does not fit in what was read, every frame it holds.
TEST(CompressedFormatOf, AdtsIsKnownByARunOfFrames) {
  constexpr std::size_t kBlock = 65536;  // the first block read
  const auto cut = [](const Bytes& bytes) { return bytes.substr(0, kBlock); };
  const Bytes after = Bytes(9000, '\x11');
  const auto one_short_then = [&](const Bytes& next) { return adts_frames(371, kRun - 1) + next + after; };
  Bytes crc_frames;
  for (int i = 0; i < kRun; ++i) {
    Bytes frame = adts_header(300);
    frame[1] = '\xF0';  // a CRC follows the header
    frame.resize(300, '\x21');
    crc_frames += frame;
  }
  const FormatCase cases[] = {
      {"a run of frames", adts_frames(371, kRun), "AAC (ADTS)"},
      {"a run of mono frames at 48 kHz", adts_frames(200, kRun, 3, 1), "AAC (ADTS)"},
      {"a run of frames with a CRC", crc_frames, "AAC (ADTS)"},
      {"frames of 8,191 bytes filling what was read", cut(adts_frames(8191, 9)), "AAC (ADTS)"},
      {"frames of 8,191 bytes, the eighth header missing",
       cut(adts_frames(8191, 7) + Bytes(7, '\0') + adts_frames(8191, 2)), ""},
      {"one frame of 8,191 bytes, then no header", cut(adts_frames(8191, 1) + Bytes(kBlock, '\0')), ""},
      {"one frame short, its header missing", one_short_then(Bytes(7, '\0')), ""},
      {"the last of another rate", one_short_then(adts_header(371, 3)), ""},
      {"the last of other channels", one_short_then(adts_header(371, 4, 1)), ""},
      {"the last of another profile", one_short_then(Bytes("\xFF\xF1\x10\x80\x2E\x7F\xFC", 7)), ""},
      {"the last marked original", one_short_then(Bytes("\xFF\xF1\x50\xA0\x2E\x7F\xFC", 7)), ""},
      {"the last of a reserved rate", one_short_then(adts_header(371, 13)), ""},
      {"the last no longer than its header", one_short_then(adts_header(7)), ""},
      {"a whole input of three frames", adts_frames(371, 3), "AAC (ADTS)", true},
      {"a whole input ending inside its third frame", adts_frames(371, 3).substr(0, 3 * 371 - 1), "AAC (ADTS)", true},
      {"a whole input ending inside its second frame", adts_frames(371, 2).substr(0, 2 * 371 - 1), "", true},
      {"three frames at the start of a longer whole input", adts_frames(371, 3) + after, "", true},
  };
  expect_formats(cases, std::size(cases));
}

// A stream joined in the middle of a frame, or with bytes ahead of it, is
// known by the frames after them: a run from any byte of the first block, or
// frames up to the end of what was read from within a frame of its start.
TEST(CompressedFormatOf, FramesAreFoundWhereTheyBegin) {
  constexpr std::size_t kBlock = 65536;  // the first block read
  const auto cut = [](const Bytes& bytes) { return bytes.substr(0, kBlock); };
  std::mt19937 random(90);
  std::uniform_int_distribution<int> byte(0, 255);
  // Frames with bytes of noise behind their headers, as an encoder's are.
  const auto noisy_frames = [&](const Bytes& header, const std::vector<std::size_t>& lengths) {
    Bytes frames;
    for (const std::size_t length : lengths) {
      Bytes frame = header;
      while (frame.size() < length) frame += static_cast<char>(byte(random) & 0x7F);
      frames += frame;
    }
    return frames;
  };
  // MPEG-1 layer III at 320 kbit/s and 44.1 kHz: 1,044 bytes, 1,045 padded.
  const Bytes mp3_320 = noisy_frames(mpeg_header(0xFB, 14, 0), std::vector<std::size_t>(60, 1044));
  const Bytes mp3 = noisy_frames(mpeg_header(0xFB, 9, 0), std::vector<std::size_t>(60, 417));
  const Bytes longest = noisy_frames(mpeg_header(0xE5, 14, 2, true), std::vector<std::size_t>(kRun, 2881));
  const Bytes adts = adts_frames(371, 60);
  // AAC of 7.1 channels at 96 kHz: frames of some 5 KB, fewer than a run in
  // the first block.
  std::vector<std::size_t> lengths_71;
  for (int i = 0; i < 30; ++i) lengths_71.push_back(i % 2 == 0 ? 4417 : 5389);
  Bytes aac_71;
  for (const std::size_t length : lengths_71) aac_71 += noisy_frames(adts_header(length, 0, 7), {length});
  Bytes music;
  for (int i = 0; i < 30000; ++i) music += static_cast<char>(byte(random) & 0x7F);
  const FormatCase cases[] = {
      {"an MP3 whose first byte is lost", cut(mp3.substr(1)), "MP3"},
      {"an MP3 joined 2,000 bytes in", cut(mp3.substr(2000)), "MP3"},
      {"an MP3 behind four bytes of zeros", cut(Bytes(4, '\0') + mp3), "MP3"},
      {"a run of the longest frames begun a frame late", cut(Bytes(2880, '\x11') + longest + music), "MP2"},
      {"a run in the middle of the first block", cut(music + mp3), "MP3"},
      {"ADTS joined 100 bytes in", cut(adts.substr(100)), "AAC (ADTS)"},
      {"AAC of 7.1 channels, frames of some 5 KB", cut(aac_71), "AAC (ADTS)"},
      {"the same joined 1,000 bytes in", cut(aac_71.substr(1000)), "AAC (ADTS)"},
      // Whole inputs shorter than a run.
      {"the first 3,000 bytes of an MP3 at 320 kbit/s", mp3_320.substr(0, 3000), "MP3", true},
      {"its first 16,384 bytes", mp3_320.substr(0, 16384), "MP3", true},
      {"a short whole MP3 joined 100 bytes in", mpeg_frames(mpeg_header(0xFB, 9, 0), 417, 5).substr(100), "MP3",
       true},
      {"frames to the end of a whole input from 5,000 bytes in",
       music.substr(0, 5000) + mpeg_frames(mpeg_header(0xFB, 9, 0), 417, 3), "", true},
      {"frames to the end of the block from 9,000 bytes in", cut(music.substr(0, 9000) + adts_frames(8000, 8)), ""},
  };
  expect_formats(cases, std::size(cases));
}

// An ID3v2 tag is skipped by its size, and what follows it named; a tag is
// written ahead of MP3 above all, which is what an input is taken for where
// nothing after the tag names a form.
TEST(CompressedFormatOf, WhatFollowsAnId3TagIsNamed) {
  // A tag's header: "ID3", version, revision, flags, then its size in four
  // bytes of seven bits; the frames of the tag follow.
  const auto tag = [](int version, std::size_t size) {
    Bytes header = Bytes("ID3", 3) + static_cast<char>(version) + Bytes(2, '\0');
    for (int shift = 21; shift >= 0; shift -= 7) header += static_cast<char>((size >> shift) & 0x7F);
    return header + Bytes(size, 'T');
  };
  const Bytes samples = resting_feed(1000, 2000, 400);
  const Bytes mp3 = mpeg_frames(mpeg_header(0xFB, 9, 0), 417, kRun);
  const FormatCase cases[] = {
      {"a tag ahead of MP3 frames", tag(3, 2000) + mp3, "MP3"},
      {"a tag ahead of MP2 frames", tag(3, 300) + mpeg_frames(mpeg_header(0xFD, 8, 1), 384, kRun), "MP2"},
      {"a tag ahead of AAC in ADTS", tag(4, 63) + adts_frames(371, kRun), "AAC (ADTS)"},
      {"a tag ahead of a short whole AAC input", tag(4, 63) + adts_frames(371, 3), "AAC (ADTS)", true},
      {"two tags ahead of AAC in ADTS", tag(3, 20) + tag(4, 30) + adts_frames(371, kRun), "AAC (ADTS)"},
      {"a tag ahead of FLAC", tag(3, 100) + Bytes("fLaC\0\0\0\x22", 8) + samples, "FLAC"},
      {"a tag ahead of PCM", tag(3, 100) + samples, "MP3"},
      {"a tag alone", tag(2, 100), "MP3", true},
      {"a tag longer than what was read", tag(3, 100000).substr(0, 65536), "MP3"},
      // No tag: a size byte with its top bit set, a version never written.
      {"a size byte with its top bit", Bytes("ID3\x03\0\0\0\0\x80\0", 10) + samples, ""},
      {"version 5", Bytes("ID3\x05\0\0\0\0\0\0", 10) + samples, ""},
      {"shorter than a tag's header", Bytes("ID3\x03\0\0", 6), "", true},
  };
  expect_formats(cases, std::size(cases));
}

// A channel that rests at one value makes frame headers with the other's
// bytes again and again (a left channel at -1 is the sync of an MPEG-1 layer
// I header, a right one near 17 its bitrate and rate, a frame a whole number
// of samples long): no run during which one channel rests is frames, however
// long, and wherever its headers stand.
TEST(CompressedFormatOf, RunsWhereAChannelRestsAreNoFrames) {
  std::mt19937 random(17);
  std::uniform_int_distribution<int> step(-1, 1);
  // 16,384 samples resting at `left`, the right near `right` with a step of
  // noise either way; `first_right` begins the input with a right sample.
  const auto near_offset = [&](std::uint16_t left, int right, bool first_right) {
    Bytes feed;
    if (first_right) test::append_u16(feed, static_cast<std::uint16_t>(right));
    for (int i = 0; i < 16384; ++i) {
      test::append_u16(feed, left);
      test::append_u16(feed, static_cast<std::uint16_t>(right + step(random)));
    }
    return feed;
  };
  // A run of MPEG-1 layer I frames of 32 bytes made of a left channel at -1
  // and a right one at 16 and 17 in turn, whose left leaves its rest in the
  // run's last frame.
  Bytes rest_ends_in_the_run;
  for (int i = 0; i < 8 * kRun; ++i) {
    test::append_u16(rest_ends_in_the_run, i == 8 * kRun - 3 ? 0 : 0xFFFF);
    test::append_u16(rest_ends_in_the_run, static_cast<std::uint16_t>(16 + i % 2));
  }
  const FormatCase cases[] = {
      {"left at -1, right near 17", near_offset(0xFFFF, 17, false), ""},
      {"the same, the input begun with a right sample", near_offset(0xFFFF, 17, true), ""},
      {"left at -1, right near 0x10E3: headers at odd bytes", near_offset(0xFFFF, 0x10E3, false), ""},
      {"left at -1, right near 17, a whole input of 3.6 ms", near_offset(0xFFFF, 17, false).substr(0, 636), "", true},
      {"a rest that ends within the run", rest_ends_in_the_run, "MP1"},
  };
  expect_formats(cases, std::size(cases));
}

// Raw PCM of real music that holds frames in a row by chance, each the start
// of a longer input: a rule of that many frames would take it for MPEG audio.
// Two frames in a row at full level and eleven in quiet music begin their
// inputs; thirteen, the longest run found in the ten tracks of Debian's
// planetblupi-music-ogg 40 dB down, stand a kilobyte in (a left channel
// near -1 beside a right one near 17, neither at rest). Beside a channel
// resting at -1, eleven frames from a left one's first sample, twelve from a
// right one's, are no frames at all.
TEST(CompressedFormatOf, MusicThatHoldsFramesByChanceIsProcessed) {
  const struct {
    const char* name;
    int frames;  // the run a rule from any byte finds; 0: none, a channel rests
  } fixtures[] = {
      {"music_two_frames.raw", 2},
      {"quiet_music_eleven_frames.raw", 11},
      {"quiet_music_thirteen_frames.raw", 13},
      {"left_resting_eleven_frames.raw", 0},
      {"right_resting_twelve_frames.raw", 0},
  };
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    const Bytes music = test::read_file(std::string(ORVALIS_TEST_DATA) + "/raw_pcm/" + fixture.name);
    ASSERT_GE(music.size(), 4096u);
    const std::optional<CompressedFormat> format = compressed_format_of(music, false);
    EXPECT_FALSE(format.has_value()) << format->name;
    const int longest = fixture.frames == 0 ? 1 : fixture.frames;
    EXPECT_EQ(frame_run_start(music, false, kMpegAudioFrames, longest).has_value(), fixture.frames > 0);
    EXPECT_FALSE(frame_run_start(music, false, kMpegAudioFrames, longest + 1).has_value());
  }
}

// Raw 16-bit stereo PCM whatever its first sample: music made here at full
// level, 40 and 60 dB down, beside a left channel resting at -1 or at a few
// steps of noise around it, beside a right channel at -1, and a left channel
// at -1 beside a right one resting near an offset with a step of noise, is
// processed from every start point. They hold frames in a row by chance: a
// rule of two frames from the first byte took the quiet music for MPEG audio
// at one start point, the music beside a resting channel at hundreds to some
// twenty thousand, and a run of twenty took a left channel at -1 beside a
// right one near 17 for MP1 within 3.6 ms.
TEST(CompressedFormatOf, RawPcmIsProcessedFromEveryStartPoint) {
  constexpr int kFrames = 1 << 18;  // 5.9 s at 44.1 kHz
  constexpr std::size_t kBlock = 65536;
  std::mt19937 random(87);
  std::uniform_int_distribution<int> steps(-2, 2);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> left(kFrames), right(kFrames);
  // Tones whose levels swell and fade, as notes do, over noise.
  for (int i = 0; i < kFrames; ++i) {
    const double t = i / 44100.0;
    const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
    const double music = 0.35 * swell * std::sin(2 * M_PI * 110.0 * t) + 0.2 * std::sin(2 * M_PI * 440.0 * t + swell) +
                         0.1 * (1 - swell) * std::sin(2 * M_PI * 1870.0 * t) + 0.04 * noise(random);
    left[i] = music;
    right[i] = 0.9 * music + 0.05 * noise(random);
  }
  const auto word = [](double value) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767)));
  };
  struct Variant {
    const char* what;
    std::function<std::uint16_t(int)> left;
    std::function<std::uint16_t(int)> right;
  };
  const std::vector<int> rest_noise = [&] {
    std::vector<int> values(kFrames);
    for (int& value : values) value = steps(random);
    return values;
  }();
  const Variant variants[] = {
      {"full level", [&](int i) { return word(left[i]); }, [&](int i) { return word(right[i]); }},
      {"40 dB down", [&](int i) { return word(0.01 * left[i]); }, [&](int i) { return word(0.01 * right[i]); }},
      {"60 dB down", [&](int i) { return word(0.001 * left[i]); }, [&](int i) { return word(0.001 * right[i]); }},
      {"left at -1", [](int) { return std::uint16_t{0xFFFF}; }, [&](int i) { return word(right[i]); }},
      {"left at -1 with a few steps of noise", [&](int i) { return static_cast<std::uint16_t>(-1 + rest_noise[i]); },
       [&](int i) { return word(right[i]); }},
      {"right at -1", [&](int i) { return word(left[i]); }, [](int) { return std::uint16_t{0xFFFF}; }},
      {"left at -1, right near 17", [](int) { return std::uint16_t{0xFFFF}; },
       [&](int i) { return static_cast<std::uint16_t>(17 + rest_noise[i] / 2); }},
  };
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.what);
    Bytes feed;
    for (int i = 0; i < kFrames; ++i) {
      test::append_u16(feed, variant.left(i));
      test::append_u16(feed, variant.right(i));
    }
    // Frames are looked for from every byte of the first block: a start
    // point is refused where a run lies within the block from it, and every
    // run of MPEG audio frames fits in 57,620 bytes, so it lies within one of
    // the blocks that begin every 4 KiB. A start point of the right channel
    // is one of the left's with the channels' roles swapped, which the
    // variants hold.
    const std::string_view view = feed;
    int refused = 0;
    std::string first;
    for (std::size_t start = 0; start + kBlock <= view.size(); start += 4096) {
      if (const std::optional<CompressedFormat> format = compressed_format_of(view.substr(start, kBlock), false)) {
        if (refused++ == 0) first = format->name + " in the block from byte " + std::to_string(start);
      }
    }
    EXPECT_EQ(refused, 0) << first;
  }
}

// The refusal names the file as every message does and, for what a tool here
// decodes, a command that decodes it at the rate the run's advice names, with
// the type named ahead of the input (sox tells MP3 only by a file's
// extension), the names as a shell reads them back, and a copy's name that
// never is the input's. The command is all of the line after "e.g.", a note
// on where its tool comes from ahead of it. What sox reads only from a file
// it can seek in (Wave64, CAF) is, from standard input, to be saved as a
// file first; a CAF of a codec sox does not read gets the form its audio
// must take, from a file or not.
TEST(CompressedFormatOf, RefusalNamesTheFileAndACommandThatDecodesIt) {
  // The format compressed_format_of names for `head`.
  const auto format_of = [](const Bytes& head) {
    return compressed_format_of(head, false).value_or(CompressedFormat{"nothing named", "a"});
  };
  // A CAF's head: the file header, then its "desc" chunk (32 bytes), which
  // holds the rate (44,100 Hz) and, at byte 28, the codec.
  const auto caf_head = [](const Bytes& codec) {
    return Bytes("caff\0\x01\0\0desc\0\0\0\0\0\0\0\x20\x40\xE5\x88\x80\0\0\0\0", 28) + codec + Bytes(20, '\0');
  };
  const CompressedFormat vorbis{"Ogg Vorbis", "an", Decoder::kSox, "vorbis"};
  const CompressedFormat flac{"FLAC", "a", Decoder::kSox, "flac"};
  const CompressedFormat mp3{"MP3", "an", Decoder::kSox, "mp3", true};
  const CompressedFormat mp2{"MP2", "an", Decoder::kSox, "mp2", true};
  const CompressedFormat aiff{"AIFF", "an", Decoder::kSox, "aiff"};
  const CompressedFormat iso_media{"ISO media (MP4/M4A/MOV/3GP)", "an"};
  const CompressedFormat wave64 = format_of(Bytes("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0\x38\x8A", 18));
  const CompressedFormat rf64{"RF64", "an", Decoder::kSox, "wav", false, true};
  const CompressedFormat caf = format_of(caf_head("lpcm"));
  const CompressedFormat alac_caf = format_of(caf_head("alac"));
  const CompressedFormat opus{"Ogg Opus", "an", Decoder::kOpusdec};
  const CompressedFormat other_ogg{"Ogg", "an"};
  const CompressedFormat avi{"RIFF/AVI", "a"};
  const std::string decode = "decode it first, e.g. ";
  const std::string pcm = " -b 16 -e signed-integer -c 2 -r ";
  const std::string mp3_note = " (sox reads MP3 with Debian's libsox-fmt-mp3)";
  const std::string opus_note = " (opusdec comes with Debian's opus-tools)";
  const std::string decode_mp3 = "decode it first" + mp3_note + ", e.g. ";
  const std::string decode_opus = "decode it first" + opus_note + ", e.g. ";
  const std::string form = "take its audio out as 16-bit stereo PCM first";
  const auto save_first = [](const std::string& name) {
    return "sox cannot read " + name + " from a pipe: save the stream as a file first and run the program on that file";
  };
  const MultiplexParts none;
  const MultiplexParts rds{true, true};
  struct Case {
    const char* what;
    CompressedFormat format;
    std::string input_name;
    float rate_hz;
    MultiplexParts multiplex;
    std::string shown;   // the name as the sentence shows it
    std::string advice;  // after "not PCM; "
  };
  const Case cases[] = {
      {"a file", flac, "song.flac", 44100.0f, none, "song.flac",
       decode + "sox -G -t flac song.flac" + pcm + "44100 song.wav"},
      {"the rate in use", vorbis, "music/song.ogg", 192000.0f, none, "music/song.ogg",
       decode + "sox -G -t vorbis music/song.ogg" + pcm + "192000 music/song.wav"},
      {"standard input", vorbis, "-", 48000.0f, none, "<stdin>",
       decode + "sox -G -t vorbis -" + pcm + "48000 -t wav -"},
      {"MP3 from standard input", mp3, "-", 44100.0f, none, "<stdin>",
       decode_mp3 + "sox -G -t mp3 -" + pcm + "44100 -t wav -"},
      {"MP3 named .wav", mp3, "track.wav", 44100.0f, none, "track.wav",
       decode_mp3 + "sox -G -t mp3 track.wav" + pcm + "44100 track-2.wav"},
      {"Opus", opus, "talk.opus", 48000.0f, none, "talk.opus",
       decode_opus + "opusdec --rate 48000 --force-stereo --force-wav talk.opus talk.wav"},
      {"Opus from standard input", opus, "-", 44100.0f, none, "<stdin>",
       decode_opus + "opusdec --rate 44100 --force-stereo --force-wav - -"},
      // One rate a run: where the rate in use cannot carry the multiplex,
      // the decode is to the rate every other message of the run names.
      {"FM with RDS at a rate too low", vorbis, "song.ogg", 44100.0f, rds, "song.ogg",
       "decode it to 192000 Hz and use -r 192000, e.g. sox -G -t vorbis song.ogg" + pcm + "192000 song.wav"},
      {"FM with RDS, Opus at a rate too low", opus, "song.opus", 120000.0f, rds, "song.opus",
       "decode it to 192000 Hz and use -r 192000" + opus_note +
           ", e.g. opusdec --rate 192000 --force-stereo --force-wav song.opus song.wav"},
      {"FM with RDS at a rate that carries it", flac, "song.flac", 120001.0f, rds, "song.flac",
       decode + "sox -G -t flac song.flac" + pcm + "120001 song.wav"},
      {"no extension, a point in a folder name", flac, "v1.2/take", 44100.0f, none, "v1.2/take",
       decode + "sox -G -t flac v1.2/take" + pcm + "44100 v1.2/take.wav"},
      {"blanks and quotes", vorbis, "My Song's \"Best\".ogg", 44100.0f, none, "My Song's \\x22Best\\x22.ogg",
       decode + "sox -G -t vorbis 'My Song'\\''s \"Best\".ogg'" + pcm + "44100 'My Song'\\''s \"Best\".wav'"},
      {"control bytes", vorbis, "a\x1b[2J\r.ogg", 44100.0f, none, "a\\x1B[2J\\x0D.ogg",
       decode + "sox -G -t vorbis --no-glob $'a\\x1B[2J\\x0D.ogg'" + pcm + "44100 --no-glob $'a\\x1B[2J\\x0D.wav'"},
      {"only an extension", vorbis, ".ogg", 44100.0f, none, ".ogg",
       decode + "sox -G -t vorbis .ogg" + pcm + "44100 .ogg.wav"},
      {"a leading dash", flac, "-live.flac", 44100.0f, none, "-live.flac",
       decode + "sox -G -t flac ./-live.flac" + pcm + "44100 ./-live.wav"},
      {"MP2", mp2, "news.mp2", 48000.0f, none, "news.mp2",
       "decode it first (sox reads MP2 with Debian's libsox-fmt-mp3), e.g. sox -G -t mp2 news.mp2" + pcm +
           "48000 news.wav"},
      {"AIFF", aiff, "take.aif", 44100.0f, none, "take.aif",
       decode + "sox -G -t aiff take.aif" + pcm + "44100 take.wav"},
      // sox takes names for patterns: both of a command's names that hold a
      // character it matches get --no-glob; opusdec matches nothing.
      {"a bracket", mp3, "Interview [1].mp3", 44100.0f, none, "Interview [1].mp3",
       decode_mp3 + "sox -G -t mp3 --no-glob 'Interview [1].mp3'" + pcm + "44100 --no-glob 'Interview [1].wav'"},
      {"braces", vorbis, "Take {1,2}.ogg", 44100.0f, none, "Take {1,2}.ogg",
       decode + "sox -G -t vorbis --no-glob 'Take {1,2}.ogg'" + pcm + "44100 --no-glob 'Take {1,2}.wav'"},
      {"a question mark and a star", flac, "Why?*.flac", 44100.0f, none, "Why?*.flac",
       decode + "sox -G -t flac --no-glob 'Why?*.flac'" + pcm + "44100 --no-glob 'Why?*.wav'"},
      {"a backslash", flac, "a\\b.flac", 44100.0f, none, "a\\x5Cb.flac",
       decode + "sox -G -t flac --no-glob 'a\\b.flac'" + pcm + "44100 --no-glob 'a\\b.wav'"},
      {"a tilde first", flac, "~take.flac", 44100.0f, none, "~take.flac",
       decode + "sox -G -t flac --no-glob '~take.flac'" + pcm + "44100 --no-glob '~take.wav'"},
      {"a tilde further on", flac, "a~b.flac", 44100.0f, none, "a~b.flac",
       decode + "sox -G -t flac 'a~b.flac'" + pcm + "44100 'a~b.wav'"},
      {"a pattern from standard input", flac, "-", 44100.0f, none, "<stdin>",
       decode + "sox -G -t flac -" + pcm + "44100 -t wav -"},
      {"Opus with a bracket", opus, "Mix [2019].opus", 48000.0f, none, "Mix [2019].opus",
       decode_opus + "opusdec --rate 48000 --force-stereo --force-wav 'Mix [2019].opus' 'Mix [2019].wav'"},
      {"an Ogg codec no tool here decodes", other_ogg, "a.ogg", 44100.0f, none, "a.ogg", form},
      {"CAF", caf, "take.caf", 48000.0f, none, "take.caf",
       decode + "sox -G -t caf take.caf" + pcm + "48000 take.wav"},
      // sox seeks in a CAF and a Wave64 for the chunk of samples: a stream
      // of them is saved as a file first.
      {"CAF from standard input", caf, "-", 48000.0f, none, "<stdin>", save_first("CAF")},
      {"CAF from standard input, FM with RDS at a rate too low", caf, "-", 44100.0f, rds, "<stdin>",
       save_first("CAF")},
      {"Wave64 from standard input", wave64, "-", 44100.0f, none, "<stdin>", save_first("Wave64")},
      // Saving an ALAC stream as a file would not help.
      {"a CAF of ALAC", alac_caf, "take.caf", 44100.0f, none, "take.caf", form},
      {"a CAF of ALAC from standard input", alac_caf, "-", 44100.0f, none, "<stdin>", form},
      // A WAVE holds at most 4 GiB: the forms made for more are decoded to
      // raw PCM, and the run is told its rate.
      {"Wave64", wave64, "day.w64", 44100.0f, none, "day.w64",
       "decode it to raw PCM at 44100 Hz (a WAVE holds at most 4 GiB) and use -r 44100, e.g. sox -G -t w64 day.w64" +
           pcm + "44100 day.raw"},
      {"RF64 from standard input", rf64, "-", 48000.0f, none, "<stdin>",
       "decode it to raw PCM at 48000 Hz (a WAVE holds at most 4 GiB) and use -r 48000, e.g. sox -G -t wav -" + pcm +
           "48000 -t raw -"},
      {"RF64 named .wav, FM with RDS at a rate too low", rf64, "day.wav", 44100.0f, rds, "day.wav",
       "decode it to raw PCM at 192000 Hz (a WAVE holds at most 4 GiB) and use -r 192000, e.g. sox -G -t wav day.wav" +
           pcm + "192000 day.raw"},
      {"ISO media", iso_media, "song.m4a", 44100.0f, none, "song.m4a", form},
      {"a form sox does not read", avi, "clip.avi", 44100.0f, none, "clip.avi", form},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Console console;
    report_compressed_input(c.format, RateAdvice{c.rate_hz, c.multiplex, c.input_name}, console.stream());
    EXPECT_EQ(console.text(), "Error: " + c.shown + " is " + c.format.article + " " + c.format.name +
                                  " file, not PCM; " + c.advice + "\n");
  }
}

}  // namespace
}  // namespace orvalis
