#include "frontend/frame_runs.h"

#include <algorithm>
#include <cstring>

#include "frontend/little_endian.h"

namespace orvalis {

std::optional<FrameHeader> mpeg_frame_at(std::string_view bytes, std::size_t at) {
  if (bytes.size() < at + kMpegAudioFrames.header_bytes) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  if (byte(0) != 0xFF || (byte(1) & 0xE0) != 0xE0) return std::nullopt;
  const int version = (byte(1) >> 3) & 3;
  const int layer_bits = (byte(1) >> 1) & 3;
  const int bitrate_index = byte(2) >> 4;
  const int rate_index = (byte(2) >> 2) & 3;
  const int padding = (byte(2) >> 1) & 1;
  const int emphasis = byte(3) & 3;
  if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
      emphasis == 2) {
    return std::nullopt;
  }
  const int layer = 4 - layer_bits;
  const bool mpeg1 = version == 3;
  // kbit/s by bitrate index 1-14: MPEG-1 per layer, then MPEG-2 and 2.5
  // layer I, then their layers II and III.
  static constexpr int kBitrates[5][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  };
  static constexpr int kMpeg1RatesHz[3] = {44100, 48000, 32000};
  const int table = mpeg1 ? layer - 1 : layer == 1 ? 3 : 4;
  const long bitrate = 1000L * kBitrates[table][bitrate_index - 1];
  // MPEG-2 halves the MPEG-1 rates, MPEG-2.5 quarters them.
  const long rate_hz = kMpeg1RatesHz[rate_index] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
  long length = 0;
  if (layer == 1) {
    // Layer I counts in slots of four bytes, its padding one slot.
    length = (12 * bitrate / rate_hz + padding) * 4;
  } else {
    // Layer III of MPEG-2 and 2.5 holds half as many samples a frame.
    const long factor = layer == 3 && !mpeg1 ? 72 : 144;
    length = factor * bitrate / rate_hz + padding;
  }
  const unsigned stream = static_cast<unsigned>(version << 4 | layer << 2 | rate_index);
  return FrameHeader{stream, static_cast<std::size_t>(length)};
}

std::optional<FrameHeader> adts_frame_at(std::string_view bytes, std::size_t at) {
  constexpr std::size_t kHeaderBytes = kAdtsFrames.header_bytes;
  if (bytes.size() < at + kHeaderBytes) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])); };
  if (byte(0) != 0xFF || (byte(1) & 0xF6) != 0xF0) return std::nullopt;
  const unsigned rate_index = (byte(2) >> 2) & 15;
  if (rate_index > 12) return std::nullopt;
  // Without protection_absent a CRC of two bytes follows the header.
  const std::size_t header_bytes = (byte(1) & 1) != 0 ? kHeaderBytes : kHeaderBytes + 2;
  const std::size_t length = (byte(3) & 3) << 11 | byte(4) << 3 | byte(5) >> 5;
  if (length <= header_bytes) return std::nullopt;
  const unsigned stream = byte(1) << 16 | byte(2) << 8 | (byte(3) & 0xF0);
  return FrameHeader{stream, length};
}

RestingChannels::RestingChannels(std::string_view bytes) : differs_at_(bytes.size() / 2) {
  const std::size_t words = differs_at_.size();
  const auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(&bytes[2 * a], &bytes[2 * b], 2) == 0; };
  for (std::size_t w = words; w-- > 0;) {
    if (w + 2 >= words) {
      differs_at_[w] = static_cast<std::uint32_t>(words);
    } else {
      differs_at_[w] = same(w, w + 2) ? differs_at_[w + 2] : static_cast<std::uint32_t>(w + 2);
    }
  }
}

bool RestingChannels::rests_through(std::size_t from, std::size_t to) const {
  const std::size_t words = differs_at_.size();
  if (from >= to || from / 2 >= words) return false;
  const std::size_t first_word = from / 2;
  const std::size_t last_word = std::min((to - 1) / 2, words - 1);
  for (std::size_t channel_word = first_word; channel_word < first_word + 2 && channel_word <= last_word;
       ++channel_word) {
    // The channel's last word within the span.
    const std::size_t last = last_word - (last_word - channel_word) % 2;
    if (differs_at_[channel_word] > last) return true;
  }
  return false;
}

