#include "frontend/compressed_input.h"

#include <algorithm>
#include <string>
#include <utility>

#include "frontend/console_text.h"
#include "frontend/frame_runs.h"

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

// An ID3v2 tag's length from its first byte: "ID3", the major version (2, 3
// and 4 are written), a revision, flags (0x10: a footer of 10 bytes follows,
// version 4) and the size after the header in four bytes of seven bits.
std::optional<std::size_t> id3v2_tag_bytes(std::string_view head) {
  constexpr std::size_t kHeaderBytes = 10;
  if (!starts_with(head, "ID3") || head.size() < kHeaderBytes || head[3] < 2 || head[3] > 4) return std::nullopt;
  std::size_t size = 0;
  for (std::size_t i = 6; i < kHeaderBytes; ++i) {
    const auto byte = static_cast<unsigned char>(head[i]);
    if (byte >= 0x80) return std::nullopt;
    size = size << 7 | byte;
  }
  const bool footer = head[3] == 4 && (static_cast<unsigned char>(head[5]) & 0x10) != 0;
  return kHeaderBytes + size + (footer ? kHeaderBytes : 0);
}

// MPEG audio or ADTS by their frames (frame_runs.h).
std::optional<CompressedFormat> frame_format(std::string_view head, bool whole_input) {
  if (const std::optional<std::size_t> at = frame_run_start(head, whole_input, kMpegAudioFrames)) {
    // sox's MPEG type reads layers I and II alike; MP3 it tells by its own type.
    const unsigned layer = (mpeg_frame_at(head, *at)->stream >> 2) & 3;
    if (layer == 3) return CompressedFormat{"MP3", "an", Decoder::kSox, "mp3", true};
    return CompressedFormat{layer == 2 ? "MP2" : "MP1", "an", Decoder::kSox, "mp2", true};
  }
  if (frame_run_start(head, whole_input, kAdtsFrames)) return CompressedFormat{"AAC (ADTS)", "an"};
  return std::nullopt;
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

// The codecs sox reads in a CAF file: PCM, A-law and mu-law. Its first
// chunk, "desc", names the codec at byte 28; where that is not there to read,
// the file is left to sox.
bool sox_reads_caf_codec(std::string_view head) {
  constexpr std::size_t kCodecAt = 28;
  if (head.size() < kCodecAt + 4 || head.substr(8, 4) != "desc") return true;
  const std::string_view codec = head.substr(kCodecAt, 4);
  return codec == "lpcm" || codec == "alaw" || codec == "ulaw";
}

// The forms known by fixed bytes at their start.
std::optional<CompressedFormat> signature_format(std::string_view head) {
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
      // "caff" and file version 1. sox reads it only from a file it can
      // seek in.
      {"caff\x00\x01"sv, ""sv, {"CAF", "a", Decoder::kSox, "caf", false, false, true}},
      {"wvpk"sv, ""sv, {"WavPack", "a", Decoder::kSox, "wv"}},
      // The broadcast forms of a WAVE past 4 GiB: RF64 (sox reads it as a
      // WAVE) and Wave64, whose RIFF chunk's GUID begins "riff" (sox reads
      // it only from a file it can seek in).
      {"RF64"sv, "WAVE"sv, {"RF64", "an", Decoder::kSox, "wav", false, true}},
      {"riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00"sv, ""sv,
       {"Wave64", "a", Decoder::kSox, "w64", false, true, true}},
  };
  for (const Signature& signature : kSignatures) {
    if (!has_signature(head, signature)) continue;
    CompressedFormat format = signature.format;
    // ALAC, AAC and the other codecs of CAF no tool here reads.
    if (format.name == "CAF" && !sox_reads_caf_codec(head)) format.decoder = Decoder::kNone;
    return format;
  }
  // An ISO media file (MP4, M4A, MOV, 3GP): its first box is "ftyp".
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return CompressedFormat{"ISO media (MP4/M4A/MOV/3GP)", "an"};
  return std::nullopt;
}

