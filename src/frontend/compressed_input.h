// Recognising compressed and container formats at the start of an input.
//
// The program takes anything without a RIFF/WAVE header for raw 16-bit PCM, so an
// Ogg, FLAC or MP3 file would be played as full-scale noise. Their signatures in
// the first 12 bytes (the bytes read for the header test) name the format
// instead. An MPEG frame sync alone is not taken for one: raw PCM often starts
// with the same bytes (a sample of -1 is 0xFF 0xFF).
//
// Main thread only, once per run, before anything is written.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis {

struct CompressedFormat {
  std::string name;     // "Ogg", "FLAC", "MP3", "RIFF/AVI"
  const char* article;  // "a" or "an", as the name is spoken
  bool sox_reads = false;          // the set-up's sox decodes it
  bool needs_mp3_support = false;  // ... once its MP3 format library is installed
};

// The format whose signature `head` (the first bytes of the input, at most 12
// of them looked at) begins with, or nullopt for anything else: RIFF/WAVE, raw
// PCM, and inputs too short to tell.
std::optional<CompressedFormat> compressed_format_of(std::string_view head);

// Prints "Error: <name> is an Ogg file, not PCM; decode it first, e.g. sox -G
// <name> -b 16 -e signed-integer -c 2 -r 44100 <stem>.wav" for `input_name`
// at `rate_hz` ("-": "<stdin>" in the sentence, and a command that reads
// standard input and writes standard output). A RIFF form sox does not read
// gets the form its audio must take instead of a command.
void report_compressed_input(const CompressedFormat& format, const std::string& input_name, float rate_hz,
                             std::FILE* console);

}  // namespace orvalis
