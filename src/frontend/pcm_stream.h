// Word-level reading and writing of 16-bit PCM streams, and the RIFF/WAVE header
// and trailer handling of one audio pass.
//
// Audio at the program's boundary is a stream of 16-bit signed little-endian words,
// left and right interleaved. All traffic goes through one 32,768-word buffer per
// direction, read and written at absolute 64-bit byte offsets, so that one seekable
// stream (the loudness pass's temporary file) can be read and overwritten in place
// in the same pass. Streams that cannot be positioned (pipes, terminals, character
// devices) are never seeked: their words simply follow in sequence.
//
// Main thread only. Per word, read_sample_word and write_sample_word do one copy and
// one index test; all stdio calls happen once per 32,768 words.
#pragma once

#include <bit>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/wave_format.h"

namespace orvalis {

static_assert(std::endian::native == std::endian::little,
              "PCM words are copied between file and memory without byte swapping");

inline constexpr std::int32_t kPcmBlockWords = 32768;
// Words of a header (every chunk ahead of the samples) held back from the output
// at most: 64 MiB.
inline constexpr std::size_t kPcmHeldWordsLimit = std::size_t{32} << 20;
inline constexpr std::int64_t kPcmBlockBytes = 2 * kPcmBlockWords;

// How long a read from a pipe waits for data before it looks at the stop flag
// again: a signal that finds the main thread waiting ends the wait at once, one
// that another thread of the program takes is seen within this time.
inline constexpr int kStopWaitCheckMs = 100;

// Whether the stream can be positioned: a regular file or a block device.
bool is_seekable_stream(std::FILE* stream);

class PcmReader {
 public:
  PcmReader();

  // Starts a pass on `stream`: position, words left and offset become 0. On a
  // seekable stream the offsets count from the stream's position at this call
  // (0 for a file just opened; wherever a redirected standard input stands).
  void reset(std::FILE* stream);

  // A flag that a signal handler sets to ask the pass to stop (may be null). A
  // stream that cannot be positioned is read straight from its descriptor: each
  // read still waits until its block is full or the data end, as a file read
  // does, so a live source is not taken in smaller pieces; but while no data
  // come the wait looks at the flag every kStopWaitCheckMs, and once it is set
  // the data end with what the block holds, at the last whole frame (stopped()
  // tells so). Kept across reset().
  void watch_stop_signal(const volatile std::sig_atomic_t* stop_signal) { stop_signal_ = stop_signal; }
  // The data ended because the stop flag was set while the reader waited, or
  // stop_at_what_has_come() ended them.
  bool stopped() const { return stopped_; }

  // For a stop that the pass itself has seen (the flag set while it was busy,
  // or while the source's end came with it): a stream that cannot be
  // positioned ends its data with the block in hand, as a stop ending a wait
  // would: what had come is still delivered, up to the last whole frame, and
  // nothing more is waited for. Returns false, and changes nothing, for a
  // stream that can be positioned: nothing of it is on its way, and its
  // reading simply stops there.
  bool stop_at_what_has_come();
  // A stream that cannot be positioned: its data are what its source sends.
  bool is_live() const;

  // A live source that ended in a part of a frame (after set_frames(), and
  // where a stop is watched): its data end at the last whole frame, and that
  // part waits here until the pass knows whether a stop came with the end.
  // The pass then either resumes it (resume_part_of_frame(): the next reads
  // deliver it, as the input's last words) or drops it with
  // stop_at_what_has_come(). So a stop that comes together with the source's
  // end drops it, whichever of the two the reader met first.
  bool holds_part_of_frame() const { return held_bytes_ != 0; }
  // Right after the read that met the end of the whole frames: false when no
  // part is held (or a stop dropped it).
  bool resume_part_of_frame();