// The forms an input's first bytes name, ID3v2 tags ahead of them or not.
std::optional<CompressedFormat> named_format(std::string_view head, bool whole_input) {
  // A tag is written ahead of MPEG audio above all: where what follows the
  // tags lies beyond what was read, or names nothing, the input is taken for
  // MP3, which sox finds behind any tag. Tags may follow one another.
  const CompressedFormat mp3{"MP3", "an", Decoder::kSox, "mp3", true};
  bool tagged = false;
  while (const std::optional<std::size_t> tag_bytes = id3v2_tag_bytes(head)) {
    if (*tag_bytes >= head.size() && !whole_input) return mp3;
    head.remove_prefix(std::min(*tag_bytes, head.size()));
    tagged = true;
  }
  if (std::optional<CompressedFormat> format = signature_format(head)) return format;
  if (std::optional<CompressedFormat> format = frame_format(head, whole_input)) return format;
  if (tagged) return mp3;
  return std::nullopt;
}

}  // namespace

std::optional<CompressedFormat> compressed_format_of(std::string_view head, bool whole_input) {
  // A WAVE header is audio, whatever its size bytes happen to hold ("ftyp"
  // in those of a file of 1,887,007,854 bytes); what the audio is, its
  // "fmt " chunk says (wave_format.h).
  if (starts_with(head, "RIFF") && head.size() >= 12) {
    const std::string_view type = head.substr(8, 4);
    if (type == "WAVE") return std::nullopt;
    if (is_form_type(type)) {
      std::string name = "RIFF/" + std::string(type.substr(0, type.find_last_not_of(' ') + 1));
      return CompressedFormat{std::move(name), "a"};
    }
  }
  if (starts_with(head, "OggS")) return ogg_format(head);
  return named_format(head, whole_input);
}

void report_compressed_input(const CompressedFormat& format, const RateAdvice& advice, std::FILE* console) {
  const std::string input = console_file_name(advice.input_name, "<stdin>");
  if (format.inside_a_wave) {
    std::fprintf(console, "Error: %s is a WAVE file of %s, not 16-bit stereo PCM; ", input.c_str(),
                 format.name.c_str());
  } else {
    std::fprintf(console, "Error: %s is %s %s file, not PCM; ", input.c_str(), format.article,
                 format.name.c_str());
  }
  // sox reads the audio formats but no other RIFF form (a video, a MIDI
  // file), nor an Ogg codec other than Vorbis, nor MP4, Matroska, ASF or
  // AAC: those only get the form the audio must take.
  if (format.decoder == Decoder::kNone) {
    std::fputs("take its audio out as 16-bit stereo PCM first\n", console);
    return;
  }
  if (format.sox_needs_a_file && advice.input_name == "-") {
    std::fprintf(console,
                 "sox cannot read %s from a pipe: save the stream as a file first and run the program on that "
                 "file\n",
                 format.name.c_str());
    return;
  }
  const AdvisedRate rate = advised_rate(advice);
  const std::string command = decode_command(format, advice.input_name, rate.rate_hz);
  // Where the tool comes from, ahead of "e.g.": everything after it is the
  // command, to be pasted whole.
  std::string tool_note;
  if (format.needs_mp3_support) tool_note = " (sox reads " + format.name + " with Debian's libsox-fmt-mp3)";
  if (format.decoder == Decoder::kOpusdec) tool_note = " (opusdec comes with Debian's opus-tools)";
  // PCM of another form is converted; compressed audio decoded.
  const char* verb = format.inside_a_wave && std::string_view(format.sox_type) == "wav" ? "convert" : "decode";
  if (format.decodes_to_raw) {
    // Raw PCM says nothing of its rate: the run is told it.
    std::fprintf(console, "decode it to raw PCM at %d Hz (a WAVE holds at most 4 GiB) and use -r %d, e.g. %s\n",
                 rate.rate_hz, rate.rate_hz, command.c_str());
  } else if (rate.needs_rate_option) {
    std::fprintf(console, "%s it to %d Hz and use -r %d%s, e.g. %s\n", verb, rate.rate_hz, rate.rate_hz,
                 tool_note.c_str(), command.c_str());
  } else {
    std::fprintf(console, "%s it first%s, e.g. %s\n", verb, tool_note.c_str(), command.c_str());
  }
}

}  // namespace orvalis
