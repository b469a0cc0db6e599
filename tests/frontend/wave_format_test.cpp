#include "frontend/wave_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "frontend/compressed_input.h"
#include "frontend/pcm_stream.h"
#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Bytes = std::string;
using test::append_u32;
using test::extensible_format_chunk_body;
using test::format_chunk_body;
using test::sub_format_of_tag;

// A chunk with its header and, after an odd size, its pad byte.
Bytes chunk(const char* id, const Bytes& body) {
  Bytes bytes(id, 4);
  append_u32(bytes, static_cast<std::uint32_t>(body.size()));
  bytes += body;
  if (body.size() % 2 != 0) bytes += '\0';
  return bytes;
}

// A WAVE of `chunks` and a "data" chunk of a few bytes of samples.
Bytes wave(const Bytes& chunks) {
  const Bytes data = chunk("data", Bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  Bytes bytes = "RIFF";
  append_u32(bytes, static_cast<std::uint32_t>(4 + chunks.size() + data.size()));
  return bytes + "WAVE" + chunks + data;
}

Bytes plain(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits) {
  return wave(chunk("fmt ", format_chunk_body(tag, channels, bits)));
}

Bytes extensible(std::uint16_t sub_format_tag, std::uint16_t channels, std::uint16_t bits) {
  return wave(chunk("fmt ", extensible_format_chunk_body(sub_format_of_tag(sub_format_tag), channels, bits)));
}

constexpr char kProcessed[] = "processed";
constexpr char kUndecided[] = "left to the header walk";

// The refusal's name, or kProcessed.
std::string verdict(const WaveFormat& format) {
  const std::optional<CompressedFormat> refused = refused_wave_format(format);
  return refused ? refused->name : kProcessed;
}

// What the first block says: as verdict(), or kUndecided where it holds no
// "fmt " chunk's fields.
std::string block_verdict(const Bytes& block) {
  const std::optional<WaveFormat> format = wave_format_in_block(block);
  return format ? verdict(*format) : kUndecided;
}

// What the pass's walk of the whole header up to "data" keeps of the "fmt "
// chunk; nullopt where it keeps none.
std::optional<WaveFormat> header_walk_format(const Bytes& input) {
  test::ScratchFolder folder;
  test::write_file(folder.file("in.wav"), input);
  std::FILE* const in = std::fopen(folder.file("in.wav").c_str(), "rb");
  std::FILE* const out = std::fopen(folder.file("out.wav").c_str(), "wb");
  if (in == nullptr || out == nullptr) {
    ADD_FAILURE() << "cannot open the test's files";
    return std::nullopt;
  }
  PcmReader reader;
  reader.reset(in);
  PcmWriter writer;
  writer.reset(out);
  test::Console console;
  const PcmHead head = read_pcm_head(reader);
  const PcmHeader header = handle_pcm_header(reader, writer, head, "in.wav", true, console.stream());
  std::fclose(in);
  std::fclose(out);
  EXPECT_EQ(header.kind, PcmHeaderKind::kWave) << console.text();
  if (!header.has_format) return std::nullopt;
  return header.format;
}

// One WAVE form and the verdict on it: the first block's, and that of the
// header walk over the whole input (which decides where the block holds no
// "fmt " chunk's fields). `block_bytes`: how much of the input the first
// block holds (0: all of it). `tool`: sox's type the refusal decodes with,
// "" where no tool here reads it.
struct FormCase {
  const char* what;
  Bytes input;
  std::string verdict;
  const char* tool = "wav";
  bool decided_in_block = true;
  std::size_t block_bytes = 0;
};

void expect_verdicts(const std::vector<FormCase>& cases) {
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes block = c.block_bytes == 0 ? c.input : c.input.substr(0, c.block_bytes);
    EXPECT_EQ(block_verdict(block), c.decided_in_block ? c.verdict : kUndecided);
    const std::optional<WaveFormat> format = header_walk_format(c.input);
    EXPECT_EQ(format ? verdict(*format) : kProcessed, c.verdict);
    if (c.verdict == kProcessed || !format) continue;
    const std::optional<CompressedFormat> refused = refused_wave_format(*format);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->inside_a_wave);
    const std::string tool = c.tool;
    EXPECT_EQ(refused->decoder, tool.empty() ? Decoder::kNone : Decoder::kSox);
    EXPECT_EQ(std::string(refused->sox_type), tool);
    EXPECT_EQ(refused->needs_mp3_support, tool == "mp3" || tool == "mp2");
  }
}

