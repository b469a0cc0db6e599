#include "frontend/wave_format.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "frontend/compressed_input.h"
#include "frontend/little_endian.h"

namespace orvalis {

namespace {

constexpr std::uint16_t kPcmTag = 1;
constexpr std::uint16_t kExtensibleTag = 0xFFFE;
constexpr std::uint16_t kProcessedChannels = 2;
constexpr std::uint16_t kProcessedBits = 16;

// The format tag an extensible chunk's sub-format stands for: the GUIDs of
// the tags are the base GUID xxxxxxxx-0000-0010-8000-00AA00389B71 with the
// tag as its first field (the PCM sub-format is that of tag 1, float that of
// tag 3). nullopt for any other GUID, or a first field wider than a tag.
std::optional<std::uint16_t> tag_of_sub_format(const std::array<std::uint8_t, 16>& guid) {
  static constexpr std::uint8_t kBaseAfterTag[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  if (!std::equal(std::begin(kBaseAfterTag), std::end(kBaseAfterTag), guid.begin() + 2)) return std::nullopt;
  return static_cast<std::uint16_t>(guid[0] | guid[1] << 8);
}

// " in 1 channel", " in 6 channels"; nothing for stereo.
std::string channels_named(std::uint16_t channels) {
  if (channels == kProcessedChannels) return "";
  return " in " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

CompressedFormat inside_a_wave(std::string name, Decoder decoder, const char* sox_type = "",
                               bool needs_mp3_support = false) {
  CompressedFormat format{std::move(name), "a", decoder, sox_type, needs_mp3_support};
  format.inside_a_wave = true;
  return format;
}

// What the samples of `tag` are named, and what decodes them: sox's WAVE
// reader takes PCM, float, the two logarithmic codes, both ADPCMs and GSM;
// MPEG audio inside a WAVE it refuses, its MPEG reader takes the frames as
// they are.
CompressedFormat format_of_tag(std::uint16_t tag, const WaveFormat& format) {
  const std::string channels = channels_named(format.channels);
  const std::string bits = std::to_string(format.bits) + "-bit ";
  switch (tag) {
    case kPcmTag: return inside_a_wave(bits + "PCM" + channels, Decoder::kSox, "wav");
    case 3: return inside_a_wave(bits + "float" + channels, Decoder::kSox, "wav");
    case 6: return inside_a_wave("A-law" + channels, Decoder::kSox, "wav");
    case 7: return inside_a_wave("mu-law" + channels, Decoder::kSox, "wav");
    case 2: return inside_a_wave("MS ADPCM" + channels, Decoder::kSox, "wav");
    case 0x11: return inside_a_wave("IMA ADPCM" + channels, Decoder::kSox, "wav");
    case 0x31: return inside_a_wave("GSM 6.10" + channels, Decoder::kSox, "wav");
    case 0x55: return inside_a_wave("MP3 audio", Decoder::kSox, "mp3", true);
    case 0x50: return inside_a_wave("MPEG audio (MP1/MP2)", Decoder::kSox, "mp2", true);
    default: break;
  }
  char name[16];
  std::snprintf(name, sizeof name, "format 0x%04X", static_cast<unsigned>(tag));
  return inside_a_wave(name, Decoder::kNone);
}

}  // namespace

std::optional<WaveFormat> wave_format_of_chunk(std::string_view chunk) {
  if (chunk.size() < kWaveFormatBytes) return std::nullopt;
  // Format tag, channels, rate, bytes per second, block alignment, bits per
  // sample; an extensible chunk goes on with the size of its extension, the
  // valid bits, the channel mask and, from byte 24, the sub-format.
  WaveFormat format;
  format.tag = le_u16_at(chunk, 0);
  format.channels = le_u16_at(chunk, 2);
  format.rate_hz = le_u32_at(chunk, 4);
  format.bits = le_u16_at(chunk, 14);
  if (format.tag == kExtensibleTag && chunk.size() >= kExtensibleFormatBytes) {
    format.has_sub_format = true;
    std::copy(chunk.begin() + 24, chunk.begin() + 40, format.sub_format.begin());
  }
  return format;
}

std::optional<WaveFormat> wave_format_in_block(std::string_view block) {
  if (block.size() < 12 || block.substr(0, 4) != "RIFF" || block.substr(8, 4) != "WAVE") return std::nullopt;
  // 64 bits: a size near 4 GiB cannot wrap the walk back into the block.
  std::uint64_t at = 12;
  while (at + 8 <= block.size()) {
    const std::string_view id = block.substr(at, 4);
    const std::uint32_t chunk_bytes = le_u32_at(block, at + 4);
    if (id == "data") return std::nullopt;
    const std::uint64_t body = at + 8;
    if (id == "fmt " && chunk_bytes >= kWaveFormatBytes) {
      if (body + kWaveFormatBytes > block.size()) return std::nullopt;
      // An extensible chunk is decided by its sub-format, where it holds one.
      const std::uint64_t needed = le_u16_at(block, body) == kExtensibleTag
                                       ? std::min<std::uint64_t>(chunk_bytes, kExtensibleFormatBytes)
                                       : kWaveFormatBytes;
      if (body + needed > block.size()) return std::nullopt;
      return wave_format_of_chunk(block.substr(body, needed));
    }
    at = body + chunk_bytes + (chunk_bytes & 1);
  }
  return std::nullopt;
}

std::optional<CompressedFormat> refused_wave_format(const WaveFormat& format) {
  std::uint16_t tag = format.tag;
  if (tag == kExtensibleTag) {
    const std::optional<std::uint16_t> sub_format_tag =
        format.has_sub_format ? tag_of_sub_format(format.sub_format) : std::nullopt;
    if (!sub_format_tag) return inside_a_wave("an unknown sub-format", Decoder::kNone);
    tag = *sub_format_tag;
  }
  if (tag == kPcmTag && format.bits == kProcessedBits && format.channels == kProcessedChannels) return std::nullopt;
  return format_of_tag(tag, format);
}

bool wave_format_is_taken(const WaveFormat& format) { return !refused_wave_format(format).has_value(); }

}  // namespace orvalis
