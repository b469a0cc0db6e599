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

// What a frame header says: what must stay the same from frame to frame of
// one stream, and the frame's length in bytes (the header's own included).
struct FrameHeader {
  unsigned stream = 0;
  std::size_t length_bytes = 0;
};

// The MPEG audio frame header at `at` (11 sync bits, then version, layer,
// bitrate, rate and padding), or nullopt where there is none, a field holds a
// reserved value or the bitrate is free (no length to find the next frame
// by). Its stream: version (3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5), layer and
// rate. The other fields may differ in a stream's first frame, which a muxer
// may write itself (an "Info" frame marked other than the encoder's).
constexpr std::size_t kMpegHeaderBytes = 4;
std::optional<FrameHeader> mpeg_frame_at(std::string_view bytes, std::size_t at) {
  if (bytes.size() < at + kMpegHeaderBytes) return std::nullopt;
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

// The ADTS header at `at` (12 sync bits, the MPEG version bit, layer 0, then
// profile, rate, channels and the 13-bit frame length), or nullopt where
// there is none, the rate is reserved or the frame holds no more than its
// header. Its stream: the fixed header, the same in every frame of a stream
// (version, CRC, profile, rate, private bit, channels, original and home).
constexpr std::size_t kAdtsHeaderBytes = 7;
std::optional<FrameHeader> adts_frame_at(std::string_view bytes, std::size_t at) {
  if (bytes.size() < at + kAdtsHeaderBytes) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])); };
  if (byte(0) != 0xFF || (byte(1) & 0xF6) != 0xF0) return std::nullopt;
  const unsigned rate_index = (byte(2) >> 2) & 15;
  if (rate_index > 12) return std::nullopt;
  // Without protection_absent a CRC of two bytes follows the header.
  const std::size_t header_bytes = (byte(1) & 1) != 0 ? kAdtsHeaderBytes : kAdtsHeaderBytes + 2;
  const std::size_t length = (byte(3) & 3) << 11 | byte(4) << 3 | byte(5) >> 5;
  if (length <= header_bytes) return std::nullopt;
  const unsigned stream = byte(1) << 16 | byte(2) << 8 | (byte(3) & 0xF0);
  return FrameHeader{stream, length};
}

using FrameReader = std::optional<FrameHeader> (*)(std::string_view bytes, std::size_t at);

// Bytes that one stereo sample repeated through: a feed resting at one value
// in each channel, which can read as frames of a length that a stereo sample
// divides (a left channel at -1 and a right one at 16 make MPEG-1 layer I
// frames of 32 bytes), but never is.
bool repeats_one_stereo_sample(std::string_view bytes) {
  for (std::size_t i = 4; i < bytes.size(); ++i) {
    if (bytes[i] != bytes[i - 4]) return false;
  }
  return true;
}

// Whether `head` begins a run of frames of one stream that `read` finds:
// kFramesInARun of them, each where the one before ends; or two and more that
// end exactly where a whole input ends, or where a 128-byte ID3v1 tag at its
// end begins; or, with `block_end_counts`, two and more up to the end of a
// `head` that is not the whole input, where the next header does not fit.
bool begins_frame_run(std::string_view head, bool whole_input, FrameReader read, std::size_t header_bytes,
                      bool block_end_counts) {
  std::size_t at = 0;
  unsigned stream = 0;
  int frames = 0;
  for (; frames < kFramesInARun; ++frames) {
    if (whole_input && frames >= 2 &&
        (at == head.size() || (at + 128 == head.size() && head.compare(at, 3, "TAG") == 0))) {
      break;
    }
    if (at + header_bytes > head.size()) {
      if (whole_input || !block_end_counts || frames < 2) return false;
      break;
    }
    const std::optional<FrameHeader> frame = read(head, at);
    if (!frame || (frames > 0 && frame->stream != stream)) return false;
    stream = frame->stream;
    at += frame->length_bytes;
  }
  return !repeats_one_stereo_sample(head.substr(0, at));
}

// MPEG audio without a tag, by its run of frames. A run of the longest fits
// in the first block (kMpegRunBytes), so a run cut short by the end of `head`
// is none.
std::optional<CompressedFormat> mpeg_audio_format(std::string_view head, bool whole_input) {
  if (!begins_frame_run(head, whole_input, mpeg_frame_at, kMpegHeaderBytes, false)) return std::nullopt;
  // sox's MPEG type reads layers I and II alike; MP3 it tells by its own type.
  const unsigned layer = (mpeg_frame_at(head, 0)->stream >> 2) & 3;
  if (layer == 3) return CompressedFormat{"MP3", "an", Decoder::kSox, "mp3", true};
  return CompressedFormat{layer == 2 ? "MP2" : "MP1", "an", Decoder::kSox, "mp2", true};
}

// sox writes standard output as a WAVE stream, or as raw PCM where the audio
// may be longer than a WAVE holds.
std::string decode_command(const CompressedFormat& format, const std::string& input_name, int rate_hz) {
  const std::string copy =
      unused_copy_name(file_name_stem(input_name), format.decodes_to_raw ? ".raw" : ".wav", input_name);
  if (format.decoder == Decoder::kSox) {
    return offered_sox_command(format.sox_type, input_name, sox_pcm_options(rate_hz), copy,
                               format.decodes_to_raw ? "raw" : "wav");
  }
  // opusdec decodes at any rate, to 16-bit samples; --force-wav gives a
  // WAVE header on standard output too.
  const std::string decode = "opusdec --rate " + std::to_string(rate_hz) + " --force-stereo --force-wav ";
  if (input_name == "-") return decode + "- -";
  return decode + shell_word(input_name) + " " + shell_word(copy);
}