// Only 16-bit PCM in two channels is taken, as a plain or an extensible
// chunk states it; every other form is named by what the chunk states, with
// sox's type for the forms it reads.
TEST(WaveFormat, OnlySixteenBitStereoPcmIsTakenAndEveryOtherFormIsNamed) {
  const Bytes unknown_guid("\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x11\x22\x33\x44\x55\x66\x77\x88", 16);
  Bytes almost_base = sub_format_of_tag(1);
  almost_base.back() = '\x72';
  expect_verdicts({
      {"16-bit stereo PCM", plain(1, 2, 16), kProcessed},
      {"16-bit stereo PCM, extensible", extensible(1, 2, 16), kProcessed},
      {"16-bit stereo PCM at 48 kHz", wave(chunk("fmt ", format_chunk_body(1, 2, 16, 48000))), kProcessed},
      {"8-bit PCM", plain(1, 2, 8), "8-bit PCM"},
      {"24-bit PCM", plain(1, 2, 24), "24-bit PCM"},
      {"32-bit PCM", plain(1, 2, 32), "32-bit PCM"},
      {"8-bit PCM, extensible", extensible(1, 2, 8), "8-bit PCM"},
      {"24-bit PCM, extensible", extensible(1, 2, 24), "24-bit PCM"},
      {"32-bit PCM, extensible", extensible(1, 2, 32), "32-bit PCM"},
      {"32-bit float", plain(3, 2, 32), "32-bit float"},
      {"64-bit float", plain(3, 2, 64), "64-bit float"},
      {"32-bit float, extensible", extensible(3, 2, 32), "32-bit float"},
      {"64-bit float, extensible", extensible(3, 2, 64), "64-bit float"},
      {"16-bit float", plain(3, 2, 16), "16-bit float"},
      {"mono", plain(1, 1, 16), "16-bit PCM in 1 channel"},
      {"6 channels", plain(1, 6, 16), "16-bit PCM in 6 channels"},
      {"6 channels, extensible", extensible(1, 6, 16), "16-bit PCM in 6 channels"},
      {"mono 24-bit", plain(1, 1, 24), "24-bit PCM in 1 channel"},
      {"mono float", plain(3, 1, 32), "32-bit float in 1 channel"},
      {"A-law", plain(6, 2, 8), "A-law"},
      {"mono A-law", plain(6, 1, 8), "A-law in 1 channel"},
      {"mu-law", plain(7, 2, 8), "mu-law"},
      {"mu-law, extensible", extensible(7, 2, 8), "mu-law"},
      {"IMA ADPCM", plain(0x11, 2, 4), "IMA ADPCM"},
      {"MS ADPCM", plain(2, 2, 4), "MS ADPCM"},
      {"mono GSM 6.10", plain(0x31, 1, 0), "GSM 6.10 in 1 channel"},
      {"MP3 in a WAVE", plain(0x55, 2, 0), "MP3 audio", "mp3"},
      {"MPEG layer II in a WAVE", plain(0x50, 2, 0), "MPEG audio (MP1/MP2)", "mp2"},
      {"MP3 in a WAVE, extensible", extensible(0x55, 2, 0), "MP3 audio", "mp3"},
      {"an unknown tag", plain(0x92, 2, 16), "format 0x0092", ""},
      {"an unknown tag with letters", plain(0xABCD, 2, 16), "format 0xABCD", ""},
      {"an extensible sub-format of an unknown tag", extensible(0x1234, 2, 16), "format 0x1234", ""},
      {"an extensible sub-format of no tag", wave(chunk("fmt ", extensible_format_chunk_body(unknown_guid, 2, 16))),
       "an unknown sub-format", ""},
      {"a GUID one byte off the base", wave(chunk("fmt ", extensible_format_chunk_body(almost_base, 2, 16))),
       "an unknown sub-format", ""},
      {"an extensible chunk too short for a sub-format",
       wave(chunk("fmt ", format_chunk_body(0xFFFE, 2, 16) + Bytes(2, '\0'))), "an unknown sub-format", ""},
  });
}