  // Where the samples begin (in words from the start of the pass) and how many
  // words one frame of them holds. Data that a stop ends end at a frame's end:
  // the rest of a frame begun is taken when it has come already, without
  // waiting, else the part of it is dropped. Until this call (and from reset())
  // a frame is one word from the start. Applies at once to data a stop ended
  // while the header was read.
  void set_frames(std::int64_t first_sample_word, std::int32_t frame_words);

  // Delivers the next word; true while it is a valid word of the stream. With
  // `deliver_again`, the words already taken from the current buffer are delivered
  // once more from its start (the raw-PCM header words). Past the end it keeps
  // returning false without reading further until a buffer boundary is crossed.
  bool read_sample_word(std::int16_t* word, bool deliver_again = false) {
    if (deliver_again) {
      words_left_ += position_;
      position_ = 0;
    } else if (position_ == 0) {
      read_block();
    }
    *word = buffer_[position_];
    position_ = (position_ + 1) & (kPcmBlockWords - 1);
    return --words_left_ >= 0;
  }

  // How many valid words the next read_sample_word() calls would deliver from the
  // buffer as it stands, without reading the stream (0 when the next call reads).
  std::int32_t buffered_words() const {
    if (position_ == 0 || words_left_ <= 0) return 0;
    return words_left_ < kPcmBlockWords - position_ ? words_left_ : kPcmBlockWords - position_;
  }
  // The block in hand as it was read, from its first byte (an input's odd
  // last byte with it): after the first reads of a pass, the input's start, a
  // look further into it than the header test reads.
  std::string_view block_bytes() const {
    return std::string_view(reinterpret_cast<const char*>(buffer_.get()), static_cast<std::size_t>(block_bytes_));
  }
  // Whether the block in hand ends where the input ends: its read met the end
  // of the data before the block was full, and no stop or failure cut it.
  bool block_ends_input() const { return !failed_ && !stopped_ && block_bytes_ < kPcmBlockBytes; }
  // Takes `count` (at most buffered_words()) words at once, as that many
  // read_sample_word() calls would, and returns where they are.
  const std::int16_t* take_buffered_words(std::int32_t count) {
    const std::int16_t* words = &buffer_[position_];
    position_ = (position_ + count) & (kPcmBlockWords - 1);
    words_left_ -= count;
    return words;
  }

  // A float stored as two words, the high 16 bits first. `deliver_again` applies to
  // the first word only. True when both words were valid.
  bool read_float_sample(float* sample, bool deliver_again = false) {
    std::int16_t high = 0;
    std::int16_t low = 0;
    const bool high_valid = read_sample_word(&high, deliver_again);
    const bool low_valid = read_sample_word(&low);
    const std::uint32_t bits = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) |
                               static_cast<std::uint16_t>(low);
    *sample = std::bit_cast<float>(bits);
    return high_valid && low_valid;
  }

  // A stream of odd length ends in half a word. Returns true once, with that last
  // byte, after the reader has met the end of the stream; the trailing copy passes
  // it on so that not a byte of the input is lost.
  bool take_odd_byte(std::uint8_t* byte) {
    if (!has_odd_byte_) return false;
    has_odd_byte_ = false;
    *byte = odd_byte_;
    return true;
  }

  // Puts a seekable stream back where reset() found it (the reader positions it
  // itself before every block): an output that is the same stream then starts its
  // offsets from there too.
  void return_to_start();

  // Sticky: a seek or read of this pass failed (a directory, a device error). The
  // reader then reports the end of the data; the caller must not take that end
  // for the end of the input.
  bool has_failed() const { return failed_; }
  // The system's error number of the first failure (0 when none was given).
  int error_number() const { return error_number_; }

 private:
  void read_block();
  std::size_t read_unpositioned(char* bytes, std::size_t wanted);
  std::size_t read_without_waiting(char* bytes, std::size_t wanted);
  std::size_t read_descriptor(char* bytes, std::size_t wanted, bool wait);
  void end_stopped_data_at_frame();
  void hold_back_part_of_frame();
  std::int64_t bytes_past_frame() const;
  void fail(int error_number);

