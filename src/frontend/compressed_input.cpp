#include "frontend/compressed_input.h"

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

// The name the decoded copy gets: the input's with ".wav" for its extension,
// never the input's own name.
std::string decoded_file_name(const std::string& input_name) {
  const std::string stem = file_name_stem(input_name);
  return stem + ".wav" != input_name ? stem + ".wav" : stem + "-pcm.wav";
}

}  // namespace

std::optional<CompressedFormat> compressed_format_of(std::string_view head) {
  if (starts_with(head, "OggS")) return CompressedFormat{"Ogg", "an", true};
  if (starts_with(head, "fLaC")) return CompressedFormat{"FLAC", "a", true};
  // An ID3v2 tag ahead of MP3 frames: "ID3" and the tag's major version (2, 3
  // or 4 are the versions written).
  if (starts_with(head, "ID3") && head.size() >= 4 && head[3] >= 2 && head[3] <= 4) {
    return CompressedFormat{"MP3", "an", true, true};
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

void report_compressed_input(const CompressedFormat& format, const std::string& input_name, float rate_hz,
                             std::FILE* console) {
  std::fprintf(console, "Error: %s is %s %s file, not PCM; ", console_file_name(input_name, "<stdin>").c_str(),
               format.article, format.name.c_str());
  // sox reads the audio formats but no other RIFF form (a video, a MIDI
  // file): those only get the form the audio must take.
  if (!format.sox_reads) {
    std::fputs("take its audio out as 16-bit stereo PCM first\n", console);
    return;
  }
  const std::string conversion = "-b 16 -e signed-integer -c 2 -r " + std::to_string(static_cast<long>(rate_hz));
  const std::string command = offered_sox_command(input_name, "-", conversion, decoded_file_name(input_name));
  std::fprintf(console, "decode it first, e.g. %s%s\n", command.c_str(),
               format.needs_mp3_support ? " (sox reads MP3 with Debian's libsox-fmt-mp3)" : "");
}

}  // namespace orvalis
