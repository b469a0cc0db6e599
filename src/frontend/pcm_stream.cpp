#include "frontend/pcm_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "core/printable_text.h"
#include "frontend/console_text.h"

namespace orvalis {

static_assert(sizeof(off_t) == 8, "files of 2 GB and more need 64-bit file offsets");
// Words are read and written in memory order: the files' order is little-endian.
static_assert(std::endian::native == std::endian::little, "16-bit words are taken in the machine's byte order");

namespace {

// Offsets past the base, so that a redirected standard input or output that does
// not stand at its start is still read and written from where it stood.
std::int64_t stream_base_offset(std::FILE* stream, bool* seekable) {
  if (!*seekable) return 0;
  const off_t position = ftello(stream);
  if (position < 0) {
    *seekable = false;
    return 0;
  }
  return position;
}

// The header walk met the end of the data before the samples: either the input
// really ends there (reported here), or a read failed or a stop signal ended a
// wait (the caller reports those). `chunk_id` null: no chunk was begun.
PcmHeader ended_inside_header(const PcmReader& reader, std::FILE* console, const std::string& input_name,
                              const std::optional<std::string_view>& chunk_id) {
  PcmHeader header;
  if (reader.has_failed() || reader.stopped()) {
    header.kind = PcmHeaderKind::kUnreadable;
    return header;
  }
  if (!chunk_id) {
    std::fprintf(console, "Error: RIFF/WAVE file %s has no \"data\" chunk\n",
                 console_file_name(input_name, "<stdin>").c_str());
  } else {
    std::fprintf(console, "Error: RIFF/WAVE file %s ends inside its header (chunk \"%s\")\n",
                 console_file_name(input_name, "<stdin>").c_str(), printable_text(*chunk_id).c_str());
  }
  header.kind = PcmHeaderKind::kTruncated;
  return header;
}

}  // namespace

bool is_seekable_stream(std::FILE* stream) {
  const int descriptor = fileno(stream);
  if (descriptor < 0) return false;
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return false;
  return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
}

PcmReader::PcmReader() : buffer_(new std::int16_t[kPcmBlockWords]()) {}

void PcmReader::reset(std::FILE* stream) {
  stream_ = stream;
  seekable_ = is_seekable_stream(stream);
  base_offset_bytes_ = stream_base_offset(stream, &seekable_);
  offset_bytes_ = 0;
  position_ = 0;
  words_left_ = 0;
  has_odd_byte_ = false;
  failed_ = false;
  error_number_ = 0;
  stopped_ = false;
  at_end_ = false;
  block_bytes_ = 0;
  first_frame_word_ = 0;
  frame_words_ = 1;
  frames_set_ = false;
  held_bytes_ = 0;
  held_word_ = 0;
  held_offset_bytes_ = 0;
  resume_block_ = false;
}

void PcmReader::set_frames(std::int64_t first_sample_word, std::int32_t frame_words) {
  first_frame_word_ = first_sample_word;
  frame_words_ = frame_words > 0 ? frame_words : 1;
  frames_set_ = true;
  if (stopped_ && offset_bytes_ > 0) {
    end_stopped_data_at_frame();
  } else if (offset_bytes_ > 0) {
    hold_back_part_of_frame();
  }
}

// A live source's end met with a part of a frame after its last whole frame
// (its data end where the block ends): that part is held back, so that the
// pass decides at the end of the data whether a stop has come, and a stop that
// comes with the source's end drops it whichever of the two the reader met
// first. Only what was not delivered yet, and only where a stop is watched.
void PcmReader::hold_back_part_of_frame() {
  if (!at_end_ || stopped_ || !frames_set_ || stop_signal_ == nullptr || held_bytes_ != 0) return;
  const std::int64_t partial = bytes_past_frame();
  const std::int64_t kept_bytes = block_bytes_ - partial;
  if (partial == 0 || kept_bytes < 0 || kept_bytes / 2 < position_) return;
  words_left_ -= static_cast<std::int32_t>(block_bytes_ / 2 - kept_bytes / 2);
  held_bytes_ = partial;
  held_word_ = static_cast<std::int32_t>(kept_bytes / 2);
  held_offset_bytes_ = offset_bytes_;
  block_bytes_ = kept_bytes;
  has_odd_byte_ = false;
}

bool PcmReader::resume_part_of_frame() {
  if (held_bytes_ == 0 || stopped_ || offset_bytes_ != held_offset_bytes_) return false;
  block_bytes_ += held_bytes_;
  held_bytes_ = 0;
  position_ = held_word_;
  words_left_ = static_cast<std::int32_t>(block_bytes_ / 2) - position_;
  if (block_bytes_ % 2 != 0) {
    has_odd_byte_ = true;
    odd_byte_ = reinterpret_cast<const std::uint8_t*>(buffer_.get())[block_bytes_ - 1];
  }
  // At the block's first word the next read would read a block: it takes
  // this one again instead.
  resume_block_ = position_ == 0;
  return true;
}

// Bytes of the current block after the end of its last whole frame, counted
// from the first sample.
std::int64_t PcmReader::bytes_past_frame() const {
  const std::int64_t block_start = offset_bytes_ - kPcmBlockBytes;
  const std::int64_t frame_bytes = 2 * static_cast<std::int64_t>(frame_words_);
  const std::int64_t into_samples = block_start + block_bytes_ - 2 * first_frame_word_;
  return into_samples > 0 ? into_samples % frame_bytes : 0;
}

bool PcmReader::stop_at_what_has_come() {
  if (!is_live()) return false;
  if (stopped_) return true;
  stopped_ = true;
  held_bytes_ = 0;  // a part of a frame held back at the source's end is dropped
  // With the block in hand all delivered (or none read yet), the next read
  // takes no more than the rest of a frame begun.
  if (offset_bytes_ > 0 && position_ != 0) end_stopped_data_at_frame();
  return true;
}

bool PcmReader::is_live() const { return stream_ != nullptr && !seekable_ && fileno(stream_) >= 0; }

void PcmReader::return_to_start() {
  if (seekable_ && fseeko(stream_, static_cast<off_t>(base_offset_bytes_), SEEK_SET) != 0) fail(errno);
}

void PcmReader::fail(int error_number) {
  if (failed_) return;
  failed_ = true;
  error_number_ = error_number;
}

void PcmReader::read_block() {
  if (resume_block_) {
    // The block in hand again, from its first word (resume_part_of_frame).
    resume_block_ = false;
    return;
  }
  std::size_t bytes = 0;
  if (failed_) {
    // Nothing more is read once a read failed: the data after it are unknown.
  } else if (seekable_ && fseeko(stream_, static_cast<off_t>(base_offset_bytes_ + offset_bytes_), SEEK_SET) != 0) {
    fail(errno);
  } else if (!seekable_ && fileno(stream_) >= 0) {
    bytes = read_unpositioned(reinterpret_cast<char*>(buffer_.get()), kPcmBlockBytes);
  } else {
    errno = 0;
    bytes = std::fread(buffer_.get(), 1, kPcmBlockBytes, stream_);
    if (bytes < static_cast<std::size_t>(kPcmBlockBytes) && std::ferror(stream_)) fail(errno);
  }
  // The offset advances by a whole block whatever was read: a short read only
  // happens at the end of the data, and only there can a byte be left over.
  offset_bytes_ += kPcmBlockBytes;
  block_bytes_ = static_cast<std::int64_t>(bytes);
  words_left_ = static_cast<std::int32_t>(bytes / 2);
  if (stopped_) {
    end_stopped_data_at_frame();
    return;
  }
  if (bytes % 2 != 0) {
    has_odd_byte_ = true;
    odd_byte_ = reinterpret_cast<const std::uint8_t*>(buffer_.get())[bytes - 1];
  }
  hold_back_part_of_frame();
}

// Called with the block the stop ended. Its data are cut back to the end of
// the last whole frame; the rest of a frame that the previous block began (its
// words are delivered already) or that this block began is read first when the
// source sent it already. The samples so taken are the input's as if it ended
// there: no half frame of audio is processed.
void PcmReader::end_stopped_data_at_frame() {
  const std::int64_t frame_bytes = 2 * static_cast<std::int64_t>(frame_words_);
  const std::int64_t valid_before = block_bytes_ / 2;
  std::int64_t partial = bytes_past_frame();
  if (partial != 0 && !failed_) {
    const std::int64_t room = kPcmBlockBytes - block_bytes_;
    const std::int64_t missing = std::min(frame_bytes - partial, room);
    block_bytes_ += static_cast<std::int64_t>(read_without_waiting(
        reinterpret_cast<char*>(buffer_.get()) + block_bytes_, static_cast<std::size_t>(missing)));
    partial = bytes_past_frame();
  }
  block_bytes_ = std::max<std::int64_t>(block_bytes_ - partial, 0);
  // Words already delivered stay delivered (the header's; a frame that an
  // earlier block began cannot be taken back).
  const std::int64_t valid_after =
      std::max(block_bytes_ / 2, std::min(static_cast<std::int64_t>(position_), valid_before));
  words_left_ += static_cast<std::int32_t>(valid_after - valid_before);
  has_odd_byte_ = false;
}

// Nothing else reads these streams through their stdio buffer, so the
// descriptor's data are the stream's. The end of the data is kept, as stdio
// keeps it: a terminal is not read again after its end-of-file key.
std::size_t PcmReader::read_unpositioned(char* bytes, std::size_t wanted) {
  return read_descriptor(bytes, wanted, true);
}

// What the source has sent already, up to `wanted` bytes; returns at once when
// nothing more is there.
std::size_t PcmReader::read_without_waiting(char* bytes, std::size_t wanted) {
  if (seekable_ || fileno(stream_) < 0) return 0;
  return read_descriptor(bytes, wanted, false);
}

// Reads until `wanted` bytes or the end; with `wait`, waits for more (looking
// at the stop flag while nothing comes), else stops when nothing more is there.
std::size_t PcmReader::read_descriptor(char* bytes, std::size_t wanted, bool wait) {
  const int descriptor = fileno(stream_);
  std::size_t got = 0;
  while (got < wanted && !at_end_) {
    if (wait && (stopped_ || (stop_signal_ != nullptr && *stop_signal_ != 0))) {
      stopped_ = true;
      break;
    }
    // Returns as soon as data come (no added wait), and at once when a signal
    // interrupts this thread; the read below then does not wait.
    pollfd waiting{descriptor, POLLIN, 0};
    const int timeout_ms = !wait ? 0 : stop_signal_ != nullptr ? kStopWaitCheckMs : -1;
    const int ready = poll(&waiting, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (wait) continue;
      break;
    }
    if (ready < 0) {
      if (wait) fail(errno);
      break;
    }
    const ssize_t count = read(descriptor, bytes + got, wanted - got);
    if (count > 0) {
      got += static_cast<std::size_t>(count);
    } else if (count == 0) {
      at_end_ = true;
    } else if (errno != EINTR && errno != EAGAIN) {
      fail(errno);
      break;
    }
  }
  return got;
}

PcmWriter::PcmWriter() : buffer_(new std::int16_t[kPcmBlockWords]()) {}

void PcmWriter::reset(std::FILE* stream) {
  stream_ = stream;
  seekable_ = is_seekable_stream(stream);
  base_offset_bytes_ = stream_base_offset(stream, &seekable_);
  offset_bytes_ = 0;
  reached_bytes_ = 0;
  count_ = 0;
  failed_ = false;
  error_number_ = 0;
  has_trailing_byte_ = false;
  holding_ = false;
  release_armed_ = false;
  empty_first_ = false;
  held_.clear();
}

void PcmWriter::fail(int error_number) {
  if (failed_) return;
  failed_ = true;
  error_number_ = error_number;
}

void PcmWriter::write_words(std::int32_t count) {
  if (holding_ && !release_armed_ && held_.size() < kPcmHeldWordsLimit) {
    held_.insert(held_.end(), buffer_.get(), buffer_.get() + count);
    return;
  }
  if (holding_) release_held_words();
  write_to_stream(buffer_.get(), static_cast<std::size_t>(count));
}

void PcmWriter::write_to_stream(const std::int16_t* words, std::size_t count) {
  if (failed_ || count == 0) return;
  if (seekable_ && fseeko(stream_, static_cast<off_t>(base_offset_bytes_ + offset_bytes_), SEEK_SET) != 0) {
    fail(errno);
    return;
  }
  errno = 0;
  const std::size_t written = std::fwrite(words, sizeof(std::int16_t), count, stream_);
  if (written != count || std::ferror(stream_)) fail(errno);
  reached_bytes_ = std::max(reached_bytes_, offset_bytes_ + 2 * static_cast<std::int64_t>(written));
  offset_bytes_ += 2 * static_cast<std::int64_t>(count);
}

void PcmWriter::release_held_words() {
  holding_ = false;
  release_armed_ = false;
  if (empty_first_ && !failed_ && !empty_pcm_output(stream_)) fail(errno);
  empty_first_ = false;
  write_to_stream(held_.data(), held_.size());
  // The memory goes with the words: a long chunk before the samples is not
  // kept for the rest of the pass.
  std::vector<std::int16_t>().swap(held_);
}

void PcmWriter::write_block() {
  write_words(kPcmBlockWords);
  count_ = 0;
}

bool PcmWriter::flush_sample_words() {
  write_words(count_);
  if (has_trailing_byte_ && !failed_) {
    errno = 0;
    if (std::fwrite(&trailing_byte_, 1, 1, stream_) != 1 || std::ferror(stream_)) {
      fail(errno);
    } else {
      reached_bytes_ = std::max(reached_bytes_, offset_bytes_ + 1);
    }
    offset_bytes_ += 1;
  }
  has_trailing_byte_ = false;
  if (!failed_ && std::fflush(stream_) != 0) fail(errno);
  count_ = 0;
  offset_bytes_ = 0;
  return !failed_;
}

bool PcmWriter::overwrite_u32(std::int64_t offset_bytes, std::uint32_t value) {
  if (!seekable_) return false;
  // Appending streams put every write at their end, whatever the position.
  const int flags = fcntl(fileno(stream_), F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return false;
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  if (failed_) {
    // Only bytes this pass wrote before the failure: they take no new space on a
    // full disk, where a write past them would fail again, and bytes it never
    // wrote (an output left as it was) are not its to change. They go straight
    // to the descriptor: what the stream's buffer still holds of the failed
    // write would otherwise be tried again first.
    if (offset_bytes < 0 || offset_bytes + 4 > written_length()) return false;
    return pwrite(fileno(stream_), bytes, sizeof bytes, static_cast<off_t>(base_offset_bytes_ + offset_bytes)) ==
           static_cast<ssize_t>(sizeof bytes);
  }
  if (fseeko(stream_, static_cast<off_t>(base_offset_bytes_ + offset_bytes), SEEK_SET) != 0) return false;
  errno = 0;
  if (std::fwrite(bytes, 1, sizeof bytes, stream_) != sizeof bytes || std::fflush(stream_) != 0) {
    fail(errno);
    return false;
  }
  return true;
}

std::int64_t PcmWriter::written_length() const {
  struct stat status {};
  if (!seekable_ || fstat(fileno(stream_), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(status.st_size) - base_offset_bytes_, 0, reached_bytes_);
}

const char* io_failure_reason(int error_number) { return std::strerror(error_number != 0 ? error_number : EIO); }

std::FILE* open_pcm_input(const std::string& name, std::FILE* standard_input) {
  if (name == "-") return standard_input;
  std::FILE* const stream = std::fopen(name.c_str(), "rb");
  if (stream == nullptr) return nullptr;
  // A directory opens for reading, but its first read fails: refuse it here,
  // before the output is created.
  struct stat status {};
  if (fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(stream);
    errno = EISDIR;
    return nullptr;
  }
  return stream;
}

bool is_regular_file_input(const std::string& name) {
  struct stat status {};
  const int result = name == "-" ? fstat(STDIN_FILENO, &status) : stat(name.c_str(), &status);
  return result == 0 && S_ISREG(status.st_mode);
}

std::FILE* open_pcm_output(const std::string& name, std::FILE* standard_output, bool* created) {
  if (created != nullptr) *created = false;
  std::FILE* stream = standard_output;
  if (name != "-") {
    // Exclusive creation first: whether the run made the file is then known
    // without a race with another program creating it meanwhile. An existing
    // file is opened without truncation.
    bool made = true;
    int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (descriptor < 0 && errno == EEXIST) {
      made = false;
      descriptor = ::open(name.c_str(), O_WRONLY);
    }
    if (descriptor < 0) return nullptr;
    stream = fdopen(descriptor, "wb");
    if (stream == nullptr) {
      const int error_number = errno;
      ::close(descriptor);
      errno = error_number;
      return nullptr;
    }
    if (created != nullptr) *created = made;
  }
  const int descriptor = fileno(stream);
  struct stat status {};
  if (descriptor >= 0 && fstat(descriptor, &status) == 0 && !S_ISREG(status.st_mode)) {
    errno = 0;
    if (::write(descriptor, "", 0) < 0) {
      const int error_number = errno;
      if (stream != standard_output) std::fclose(stream);
      errno = error_number;
      return nullptr;
    }
  }
  return stream;
}

bool empty_pcm_output(std::FILE* stream) {
  const int descriptor = fileno(stream);
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return true;
  return std::fflush(stream) == 0 && ftruncate(descriptor, 0) == 0;
}

std::int64_t count_stream_words(std::FILE* stream) {
  if (!is_seekable_stream(stream)) return -1;
  const off_t start = ftello(stream);
  if (start < 0 || fseeko(stream, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(stream);
  if (fseeko(stream, start, SEEK_SET) != 0 || end < start) return -1;
  return (static_cast<std::int64_t>(end) - start) / 2;
}

PcmHead read_pcm_head(PcmReader& reader) {
  PcmHead head;
  for (std::int16_t& word : head.words) {
    if (reader.read_sample_word(&word)) ++head.valid_words;
  }
  return head;
}

PcmHeader handle_pcm_header(PcmReader& reader, PcmWriter& writer, const PcmHead& head_read,
                            const std::string& input_name, bool quiet, std::FILE* console) {
  const std::int16_t* const head_words = head_read.words;
  const int valid_words = head_read.valid_words;
  char head[12];
  std::memcpy(head, head_words, sizeof head);

  PcmHeader header;
  if (reader.has_failed()) {
    header.kind = PcmHeaderKind::kUnreadable;
    return header;
  }
  const bool starts_riff = valid_words >= 2 && std::memcmp(head, "RIFF", 4) == 0;
  if (starts_riff && valid_words < 6) {
    for (int i = 0; i < valid_words; ++i) writer.write_sample_word(head_words[i]);
    return ended_inside_header(reader, console, input_name, "RIFF");
  }
  if (!starts_riff || std::memcmp(head + 8, "WAVE", 4) != 0) {
    if (!quiet) std::fputs("No RIFF/WAVE header found, assuming raw PCM data.\n", console);
    header.kind = PcmHeaderKind::kRaw;
    header.deliver_again_first = true;
    return header;
  }

  for (int i = 0; i < 6; ++i) writer.write_sample_word(head_words[i]);
  std::memcpy(&header.riff_bytes, head + 4, sizeof header.riff_bytes);
  std::int64_t header_bytes = 12;
  for (;;) {
    std::int16_t chunk_words[4] = {};
    int chunk_valid = 0;
    while (chunk_valid < 4 && reader.read_sample_word(&chunk_words[chunk_valid])) {
      writer.write_sample_word(chunk_words[chunk_valid]);
      ++chunk_valid;
    }
    const std::string_view chunk_id(reinterpret_cast<const char*>(chunk_words),
                                    static_cast<std::size_t>(chunk_valid < 2 ? 2 * chunk_valid : 4));
    if (chunk_valid == 0) return ended_inside_header(reader, console, input_name, std::nullopt);
    if (chunk_valid < 4) return ended_inside_header(reader, console, input_name, chunk_id);
    header_bytes += 8;
    // The size is unsigned in the format: sizes of 2 GB and more stay positive.
    const std::uint32_t chunk_bytes = static_cast<std::uint16_t>(chunk_words[2]) |
                                      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(chunk_words[3])) << 16);
    if (chunk_id == "data") {
      // Samples the pass will refuse (wave_format.h) are not announced as
      // processed ahead of the refusal.
      if (!quiet && (!header.has_format || wave_format_is_taken(header.format))) {
        std::fprintf(console, "Encountered RIFF/WAVE header \"%s\", processing %u bytes\n",
                     printable_text(chunk_id).c_str(), chunk_bytes);
      }
      header.kind = PcmHeaderKind::kWave;
      header.data_bytes = chunk_bytes;
      header.sample_offset_bytes = header_bytes;
      return header;
    }
    if (!quiet) {
      std::fprintf(console, "Encountered RIFF/WAVE header \"%s\", copying %u bytes\n",
                   printable_text(chunk_id).c_str(), chunk_bytes);
    }
    // Two bytes per word: an odd size carries its pad byte along with the last word.
    // The first "fmt " chunk counts, as the pass's look at the input's first
    // block takes it (wave_format_in_block).
    const bool is_format = chunk_id == "fmt " && chunk_bytes >= kWaveFormatBytes && !header.has_format;
    std::int16_t format_words[kExtensibleFormatBytes / 2] = {};
    std::uint32_t word_index = 0;
    for (std::uint64_t copied_bytes = 0; copied_bytes < chunk_bytes; copied_bytes += 2, ++word_index) {
      std::int16_t word = 0;
      if (!reader.read_sample_word(&word)) return ended_inside_header(reader, console, input_name, chunk_id);
      writer.write_sample_word(word);
      if (is_format && word_index < std::size(format_words)) format_words[word_index] = word;
      header_bytes += 2;
    }
    if (is_format) {
      const std::size_t format_bytes = std::min<std::size_t>(chunk_bytes, kExtensibleFormatBytes);
      header.has_format = true;
      header.format = *wave_format_of_chunk(
          std::string_view(reinterpret_cast<const char*>(format_words), format_bytes));
    }
  }
}

bool is_unknown_length_placeholder(std::uint32_t data_bytes) {
  return data_bytes == 0 || data_bytes == 0xFFFFFFFFu || data_bytes == 0x7FFFF000u;
}

bool is_riff_size_placeholder(std::uint32_t riff_bytes) { return riff_bytes == 0 || riff_bytes == 0xFFFFFFFFu; }

PassSampleCount pass_sample_count(const PcmHeader& header, std::int64_t stream_words,
                                  std::int64_t words_per_sample) {
  PassSampleCount count;
  const bool has_length = stream_words >= 0;
  if (header.kind == PcmHeaderKind::kWave) {
    const std::int64_t words_after_header = stream_words - header.sample_offset_bytes / 2;
    if (has_length && header.data_bytes == 0 && words_after_header >= words_per_sample) {
      // A file holds its samples to its end, as a pipe does: 0 is what a writer
      // that streams leaves there.
      count.has_count = true;
      count.samples = words_after_header / words_per_sample;
      count.size_unstated = true;
    } else if (has_length || !is_unknown_length_placeholder(header.data_bytes)) {
      count.has_count = true;
      count.samples = header.data_bytes / 2;
      count.may_end_early = !has_length;
    }
  } else if (has_length) {
    count.has_count = true;
    count.samples = stream_words / words_per_sample;
  }
  return count;
}

std::int64_t copy_trailing_words(PcmReader& reader, PcmWriter& writer) {
  std::int64_t bytes = 0;
  std::int16_t word = 0;
  // The copy takes every byte, a part of a frame the reader held back too.
  do {
    while (reader.read_sample_word(&word)) {
      writer.write_sample_word(word);
      bytes += 2;
    }
  } while (reader.resume_part_of_frame());
  std::uint8_t last_byte = 0;
  if (reader.take_odd_byte(&last_byte)) {
    writer.set_trailing_byte(last_byte);
    ++bytes;
  }
  return bytes;
}

bool close_pcm_output(std::FILE* stream, std::FILE* standard_output, int* error_number) {
  errno = 0;
  bool closed = false;
  if (stream == standard_output) {
    closed = std::fflush(stream) == 0 && !std::ferror(stream);
  } else {
    const bool no_error = !std::ferror(stream);
    closed = std::fclose(stream) == 0 && no_error;
  }
  if (!closed) *error_number = errno;
  return closed;
}

void close_pcm_input(std::FILE* stream, std::FILE* standard_input) {
  if (stream != standard_input) std::fclose(stream);
}

}  // namespace orvalis
