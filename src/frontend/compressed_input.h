// Recognising compressed and container formats at the start of an input.
//
// The program takes anything without a RIFF/WAVE header for raw 16-bit PCM, so an
// Ogg, FLAC, MP3, AIFF or MP4 file would be played as full-scale noise. Their
// signatures at the start (for Ogg the first page's first packet too, which
// names the codec) name the format instead. MPEG audio has none but its frames:
// a frame header alone is not taken for one, as raw PCM often starts with the
// same bytes (a sample of -1 is 0xFF 0xFF); a second one where the first frame
// ends is.
//
// Main thread only, once per run, before anything is written.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/rate_notes.h"

namespace orvalis {

// What the offered command decodes a format with.
enum class Decoder {
  kNone,     // no common tool: the message says what form the audio must take
  kSox,      // the set-up's sox, given the format's type
  kOpusdec,  // opusdec of Debian's opus-tools (sox has no Opus handler)
};

struct CompressedFormat {
  std::string name;     // "Ogg Vorbis", "Ogg Opus", "Ogg", "FLAC", "MP3", "AIFF", "MP4/M4A", "RIFF/AVI", ...
  const char* article;  // "a" or "an", as the name is spoken
  Decoder decoder = Decoder::kNone;
  // sox's name of the type, given before the input: sox tells MPEG audio
  // only by a file's extension, and a pipe has none.
  const char* sox_type = "";
  bool needs_mp3_support = false;  // sox reads it (MPEG audio) once its MP3 format library is installed
};

// The bytes compressed_format_of() looks at, at most: the longest MPEG audio
// frame (layer II at 160 kbit/s and 8,000 Hz, with its padding byte) and the
// next frame's header; an Ogg page's header with the longest segment table and
// the start of its first packet fit in it.
inline constexpr std::size_t kCompressedHeadBytes = 2881 + 4;

// The format whose signature `head` (the first bytes of the input) begins
// with, or nullopt for anything else: RIFF/WAVE, raw PCM, and inputs too
// short to tell. An Ogg stream whose first packet names no codec a tool here
// decodes (or is cut short) is "Ogg", with no decoder. MPEG audio (layers I to
// III of MPEG-1, 2 and 2.5: "MP1", "MP2", "MP3") is named by an ID3v2 tag, or
// by a valid frame header at the start and another of the same version, layer
// and rate right after that frame (so only where `head` reaches that far).
std::optional<CompressedFormat> compressed_format_of(std::string_view head);

// Prints "Error: <name> is an Ogg Vorbis file, not PCM; decode it first, e.g.
// sox -G -t vorbis <name> -b 16 -e signed-integer -c 2 -r 44100 <stem>.wav"
// for `advice.input_name` ("-": "<stdin>" in the sentence, and a command that
// reads standard input and writes standard output), decoding at the rate the
// run's other advice names (rate_notes.h: where the rate in use cannot carry
// the multiplex, at 192,000 Hz "and use -r 192000"). The copy replaces no
// file. A format no tool here decodes gets the form its audio must take
// instead of a command.
void report_compressed_input(const CompressedFormat& format, const RateAdvice& advice, std::FILE* console);

}  // namespace orvalis