  std::unique_ptr<std::int16_t[]> buffer_;
  std::FILE* stream_ = nullptr;
  const volatile std::sig_atomic_t* stop_signal_ = nullptr;
  bool stopped_ = false;
  bool at_end_ = false;  // a stream read past its end (not positioned)
  bool seekable_ = false;
  std::int64_t base_offset_bytes_ = 0;
  std::int64_t offset_bytes_ = 0;  // of the next block, from the base
  std::int32_t position_ = 0;      // next word in the buffer
  std::int32_t words_left_ = 0;    // valid words not yet delivered; negative past the end
  std::int64_t block_bytes_ = 0;   // bytes the current block holds
  std::int64_t first_frame_word_ = 0;
  std::int32_t frame_words_ = 1;
  bool frames_set_ = false;
  std::int64_t held_bytes_ = 0;         // a part of a frame held back at a live source's end
  std::int32_t held_word_ = 0;          // where it begins in the buffer
  std::int64_t held_offset_bytes_ = 0;  // of the block after the one that holds it
  bool resume_block_ = false;           // the next read_block() keeps the block in hand
  bool has_odd_byte_ = false;
  std::uint8_t odd_byte_ = 0;
  bool failed_ = false;
  int error_number_ = 0;
};

class PcmWriter {
 public:
  PcmWriter();

  // Starts a pass on `stream`: the buffer is empty and the offset 0 (counted from
  // the stream's position at this call when it is seekable). Clears the failure
  // and ends any holding.
  void reset(std::FILE* stream);

  // From here until the release, full buffers are kept in memory instead of
  // being written: a header copied ahead of its samples reaches the stream only
  // once it proved complete and audio follows it, so that a pass that ends
  // before it has audio to write leaves the stream as it was. A header longer
  // than kPcmHeldWordsLimit is released when it reaches that size, as if audio
  // followed: a hostile chunk ahead of the samples holds no more memory.
  // The release empties the stream first when `empty_first`
  // (empty_pcm_output), then writes the words held, in order; the writer writes
  // as usual from then on.
  void hold_words(bool empty_first) {
    holding_ = true;
    empty_first_ = empty_first;
  }
  // The header is complete: the next write (the first block of audio, or the
  // flush at the end of the pass) releases.
  void release_at_next_write() { release_armed_ = true; }
  // Still holding: nothing of this pass has reached the stream.
  bool holding() const { return holding_; }

  void write_sample_word(std::int16_t word) {
    buffer_[count_] = word;
    if (++count_ == kPcmBlockWords) write_block();
  }

  // For a caller that stores a run of words itself: up to room() words go
  // straight into free_words(), and took_words() then counts them, which leaves
  // the writer as that many write_sample_word() calls would.
  std::int32_t room() const { return kPcmBlockWords - count_; }
  std::int16_t* free_words() { return &buffer_[count_]; }
  void took_words(std::int32_t count) {
    count_ += count;
    if (count_ == kPcmBlockWords) write_block();
  }

