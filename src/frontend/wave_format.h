// What a WAVE's "fmt " chunk says its samples are, and whether the program
// takes them.
//
// The samples are always read as 16-bit stereo PCM: any other form (24-bit or
// float samples, one channel or six, A-law, ADPCM, MPEG audio inside the
// WAVE) would be played as full-scale noise. Such a WAVE is refused the way a
// compressed input is (compressed_input.h), named by what its chunk states.
//
// Main thread only, once per run, before anything is written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvalis {

// Declared only: the pass's header record (pcm_stream.h) holds a WaveFormat,
// and compressed_input.h reaches pcm_stream.h through rate_notes.h. A caller
// of refused_wave_format includes compressed_input.h.
struct CompressedFormat;

// The fields of a "fmt " chunk that say what its samples are.
struct WaveFormat {
  std::uint16_t tag = 0;  // 1: PCM, 3: float, 0xFFFE: extensible (its sub-format says)
  std::uint16_t channels = 0;
  std::uint32_t rate_hz = 0;
  std::uint16_t bits = 0;  // per sample
  // An extensible chunk's sub-format GUID, its bytes as the chunk holds them;
  // false where the chunk is too short to hold one.
  bool has_sub_format = false;
  std::array<std::uint8_t, 16> sub_format{};
};

// Bytes of a "fmt " chunk the fields above are read from: 16, and an
// extensible chunk's sub-format ends at byte 40.
inline constexpr std::size_t kWaveFormatBytes = 16;
inline constexpr std::size_t kExtensibleFormatBytes = 40;

// The fields from the bytes of a "fmt " chunk after its id and size (as many
// as it holds, up to kExtensibleFormatBytes); nullopt where it holds fewer
// than kWaveFormatBytes, which says nothing of the samples.
std::optional<WaveFormat> wave_format_of_chunk(std::string_view chunk);

// The "fmt " chunk of a WAVE whose first bytes are `block`: its chunks are
// walked from the RIFF header as the pass walks them (an odd size padded by
// one byte) up to "data". nullopt where `block` is no WAVE, where "data"
// comes before any "fmt " chunk of kWaveFormatBytes or more, or where the
// walk leaves `block` before the chunk's fields are read (the pass then
// decides at "data").
std::optional<WaveFormat> wave_format_in_block(std::string_view block);

// nullopt for 16-bit PCM in two channels (format tag 1, or extensible with
// the PCM sub-format), which the program takes; for anything else, the form
// report_compressed_input refuses it with (`inside_a_wave`): "24-bit PCM",
// "16-bit PCM in 1 channel", "32-bit float", "A-law", "MP3 audio",
// "format 0x0092", "an unknown sub-format", ...
std::optional<CompressedFormat> refused_wave_format(const WaveFormat& format);

// Whether refused_wave_format takes `format`: 16-bit PCM in two channels.
bool wave_format_is_taken(const WaveFormat& format);

}  // namespace orvalis
