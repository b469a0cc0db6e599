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
  // file), nor an Ogg codec other than Vorbis: those only get the form the
  // audio must take.
  if (format.decoder == Decoder::kNone) {
    std::fputs("take its audio out as 16-bit stereo PCM first\n", console);
    return;
  }
  const AdvisedRate rate = advised_rate(advice);
  const std::string command = decode_command(format, advice.input_name, rate.rate_hz);
  const char* tool_note = format.needs_mp3_support            ? " (sox reads MP3 with Debian's libsox-fmt-mp3)"
                          : format.decoder == Decoder::kOpusdec ? " (opusdec comes with Debian's opus-tools)"
                                                              : "";
  if (rate.needs_rate_option) {
    std::fprintf(console, "decode it to %d Hz and use -r %d, e.g. %s%s\n", rate.rate_hz, rate.rate_hz,
                 command.c_str(), tool_note);
  } else {
    std::fprintf(console, "decode it first, e.g. %s%s\n", command.c_str(), tool_note);
  }
}

}  // namespace orvalis
