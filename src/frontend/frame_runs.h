// Finding MPEG audio and AAC (ADTS) frames in the first bytes of an input.
//
// Neither has a signature but its frames: a header of sync bits and fields
// that give the frame's length, so that the next header stands where the
// frame ends. Raw PCM holds such headers by chance (a sample of -1 is 0xFF
// 0xFF; with the other channel's bytes it makes an MPEG-1 layer I header,
// whose frame is a whole number of stereo samples long), now and then several
// a frame apart: a stream is known by a long run of frames of one stream, or
// by frames that reach the end of what was read from near its start.
//
// Main thread only, once per run, before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvalis {

// What a frame header says: what must stay the same from frame to frame of
// one stream, and the frame's length in bytes (the header's own included).
struct FrameHeader {
  unsigned stream = 0;
  std::size_t length_bytes = 0;
};

// The MPEG audio frame header at `at` (11 sync bits, then version, layer,
// bitrate, rate and padding), or nullopt where there is none, a field holds a
// reserved value or the bitrate is free (no length to find the next frame
// by). Its stream: version (3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5), layer
// ((stream >> 2) & 3) and rate. The other fields may differ in a stream's
// first frame, which a muxer may write itself (an "Info" frame marked other
// than the encoder's).
std::optional<FrameHeader> mpeg_frame_at(std::string_view bytes, std::size_t at);

// The ADTS header at `at` (12 sync bits, the MPEG version bit, layer 0, then
// profile, rate, channels and the 13-bit frame length), or nullopt where
// there is none, the rate is reserved or the frame holds no more than its
// header. Its stream: the fixed header (version, CRC, profile, rate, private
// bit, channels, original and home), the same in every frame of a stream.
std::optional<FrameHeader> adts_frame_at(std::string_view bytes, std::size_t at);

using FrameReader = std::optional<FrameHeader> (*)(std::string_view bytes, std::size_t at);

struct FrameKind {
  FrameReader read;
  std::size_t header_bytes;
  // The longest frame: a stream joined in the middle of a frame has its
  // first whole frame within this many bytes of its start.
  std::size_t longest_frame_bytes;
};

// MPEG audio's longest frame: layer II at 160 kbit/s and 8,000 Hz with its
// padding byte.
inline constexpr FrameKind kMpegAudioFrames{mpeg_frame_at, 4, 2881};
inline constexpr FrameKind kAdtsFrames{adts_frame_at, 7, 8191};

// How many frames of one stream in a row make MPEG audio or ADTS, wherever
// in the first block they begin.
//
// Raw PCM holds runs by chance. Measured at every byte offset of the ten
// tracks of Debian's planetblupi-music-ogg (1.72 billion offsets a class,
// start points at either channel): at full level no run of five frames or
// more; 40 dB down runs of up to 13 frames, 60 dB down up to 9; beside a
// left or a right channel resting at -1, and with a channel at -1 beside
// quiet noise or beside one resting near any offset with a step of noise
// either way, every run lay inside a rest (frame_run_start), up to 1,576
// frames long. Of the quiet music's runs that reach a length, about 0.45
// reach one more: fourteen frames would have refused none of those start
// points, twenty leave some 0.01 runs expected in as much quiet music. The
// worst case seen, a left channel near -1 with a step of noise beside a
// right one near an offset, held runs of up to 17. The first block still
// holds a run of the longest frames begun a frame late (kMpegRunBytes).
inline constexpr int kFramesInARun = 20;

// The bytes a run of MPEG audio frames may need from the start of the input:
// the first whole frame of a stream joined in the middle of one begins at most
// a longest frame's length less a byte in, then kFramesInARun of the longest.
inline constexpr std::size_t kMpegRunBytes =
    kMpegAudioFrames.longest_frame_bytes - 1 + kFramesInARun * kMpegAudioFrames.longest_frame_bytes;

// Where in `head` (the first bytes of an input, or with `whole_input` all of
// it) frames of `kind` begin, or nullopt. Frames of one stream, each where
// the one before ends, are a stream:
// - `frames_in_a_run` of them from any byte of `head`;
// - from within the longest frame of its start, two or more whole frames up
//   to the end of what was read, there ending exactly, or cut short by it (a
//   header of the stream whose frame runs past it, or the first bytes of
//   one); for a whole input, the end is where the trailing tags begin (an
//   ID3v1 tag, APEv2, Lyrics3).
// None of them is frames where one channel of the 16-bit stereo samples that
// `head` would be rests at one value from the first header to the run's end.
std::optional<std::size_t> frame_run_start(std::string_view head, bool whole_input, const FrameKind& kind,
                                           int frames_in_a_run = kFramesInARun);

// Where the tags at the end of a whole input begin: an ID3v1 tag (128 bytes
// from "TAG"), an APEv2 tag (found by its footer) and a Lyrics3 tag (version
// 1 or 2), in any order; the input's size where there are none.
std::size_t trailing_tags_start(std::string_view input);

// The stretches where a channel of 16-bit stereo PCM rests at one value, for
// bytes taken as such PCM from their first byte.
class RestingChannels {
 public:
  explicit RestingChannels(std::string_view bytes);
  // Whether one of the two channels holds one value in every sample that has
  // a byte within [from, to).
  bool rests_through(std::size_t from, std::size_t to) const;

 private:
  // By 16-bit word: the next word of its channel that differs from it (the
  // word count where none does).
  std::vector<std::uint32_t> differs_at_;
};

}  // namespace orvalis