  void write_float_sample(float sample) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(sample);
    write_sample_word(static_cast<std::int16_t>(bits >> 16));
    write_sample_word(static_cast<std::int16_t>(bits & 0xFFFFu));
  }

  // Writes the words still in the buffer at the writer's own offset (not the
  // stream's current position, which a reader of the same stream may have moved)
  // and flushes the stream. Returns false when any write of this pass failed.
  bool flush_sample_words();

  // A last single byte (the end of an input of odd length), written after the
  // words by flush_sample_words().
  void set_trailing_byte(std::uint8_t byte) {
    has_trailing_byte_ = true;
    trailing_byte_ = byte;
  }

  // Overwrites 4 bytes at `offset_bytes` from the writer's base with `value`
  // (little-endian) after a flush, and flushes again: the sizes of a header
  // already written. Also after a failed write, where the 4 bytes lie within
  // written_length(): rewriting them needs no new space, and they go straight
  // to the file past the stream's buffer. False, and nothing written, when the
  // stream cannot be positioned or appends every write at its end (O_APPEND),
  // when a failed write left those bytes unwritten, or when a write fails (a
  // first failure keeps its error number).
  bool overwrite_u32(std::int64_t offset_bytes, std::uint32_t value);

  // How far the writes of this pass reached in a regular file, in bytes from the
  // writer's base, as far as the file holds them: after a failed write (a full
  // disk) the part before the failure. -1 for any other stream.
  std::int64_t written_length() const;

  // Sticky: a seek, write or flush of this pass failed (a full disk, a closed pipe).
  // Once failed, no further blocks are written.
  bool has_failed() const { return failed_; }
  // The system's error number of the first failure (0 when none was given).
  int error_number() const { return error_number_; }

 private:
  void write_block();
  void write_words(std::int32_t count);
  void release_held_words();
  void write_to_stream(const std::int16_t* words, std::size_t count);
  void fail(int error_number);

  std::unique_ptr<std::int16_t[]> buffer_;
  std::FILE* stream_ = nullptr;
  bool seekable_ = false;
  bool failed_ = false;
  int error_number_ = 0;
  std::int64_t base_offset_bytes_ = 0;
  std::int64_t offset_bytes_ = 0;  // of the next block, from the base
  std::int64_t reached_bytes_ = 0;  // the furthest end of a write of this pass, from the base
  std::int32_t count_ = 0;         // words in the buffer
  bool has_trailing_byte_ = false;
  std::uint8_t trailing_byte_ = 0;
  bool holding_ = false;
  bool release_armed_ = false;  // the header is complete: the next write releases
  bool empty_first_ = false;    // the release empties the stream first
  std::vector<std::int16_t> held_;  // whole buffers kept back while holding
};

// The system's reason for a failed read or write, as messages append it after the
// file name: strerror of `error_number`, or of EIO when the failure gave none.
const char* io_failure_reason(int error_number);

// "-" is `standard_input`; any other name is opened for binary reading. nullptr,
// with errno set, when the file cannot be opened or is a directory (which opens
// but cannot be read).
std::FILE* open_pcm_input(const std::string& name, std::FILE* standard_input);

// Whether the input named as on the command line ("-": standard input, as
// redirected) is a regular file, not a pipe, FIFO, terminal or socket: audio
// that is not heard while it is processed.
bool is_regular_file_input(const std::string& name);

// "-" is `standard_output`; any other name is opened for binary writing, and
// created when it is not there. An existing file keeps its content until
// empty_pcm_output(): a run that fails before it has audio to write leaves it as
// it was. nullptr, with errno set, when the file cannot be opened, or when the
// output is no regular file and refuses a write of no bytes (the always-full
// device; pipes, terminals and the null device take such a write without
// effect), so that an output that can never be written is found before any
// processing. `created` (when given) tells whether the file was not there
// before: only such a file may be removed again when the run fails before its
// first sample.
std::FILE* open_pcm_output(const std::string& name, std::FILE* standard_output, bool* created = nullptr);

// Empties a regular file that open_pcm_output opened, once the pass has audio
// to write to it; leaves any other stream alone. False, with errno set, when
// the file cannot be emptied.
bool empty_pcm_output(std::FILE* stream);

// Number of 16-bit words in a seekable stream, from its current position to its end
// (the position is kept); -1 for a stream without a known length (pipes).
std::int64_t count_stream_words(std::FILE* stream);

enum class PcmHeaderKind {
  kRaw,        // no RIFF/WAVE header: the 12 bytes read are the first samples
  kWave,       // header and chunks before "data" copied; the samples follow
  kTruncated,  // the input ended inside the header or a chunk before "data"
  kUnreadable, // a read failed (reader.has_failed()) or a stop signal ended the wait
               // for the header (reader.stopped()); nothing written
};

// The first 12 bytes of a stream (6 words), read for the header test before
// anything is written.
struct PcmHead {
  std::int16_t words[6] = {};
  int valid_words = 0;
};