// A signature: bytes at the start and, for a form named after a chunk's
// size, bytes at byte 8.
struct Signature {
  std::string_view at_start;
  std::string_view at_byte_8;
  CompressedFormat format;
};

bool has_signature(std::string_view head, const Signature& signature) {
  if (!starts_with(head, signature.at_start)) return false;
  return signature.at_byte_8.empty() || (head.size() >= 8 && starts_with(head.substr(8), signature.at_byte_8));
}

// The forms known by fixed bytes at their start.
const CompressedFormat* signature_format(std::string_view head) {
  using namespace std::string_view_literals;
  static const Signature kSignatures[] = {
      {"fLaC"sv, ""sv, {"FLAC", "a", Decoder::kSox, "flac"}},
      {"FORM"sv, "AIFF"sv, {"AIFF", "an", Decoder::kSox, "aiff"}},
      {"FORM"sv, "AIFC"sv, {"AIFF-C", "an", Decoder::kSox, "aifc"}},
      // EBML's magic number, which Matroska (.mka, .mkv) and WebM begin with.
      {"\x1A\x45\xDF\xA3"sv, ""sv, {"Matroska/WebM", "a"}},
      // The ASF header object's GUID (.wma, .wmv).
      {"\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv, ""sv, {"ASF/WMA", "an"}},
      {".snd"sv, ""sv, {"Sun AU", "a", Decoder::kSox, "au"}},
      // "caff" and file version 1.
      {"caff\x00\x01"sv, ""sv, {"CAF", "a", Decoder::kSox, "caf"}},
      {"wvpk"sv, ""sv, {"WavPack", "a", Decoder::kSox, "wv"}},
      // The broadcast forms of a WAVE past 4 GiB: RF64 (sox reads it as a
      // WAVE) and Wave64, whose RIFF chunk's GUID begins "riff".
      {"RF64"sv, "WAVE"sv, {"RF64", "an", Decoder::kSox, "wav", false, true}},
      {"riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00"sv, ""sv,
       {"Wave64", "a", Decoder::kSox, "w64", false, true}},
  };
  for (const Signature& signature : kSignatures) {
    if (has_signature(head, signature)) return &signature.format;
  }
  return nullptr;
}

}  // namespace

std::optional<CompressedFormat> compressed_format_of(std::string_view head, bool whole_input) {
  // A WAVE header is audio, whatever its size bytes happen to hold ("ftyp"
  // in those of a file of 1,887,007,854 bytes).
  if (starts_with(head, "RIFF") && head.size() >= 12) {
    const std::string_view type = head.substr(8, 4);
    if (type == "WAVE") return std::nullopt;
    if (is_form_type(type)) {
      std::string name = "RIFF/" + std::string(type.substr(0, type.find_last_not_of(' ') + 1));
      return CompressedFormat{std::move(name), "a"};
    }
  }
  if (starts_with(head, "OggS")) return ogg_format(head);
  // An ID3v2 tag ahead of MP3 frames: "ID3" and the tag's major version (2, 3
  // or 4 are the versions written).
  if (starts_with(head, "ID3") && head.size() >= 4 && head[3] >= 2 && head[3] <= 4) {
    return CompressedFormat{"MP3", "an", Decoder::kSox, "mp3", true};
  }
  if (const CompressedFormat* format = signature_format(head)) return *format;
  // An ISO media file (MP4, M4A, MOV, 3GP): its first box is "ftyp".
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return CompressedFormat{"ISO media (MP4/M4A/MOV/3GP)", "an"};
  if (const std::optional<CompressedFormat> mpeg = mpeg_audio_format(head, whole_input)) return mpeg;
  // ADTS frames are up to 8,191 bytes long: where a run of them does not fit
  // in the first block, every frame it holds.
  if (begins_frame_run(head, whole_input, adts_frame_at, kAdtsHeaderBytes, true)) {
    return CompressedFormat{"AAC (ADTS)", "an"};
  }
  return std::nullopt;
}

void report_compressed_input(const CompressedFormat& format, const RateAdvice& advice, std::FILE* console) {
  std::fprintf(console, "Error: %s is %s %s file, not PCM; ", console_file_name(advice.input_name, "<stdin>").c_str(),
               format.article, format.name.c_str());
  // sox reads the audio formats but no other RIFF form (a video, a MIDI
  // file), nor an Ogg codec other than Vorbis, nor MP4, Matroska, ASF or
  // AAC: those only get the form the audio must take.
  if (format.decoder == Decoder::kNone) {
    std::fputs("take its audio out as 16-bit stereo PCM first\n", console);
    return;
  }
  const AdvisedRate rate = advised_rate(advice);
  const std::string command = decode_command(format, advice.input_name, rate.rate_hz);
  std::string tool_note;
  if (format.needs_mp3_support) tool_note = " (sox reads " + format.name + " with Debian's libsox-fmt-mp3)";
  if (format.decoder == Decoder::kOpusdec) tool_note = " (opusdec comes with Debian's opus-tools)";
  if (format.decodes_to_raw) {
    // Raw PCM says nothing of its rate: the run is told it.
    std::fprintf(console, "decode it to raw PCM at %d Hz (a WAVE holds at most 4 GiB) and use -r %d, e.g. %s\n",
                 rate.rate_hz, rate.rate_hz, command.c_str());
  } else if (rate.needs_rate_option) {
    std::fprintf(console, "decode it to %d Hz and use -r %d, e.g. %s%s\n", rate.rate_hz, rate.rate_hz,
                 command.c_str(), tool_note.c_str());
  } else {
    std::fprintf(console, "decode it first, e.g. %s%s\n", command.c_str(), tool_note.c_str());
  }
}

}  // namespace orvalis
