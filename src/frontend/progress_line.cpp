#include "frontend/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvalis {

namespace {

// The meter glyphs: full block when both channels reach a cell, upper half block for
// the first channel only, lower half block for the second only, a line for neither.
constexpr char kBothChannels[] = "\xE2\x96\x88";   // U+2588
constexpr char kFirstChannel[] = "\xE2\x96\x80";   // U+2580
constexpr char kSecondChannel[] = "\xE2\x96\x84";  // U+2584
constexpr char kNeitherChannel[] = "\xE2\x94\x80"; // U+2500
constexpr std::size_t kGlyphBytes = 3;

// A blank, then `cells` glyphs for bar lengths `first` and `second` (in cells).
char* append_meter(char* out, int cells, float first, float second) {
  *out++ = ' ';
  for (int k = 0; k < cells; ++k) {
    const bool first_reaches = static_cast<float>(k) < first;
    const bool second_reaches = static_cast<float>(k) < second;
    const char* glyph = first_reaches ? (second_reaches ? kBothChannels : kFirstChannel)
                                      : (second_reaches ? kSecondChannel : kNeitherChannel);
    std::memcpy(out, glyph, kGlyphBytes);
    out += kGlyphBytes;
  }
  return out;
}

// Band display value (0..1) to a bar of up to four cells.
float band_bar_cells(float display_value) {
  return static_cast<float>(((static_cast<double>(display_value) + 0.01) * 0.9900990099) * 4.25);
}

// Level in 16-bit scale to a bar of up to seven cells.
float level_bar_cells(float level) { return level * (1.0f / 32768.0f) * 7.5f; }

}  // namespace

std::int64_t monotonic_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void advance_progress_pacing(ProgressState& progress, float refresh_speed, std::FILE* console) {
  const std::int64_t now_ns = progress.clock();
  if (progress.interval_ns <= 0) {
    const int descriptor = fileno(console);
    progress.interval_ns = descriptor >= 0 && isatty(descriptor) ? kTerminalRefreshNs : kLogRefreshNs;
  }
  const double intervals = progress.last_check_ns < 0 ? 1.0
                                                      : static_cast<double>(now_ns - progress.last_check_ns) /
                                                            static_cast<double>(progress.interval_ns);
  progress.last_check_ns = now_ns;
  if (!(refresh_speed > 0.0f) || !(intervals > 0.0)) return;
  progress.accumulator = static_cast<float>(
      std::min(1.0, static_cast<double>(progress.accumulator) + static_cast<double>(refresh_speed) * intervals));
}

void print_progress_line(std::FILE* console, std::int64_t bytes_processed, LevelMeters& meters,
                         ProgressState& progress) {
  // 21 for the count, 10 x 13 for the bands, 2 x 22 for the levels, 1 for the return.
  char line[256];
  int length = std::snprintf(line, sizeof line, "%10lldK", static_cast<long long>(bytes_processed / 1024));
  if (length < 0) length = 0;
  char* out = line + length;
  for (const auto& band : meters.band_display) {
    out = append_meter(out, 4, band_bar_cells(band[0]), band_bar_cells(band[1]));
  }
  out = append_meter(out, 7, level_bar_cells(meters.input_level[0]), level_bar_cells(meters.input_level[1]));
  out = append_meter(out, 7, level_bar_cells(meters.output_level[0]), level_bar_cells(meters.output_level[1]));
  *out++ = '\r';
  std::fwrite(line, 1, static_cast<std::size_t>(out - line), console);

  meters.input_level[0] = 0.0f;
  meters.input_level[1] = 0.0f;
  meters.output_level[0] = 0.0f;
  meters.output_level[1] = 0.0f;
  progress.accumulator -= 1.0f;
}

}  // namespace orvalis
