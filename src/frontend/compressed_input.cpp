#include "frontend/compressed_input.h"

#include <algorithm>
#include <string>
#include <utility>

#include "frontend/console_text.h"

namespace orvalis {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A RIFF form type is four characters of the letters, digits and blanks that
// name forms ("AVI ", "RMID", "CDDA"); anything else is taken for PCM that
// happens to begin with "RIFF".
bool is_form_type(std::string_view type) {
  for (const char c : type) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != ' ') return false;
  }
  return type.find_first_not_of(' ') == 0;
}

// An Ogg stream's codec, named by the first packet of its first page: the page
// header is 27 bytes, its segment table as long as its byte 26 says.
CompressedFormat ogg_format(std::string_view head) {
  constexpr std::size_t kPageHeaderBytes = 27;
  if (head.size() >= kPageHeaderBytes) {
    const std::size_t packet_start = kPageHeaderBytes + static_cast<unsigned char>(head[26]);
    const std::string_view packet = head.substr(std::min(head.size(), packet_start));
    if (starts_with(packet, "OpusHead")) return CompressedFormat{"Ogg Opus", "an", Decoder::kOpusdec};
    if (starts_with(packet, "\x01vorbis")) return CompressedFormat{"Ogg Vorbis", "an", Decoder::kSox, "vorbis"};
  }
  return CompressedFormat{"Ogg", "an"};
}

// What an MPEG audio frame header says of its frame.
struct MpegFrame {
  int version = 0;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  int layer = 0;    // 1, 2 or 3
  int rate_index = 0;
  std::size_t length_bytes = 0;
};

// The frame header at `at` (11 sync bits, then version, layer, bitrate, rate
// and padding), or nullopt where there is none, a field holds a reserved
// value or the bitrate is free (no length to find the next frame by).
std::optional<MpegFrame> mpeg_frame_at(std::string_view bytes, std::size_t at) {
  if (bytes.size() < at + 4) return std::nullopt;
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
    length = (12 * bitrate / rate_hz + padding) * 4;
  } else {
    // Layer III of MPEG-2 and 2.5 holds half as many samples a frame.
    const long factor = layer == 3 && !mpeg1 ? 72 : 144;
    length = factor * bitrate / rate_hz + padding;
  }
  return MpegFrame{version, layer, rate_index, static_cast<std::size_t>(length)};
}

// MPEG audio without a tag: a frame header at the start and another of the
// same version, layer and rate right where the first frame ends. Raw PCM
// begins with a frame sync often enough (a sample of -1 is 0xFF 0xFF), but
// a second header exactly one frame further on it does not have by chance.
std::optional<CompressedFormat> mpeg_audio_format(std::string_view head) {
  const std::optional<MpegFrame> first = mpeg_frame_at(head, 0);
  if (!first) return std::nullopt;
  const std::optional<MpegFrame> second = mpeg_frame_at(head, first->length_bytes);
  if (!second || second->version != first->version || second->layer != first->layer ||
      second->rate_index != first->rate_index) {
    return std::nullopt;
  }
  // sox's MPEG type reads layers I and II alike; MP3 it tells by its own type.
  if (first->layer == 3) return CompressedFormat{"MP3", "an", Decoder::kSox, "mp3", true};
  return CompressedFormat{first->layer == 2 ? "MP2" : "MP1", "an", Decoder::kSox, "mp2", true};
}

std::string decode_command(const CompressedFormat& format, const std::string& input_name, int rate_hz) {
  const std::string copy = unused_copy_name(file_name_stem(input_name), ".wav", input_name);
  if (format.decoder == Decoder::kSox) {
    return offered_sox_command(format.sox_type, input_name, sox_pcm_options(rate_hz), copy);
  }
  // opusdec decodes at any rate, to 16-bit samples; --force-wav gives a
  // WAVE header on standard output too.
  const std::string decode = "opusdec --rate " + std::to_string(rate_hz) + " --force-stereo --force-wav ";
  if (input_name == "-") return decode + "- -";
  return decode + shell_word(input_name) + " " + shell_word(copy);
}

}  // namespace

std::optional<CompressedFormat> compressed_format_of(std::string_view head) {
  if (starts_with(head, "OggS")) return ogg_format(head);
  if (starts_with(head, "fLaC")) return CompressedFormat{"FLAC", "a", Decoder::kSox, "flac"};
  // An ID3v2 tag ahead of MP3 frames: "ID3" and the tag's major version (2, 3
  // or 4 are the versions written).
  if (starts_with(head, "ID3") && head.size() >= 4 && head[3] >= 2 && head[3] <= 4) {
    return CompressedFormat{"MP3", "an", Decoder::kSox, "mp3", true};
  }
  if (const std::optional<CompressedFormat> mpeg = mpeg_audio_format(head)) return mpeg;
  if (starts_with(head, "FORM") && head.size() >= 12) {
    const std::string_view type = head.substr(8, 4);
    if (type == "AIFF") return CompressedFormat{"AIFF", "an", Decoder::kSox, "aiff"};
    if (type == "AIFC") return CompressedFormat{"AIFF-C", "an", Decoder::kSox, "aifc"};
  }
  // An ISO media file (MP4, M4A): its first box is "ftyp".
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return CompressedFormat{"MP4/M4A", "an"};
  if (starts_with(head, "RIFF") && head.size() >= 12) {
    const std::string_view type = head.substr(8, 4);
    if (type != "WAVE" && is_form_type(type)) {
      std::string name = "RIFF/" + std::string(type.substr(0, type.find_last_not_of(' ') + 1));
      return CompressedFormat{std::move(name), "a"};
    }
  }
  return std::nullopt;
}

void report_compressed_input(const CompressedFormat& format, const RateAdvice& advice, std::FILE* console) {
  std::fprintf(console, "Error: %s is %s %s file, not PCM; ", console_file_name(advice.input_name, "<stdin>").c_str(),
               format.article, format.name.c_str());
  // sox reads the audio formats but no other RIFF form (a video, a MIDI
  // file), nor an Ogg codec other than Vorbis, nor MP4: those only get the
  // form the audio must take.
  if (format.decoder == Decoder::kNone) {
    std::fputs("take its audio out as 16-bit stereo PCM first\n", console);
    return;
  }
  const AdvisedRate rate = advised_rate(advice);
  const std::string command = decode_command(format, advice.input_name, rate.rate_hz);
  std::string tool_note;
  if (format.needs_mp3_support) tool_note = " (sox reads " + format.name + " with Debian's libsox-fmt-mp3)";
  if (format.decoder == Decoder::kOpusdec) tool_note = " (opusdec comes with Debian's opus-tools)";
  if (rate.needs_rate_option) {
    std::fprintf(console, "decode it to %d Hz and use -r %d, e.g. %s%s\n", rate.rate_hz, rate.rate_hz,
                 command.c_str(), tool_note.c_str());
  } else {
    std::fprintf(console, "decode it first, e.g. %s%s\n", command.c_str(), tool_note.c_str());
  }
}

}  // namespace orvalis
