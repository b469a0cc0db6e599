// The "Limiting & Clipping" section, first part: the final peak remover, the
// preparation for lossy compression and the "Simple Clipper" (the look-ahead
// limiter stage, stored in section "Final Limiter").
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

using FL = FinalLimiterSettings;

// Serves the rows stored under "Final Limiter". The hard limit and lossy compression rows bind
// straight to the engine settings, because their fields lie outside the final_limiter block.
template <auto Field>
constexpr EngineBinding final_limiter() {
  // Steps into the final_limiter member first and then to Field, so Field has to be a member of
  // FinalLimiterSettings.
  return engine<&ES::final_limiter, Field>();
}

// Storage sections and page headings change independently: the first heading covers rows from both
// "Common" and the lossy compression section. A new row is therefore stored under the nearest
// section row above it, whatever panel it appears in. In "\xB5s" the escape ends at the s, which
// is no hexadecimal digit; a unit starting with a to f would be swallowed into it. A FiLiAmp of
// 1.5 reads 150%.
inline constexpr EntryRow kFinalLimiterRows[] = {
    heading(10234, 1, {"Limiting & Clipping", "Limit & Clip"}),
    panel(10126, "Final peak remover", 1),
    section("Common"),
    value(10, "HaEnab", "Hard limit output", {"Hard Limit output|%s", "Hard Limit|%s"}, Switch{},
          engine<&ES::HaEnab>()),
    columns(1),
    panel(10128, "Prepare for lossy compression (MP3/AAC/OGG/...)", 1),
    section("Lossy compression output optimization"),
    value(278, "LoEnab", "Enabled",
          {"Pre-emphasized clipping/limiting (MP3/AAC/OGG/...)|%s", "Pre-emphasized clipping (MP3/AAC/OGG/...)|%s",
           "Pre-emphasize|%s"},
          Switch{}, engine<&ES::LoEnab>()),
    value(279, "LoTime", "Spike Protation pre-emphasis time",
          {"Pre-emphasis time|%.2f \xB5s", "Pre-emphasis|%.2f \xB5s"}, FloatScale{0.0f, 30.0f, 100.0f, 2, 1.0f, 1.0f},
          engine<&ES::LoTime>()),
    heading(10235, 2, {"Simple Clipper"}),
    panel(10121, "General", 1),
    section("Final Limiter"),
    value(105, "FiLiEnab", "Enabled", {"Enabled|%s"}, Switch{}, final_limiter<&FL::FiLiEnab>()),
    value(106, "FiLiDiff", "Difference", {"Difference|%s"}, Switch{}, final_limiter<&FL::FiLiDiff>()),
    panel(10123, "Amplification", 1),
    value(107, "FiLiAmp", "Pre-amp", {"Adjust volume|%3.f%%"}, FloatScale{0.0f, 1.5f, 25.0f, 0, 1.0f, 100.0f},
          final_limiter<&FL::FiLiAmp>()),
    columns(1),
    panel(10122, "CPU usage", 1),
    value(206, "FiLiLoCp", "Reduced CPU processing", {"Reduced CPU usage|%s"}, Switch{},
          final_limiter<&FL::FiLiLoCp>()),
    panel(10124, "Pre Limiter", 1),
    value(204, "FiLiPrOn", "Pre-limiter enabled", {"Pre-limiter enabled (avoids distortion)|%s"}, Switch{},
          final_limiter<&FL::FiLiPrOn>()),
    value(205, "FiLiPrAm", "Pre-limiter relative volume", {"Pre-limiter volume|%3.f%%"},
          FloatScale{1.0f, 3.0f, 10.0f, 0, 1.0f, 100.0f}, final_limiter<&FL::FiLiPrAm>()),
};

}  // namespace orvalis::definitions