// Reads the 6 words of the header test: exactly six reads, valid or not, so that
// delivering them again as raw samples finds the reader six words into its
// buffer.
PcmHead read_pcm_head(PcmReader& reader);

struct PcmHeader {
  PcmHeaderKind kind = PcmHeaderKind::kRaw;
  // Deliver the 6 words read for the test again as the first samples (raw PCM).
  bool deliver_again_first = false;
  // Bytes of 16-bit samples announced by the "data" chunk (RIFF/WAVE only).
  std::uint32_t data_bytes = 0;
  // The RIFF size the header states (RIFF/WAVE only).
  std::uint32_t riff_bytes = 0;
  // Bytes before the first sample: the header and every chunk before the
  // samples, up to and with the "data" chunk's identifier and size (RIFF/WAVE
  // only; the size field is the 4 bytes before it).
  std::int64_t sample_offset_bytes = 0;
  // What the first "fmt " chunk (of 16 bytes or more) before "data" states
  // about the samples. The pass that reads the user's input takes only 16-bit
  // stereo PCM (wave_format.h); the rate is not followed (the samples are
  // taken at the program's rate), only named where the two disagree.
  bool has_format = false;
  WaveFormat format;
};

// Goes on from the 6 words `head` read for the header test. A RIFF/WAVE header is
// copied to the output word for word together with every chunk before "data"; the
// chunk walk stops at the "data" chunk. Prints the header messages on `console`
// unless quiet (the "data" chunk's only where its samples are taken,
// wave_format.h), and, always, an error naming `input_name` when the input
// ends before the "data" chunk.
PcmHeader handle_pcm_header(PcmReader& reader, PcmWriter& writer, const PcmHead& head,
                            const std::string& input_name, bool quiet, std::FILE* console);

// Sizes a writer puts in the "data" chunk of a stream whose length it does not
// know yet: 0, 0xFFFFFFFF, and 0x7FFFF000 (2 GiB less 4 KiB). A stream that cannot
// be positioned takes its samples to its end when its header states one of them.
bool is_unknown_length_placeholder(std::uint32_t data_bytes);

// RIFF sizes a writer puts in the header of a stream whose length it does not
// know yet, whatever it states as the "data" size: 0 and 0xFFFFFFFF.
bool is_riff_size_placeholder(std::uint32_t riff_bytes);

// How many samples one pass takes from its input.
struct PassSampleCount {
  bool has_count = false;  // false: to the end of the stream
  std::int64_t samples = 0;
  // A stream that cannot be positioned may end before the count: its header was
  // written before its length was known, so that end is no error.
  bool may_end_early = false;
  // A file whose "data" chunk states 0 bytes (as a writer that streams leaves
  // it) with samples after it: they are taken up to the end of the file.
  bool size_unstated = false;
};

// The samples of a pass: a file takes the "data" chunk's size (whatever the file's
// length; a size of 0 as a placeholder: everything after the header) or, raw, its
// whole length (`stream_words`, in 16-bit words, with `words_per_sample` words
// per sample); a stream of unknown length
// (`stream_words` < 0) takes the stated size too, up to where it ends, unless the
// size is a placeholder, and raw it runs to its end. What follows the samples is
// copied unchanged as trailing bytes.
PassSampleCount pass_sample_count(const PcmHeader& header, std::int64_t stream_words,
                                  std::int64_t words_per_sample);

// Copies every word still in the input to the output (the chunks after "data"),
// and the input's last byte when its length is odd. Returns the bytes copied.
std::int64_t copy_trailing_words(PcmReader& reader, PcmWriter& writer);

// Closes a stream this pass opened, or only flushes a standard stream (which the
// caller owns). Returns false when a buffered write fails, with the system's error
// number in `error_number` (left alone on success).
bool close_pcm_output(std::FILE* stream, std::FILE* standard_output, int* error_number);
void close_pcm_input(std::FILE* stream, std::FILE* standard_input);

}  // namespace orvalis