namespace {

bool holds_at(std::string_view bytes, std::size_t at, std::string_view text) {
  return at <= bytes.size() && bytes.substr(at, text.size()) == text;
}

enum class RunEnd {
  kFull,         // the frames asked for, all whole
  kEndsExactly,  // the last whole frame ends where the bytes end
  kCutShort,     // the next header of the stream, or its first byte, stands before the end, its frame past it
  kBroken,       // no header, or one of another stream, where the last frame ends
};

struct Walk {
  int frames = 0;       // whole frames of one stream
  std::size_t end = 0;  // where the last of them ends
  RunEnd how = RunEnd::kBroken;
};

Walk walk_frames(std::string_view bytes, std::size_t at, const FrameKind& kind, int limit) {
  unsigned stream = 0;
  for (int frames = 0;; ++frames) {
    if (frames == limit) return {frames, at, RunEnd::kFull};
    if (at == bytes.size()) return {frames, at, RunEnd::kEndsExactly};
    if (at + kind.header_bytes > bytes.size()) {
      return {frames, at, bytes[at] == '\xFF' ? RunEnd::kCutShort : RunEnd::kBroken};
    }
    const std::optional<FrameHeader> frame = kind.read(bytes, at);
    if (!frame || (frames > 0 && frame->stream != stream)) return {frames, at, RunEnd::kBroken};
    if (at + frame->length_bytes > bytes.size()) return {frames, at, RunEnd::kCutShort};
    stream = frame->stream;
    at += frame->length_bytes;
  }
}

}  // namespace

std::size_t trailing_tags_start(std::string_view input) {
  std::size_t end = input.size();
  // Each tag found moves the end back; at most a few are ever there.
  for (;;) {
    constexpr std::size_t kId3v1Bytes = 128;
    if (end >= kId3v1Bytes && holds_at(input, end - kId3v1Bytes, "TAG")) {
      end -= kId3v1Bytes;
      continue;
    }
    // APEv2's footer: "APETAGEX", version, the tag's size without its
    // header, items, flags (bit 31: a header of 32 bytes stands ahead).
    constexpr std::size_t kApeFooterBytes = 32;
    if (end >= kApeFooterBytes && holds_at(input, end - kApeFooterBytes, "APETAGEX")) {
      const std::size_t footer = end - kApeFooterBytes;
      const bool has_header = (le_u32_at(input, footer + 20) >> 31) != 0;
      const std::size_t tag_bytes = le_u32_at(input, footer + 12) + (has_header ? kApeFooterBytes : 0);
      if (tag_bytes >= kApeFooterBytes && tag_bytes <= end) {
        end -= tag_bytes;
        continue;
      }
    }
    // Lyrics3 version 2: "LYRICSBEGIN", fields, six digits of its size up
    // to them, "LYRICS200".
    constexpr std::size_t kLyrics2EndBytes = 15;
    if (end >= kLyrics2EndBytes && holds_at(input, end - 9, "LYRICS200")) {
      const std::string_view digits = input.substr(end - kLyrics2EndBytes, 6);
      if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
        std::size_t size = 0;
        for (const char digit : digits) size = size * 10 + static_cast<std::size_t>(digit - '0');
        if (size <= end - kLyrics2EndBytes && holds_at(input, end - kLyrics2EndBytes - size, "LYRICSBEGIN")) {
          end -= kLyrics2EndBytes + size;
          continue;
        }
      }
    }
    // Lyrics3 version 1: "LYRICSBEGIN", at most 5,100 bytes of text,
    // "LYRICSEND".
    if (end >= 20 && holds_at(input, end - 9, "LYRICSEND")) {
      const std::size_t from = end - 9 > 5100 + 11 ? end - 9 - 5100 - 11 : 0;
      const std::size_t begin = input.substr(from, end - 9 - from).rfind("LYRICSBEGIN");
      if (begin != std::string_view::npos) {
        end = from + begin;
        continue;
      }
    }
    return end;
  }
}

std::optional<std::size_t> frame_run_start(std::string_view head, bool whole_input, const FrameKind& kind,
                                           int frames_in_a_run) {
  const std::string_view audio = head.substr(0, whole_input ? trailing_tags_start(head) : head.size());
  std::optional<RestingChannels> resting;
  for (std::size_t at = 0; at < audio.size(); ++at) {
    const void* sync = std::memchr(audio.data() + at, 0xFF, audio.size() - at);
    if (sync == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(sync) - audio.data());
    const Walk run = walk_frames(audio, at, kind, frames_in_a_run);
    const bool to_the_end = run.how == RunEnd::kEndsExactly || run.how == RunEnd::kCutShort;
    const bool found = run.how == RunEnd::kFull || (at < kind.longest_frame_bytes && run.frames >= 2 && to_the_end);
    if (!found) continue;
    if (!resting) resting.emplace(head);
    if (!resting->rests_through(at, run.how == RunEnd::kFull ? run.end : audio.size())) return at;
  }
  return std::nullopt;
}

}  // namespace orvalis
