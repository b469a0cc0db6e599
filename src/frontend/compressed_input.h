// Recognising compressed and container formats at the start of an input.
//
// The program takes anything without a RIFF/WAVE header for raw 16-bit PCM, so an
// Ogg, FLAC, MP3, AIFF, MP4 or Matroska file would be played as full-scale
// noise. Their signatures at the start (for Ogg the first page's first packet
// too, which names the codec) name the format instead. MPEG audio and AAC in
// ADTS have none but their frames, and raw PCM begins with a frame header
// often enough (a sample of -1 is 0xFF 0xFF; with the other channel's bytes it
// makes a layer I header, whose frame is a whole number of stereo samples
// long), now and then with a second and further ones a frame apart: they are
// known by a long run of frames, each where the one before ends.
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
};

// How many frames in a row from the input's first byte make MPEG audio or
// ADTS. Raw PCM holds runs of frame headers by chance: over 862 million start
// points each of music, of quiet music and of music beside a channel resting
// at -1, runs of up to eleven frames turned up, and two of twelve; each
// further frame keeps about three in ten of the runs that reach it, so eight
// more leave some one chance in ten thousand in as much music. The first
// block still holds a run of the longest frames.
inline constexpr int kFramesInARun = 20;

// The bytes a run of MPEG audio frames may need: kFramesInARun of the longest
// (layer II at 160 kbit/s and 8,000 Hz with its padding byte, 2,881 bytes)
// and the header of the next. The first block read holds them.
inline constexpr std::size_t kMpegRunBytes = kFramesInARun * 2881 + 4;

// The format whose signature `head` (the first bytes of the input; with
// `whole_input`, all of it) begins with, or nullopt for anything else:
// RIFF/WAVE, raw PCM, and inputs too short to tell. A RIFF/WAVE header is
// audio whatever its size bytes hold. An Ogg stream whose first packet names
// no codec a tool here decodes (or is cut short) is "Ogg", with no decoder.
// MPEG audio (layers I to III of MPEG-1, 2 and 2.5: "MP1", "MP2", "MP3") is
// named by an ID3v2 tag, or by kFramesInARun valid frame headers of one
// version, layer and rate from the first byte, each where the one before
// ends; a whole input shorter than that by two or more frames that end where
// it ends (or where a 128-byte ID3v1 tag at its end begins). AAC in ADTS by
// the same rule, its frames of one fixed header, or by every frame `head`
// holds where that many do not fit in it (an ADTS frame is up to 8,191 bytes
// long). Bytes that repeat one stereo sample are no frames: a resting feed,
// whatever its values.
std::optional<CompressedFormat> compressed_format_of(std::string_view head, bool whole_input);

// Prints "Error: <name> is an Ogg Vorbis file, not PCM; decode it first, e.g.
// sox -G -t vorbis <name> -b 16 -e signed-integer -c 2 -r 44100 <stem>.wav"
// for `advice.input_name` ("-": "<stdin>" in the sentence, and a command that
// reads standard input and writes standard output), decoding at the rate the
// run's other advice names (rate_notes.h: where the rate in use cannot carry
// the multiplex, at 192,000 Hz "and use -r 192000"). The copy replaces no
// file. A format no tool here decodes gets the form its audio must take
// instead of a command; one a WAVE cannot hold is decoded to raw PCM, "decode
// it to raw PCM at 44100 Hz (a WAVE holds at most 4 GiB) and use -r 44100,
// e.g. ...".
void report_compressed_input(const CompressedFormat& format, const RateAdvice& advice, std::FILE* console);

}  // namespace orvalis
