// Recognising compressed and container formats at the start of an input.
//
// The program takes anything without a RIFF/WAVE header for raw 16-bit PCM, so an
// Ogg, FLAC, MP3, AIFF, MP4 or Matroska file would be played as full-scale
// noise. Their signatures at the start (for Ogg the first page's first packet
// too, which names the codec) name the format instead; MPEG audio and AAC in
// ADTS are known by their frames (frame_runs.h). A WAVE of other samples than
// 16-bit stereo PCM is refused with the same message (wave_format.h).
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
  std::string name;     // "Ogg Vorbis", "Ogg Opus", "Ogg", "FLAC", "MP3", "AIFF", "Wave64", "RIFF/AVI", ...
  const char* article;  // "a" or "an", as the name is spoken
  Decoder decoder = Decoder::kNone;
  // sox's name of the type, given before the input: sox tells MPEG audio
  // only by a file's extension, and a pipe has none.
  const char* sox_type = "";
  bool needs_mp3_support = false;  // sox reads it (MPEG audio) once its MP3 format library is installed
  // A form made for audio longer than a WAVE holds (its sizes have 32 bits):
  // decoded to raw PCM, which has no sizes, and run with the -r it was
  // decoded at.
  bool decodes_to_raw = false;
  // sox reads it only from a file it can seek in (Wave64, CAF): a stream
  // must be saved as a file first.
  bool sox_needs_a_file = false;
  // A WAVE whose samples are no 16-bit stereo PCM: `name` says what they are
  // ("24-bit PCM", "MP3 audio").
  bool inside_a_wave = false;
};

// The format whose signature `head` (the first bytes of the input; with
// `whole_input`, all of it) begins with, or nullopt for anything else:
// RIFF/WAVE, raw PCM, and inputs too short to tell. A RIFF/WAVE header is
// audio whatever its size bytes hold. An Ogg stream whose first packet names
// no codec a tool here decodes (or is cut short) is "Ogg", with no decoder.
// ID3v2 tags are skipped by their sizes, and what follows them named; where
// nothing is, or it lies beyond `head`, the input is "MP3". MPEG audio
// (layers I to III of MPEG-1, 2 and 2.5: "MP1", "MP2", "MP3") and AAC in
// ADTS are named by their frames, wherever in `head` they begin
// (frame_run_start).
std::optional<CompressedFormat> compressed_format_of(std::string_view head, bool whole_input);

// Prints "Error: <name> is an Ogg Vorbis file, not PCM; decode it first, e.g.
// sox -G -t vorbis <name> -b 16 -e signed-integer -c 2 -r 44100 <stem>.wav"
// for `advice.input_name` ("-": "<stdin>" in the sentence, and a command that
// reads standard input and writes standard output), decoding at the rate the
// run's other advice names (rate_notes.h: where the rate in use cannot carry
// the multiplex, at 192,000 Hz "and use -r 192000"). A note on where the tool
// comes from stands ahead of "e.g.": what follows it is one command. The copy
// replaces no file. A format no tool here decodes gets the form its audio
// must take instead of a command; one a WAVE cannot hold is decoded to raw
// PCM, "decode it to raw PCM at 44100 Hz (a WAVE holds at most 4 GiB) and use
// -r 44100, e.g. ..."; one sox reads only from a file, from a pipe, the
// advice to save the stream as a file first. A WAVE of other samples:
// "Error: <name> is a WAVE file of 24-bit PCM, not 16-bit stereo PCM; convert
// it first, e.g. ...".
void report_compressed_input(const CompressedFormat& format, const RateAdvice& advice, std::FILE* console);

}  // namespace orvalis