// The "fmt " chunk is found as the pass walks the chunks: behind others
// (an odd size padded by one byte), only before "data", only from 16 bytes
// on, the first of two. Where the first block ends before its fields, the
// header walk decides at "data".
TEST(WaveFormat, TheFormatChunkIsFoundAsThePassWalksTheChunks) {
  const Bytes pcm24 = chunk("fmt ", format_chunk_body(1, 2, 24));
  const Bytes big = chunk("JUNK", Bytes(70000, 'j'));
  const Bytes beyond_the_block = wave(big + pcm24);
  const std::size_t block = static_cast<std::size_t>(kPcmBlockBytes);
  // The fixture's point: the chunk starts past the block.
  ASSERT_GT(12 + big.size(), block);
  expect_verdicts({
      {"behind a chunk of odd size", wave(chunk("LIST", "abcde") + pcm24), "24-bit PCM"},
      {"behind a chunk of odd size, taken", wave(chunk("LIST", "abcde") + chunk("fmt ", format_chunk_body(1, 2, 16))),
       kProcessed},
      {"no fmt chunk", wave(""), kProcessed, "wav", false},
      {"fmt chunk after data", wave("") + pcm24, kProcessed, "wav", false},
      {"fmt chunk of 14 bytes", wave(chunk("fmt ", format_chunk_body(1, 1, 8).substr(0, 14))), kProcessed, "wav",
       false},
      {"a second fmt chunk", wave(chunk("fmt ", format_chunk_body(1, 2, 16)) + pcm24), kProcessed},
      {"the block ends inside the fmt chunk", wave(pcm24), "24-bit PCM", "wav", false, 30},
      {"the block ends inside an extensible chunk's sub-format", extensible(1, 2, 24), "24-bit PCM", "wav", false,
       50},
      {"the block ends inside the fmt chunk's header", wave(pcm24), "24-bit PCM", "wav", false, 16},
      {"the fmt chunk beyond the first block", beyond_the_block, "24-bit PCM", "wav", false, block},
  });
}

// The refusal names the file and what it holds, and offers the one command
// that makes 16-bit stereo PCM of it at the rate the run's advice names: sox's
// WAVE reader for PCM of another form, its MPEG reader for MPEG audio inside
// a WAVE (with the note on its library ahead of "e.g."), none for a form no
// tool here reads.
TEST(WaveFormat, TheRefusalOffersTheCommandThatMakesSixteenBitStereo) {
  const std::string pcm = " -b 16 -e signed-integer -c 2 -r ";
  const MultiplexParts none;
  const MultiplexParts rds{true, true};
  const struct {
    const char* what;
    Bytes chunk_body;
    std::string input_name;
    float rate_hz;
    MultiplexParts multiplex;
    std::string message;
  } cases[] = {
      {"24-bit PCM from a file", format_chunk_body(1, 2, 24), "take.wav", 44100.0f, none,
       "Error: take.wav is a WAVE file of 24-bit PCM, not 16-bit stereo PCM; convert it first, e.g. sox -G -t wav "
       "take.wav" + pcm + "44100 take-2.wav\n"},
      {"mono from a pipe at the rate in use", format_chunk_body(1, 1, 16), "-", 48000.0f, none,
       "Error: <stdin> is a WAVE file of 16-bit PCM in 1 channel, not 16-bit stereo PCM; convert it first, e.g. sox "
       "-G -t wav -" + pcm + "48000 -t wav -\n"},
      {"float, FM with RDS at a rate too low", format_chunk_body(3, 2, 32), "take.wav", 44100.0f, rds,
       "Error: take.wav is a WAVE file of 32-bit float, not 16-bit stereo PCM; convert it to 192000 Hz and use -r "
       "192000, e.g. sox -G -t wav take.wav" + pcm + "192000 take-2.wav\n"},
      {"MP3 inside a WAVE", format_chunk_body(0x55, 2, 0), "news.wav", 44100.0f, none,
       "Error: news.wav is a WAVE file of MP3 audio, not 16-bit stereo PCM; decode it first (sox reads MP3 audio "
       "with Debian's libsox-fmt-mp3), e.g. sox -G -t mp3 news.wav" + pcm + "44100 news-2.wav\n"},
      {"a format no tool here reads", format_chunk_body(0x92, 2, 16), "take.wav", 44100.0f, none,
       "Error: take.wav is a WAVE file of format 0x0092, not 16-bit stereo PCM; take its audio out as 16-bit stereo "
       "PCM first\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<WaveFormat> format = wave_format_of_chunk(c.chunk_body);
    ASSERT_TRUE(format.has_value());
    const std::optional<CompressedFormat> refused = refused_wave_format(*format);
    ASSERT_TRUE(refused.has_value());
    test::Console console;
    report_compressed_input(*refused, RateAdvice{c.rate_hz, c.multiplex, c.input_name}, console.stream());
    EXPECT_EQ(console.text(), c.message);
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
