// The variant steps, one table of rows per category, each row one entry.
#include "presets/preset_variants.h"

#include <cstdint>
#include <span>

#include "params/entry_cast.h"
#include "params/parameter_registry.h"

namespace orvalis {
namespace {

// These numbers serve the registry steps, which run before the copy to the engine. The variant
// steps further down write EngineSettings fields directly instead.
constexpr int kVariantPostAmpNumber = 7;          // MainPosA
constexpr int kVariantStrictClipNumber = 311;  // LdBsClSt
constexpr int kVariantDelayClipNumber = 546;       // LdBsDeMx

// A float a row leaves alone.
constexpr float kVariantKeep = -1.0f;

// FmPreTm keys.
constexpr int kVariantEmphasis50us = 0;
constexpr int kVariantEmphasis75us = 1;
constexpr int kVariantLatency512 = 9;  // GlobLate "512 samples"

// ---- Soft versions (generic category) ----------------------------------------

// Switches the soft versions turn off.
enum SoftVariantOff : std::uint8_t {
  kSoftHardLimitOff = 1,     // HaEnab
  kSoftLoudnessOff = 2,      // LdEnab
  kSoftSpikeOff = 4,         // LoEnab
  kSoftPhaseRotatorOff = 8,  // PrEnable
  kSoftAllFourOff = kSoftHardLimitOff | kSoftLoudnessOff | kSoftSpikeOff | kSoftPhaseRotatorOff,
  // Bits 1, 2 and 8 make 11, so the test for kSoftSpikeOff (4) fails and LoEnab stays as the body
  // left it.
  kSoftAllButSpikeOff = kSoftHardLimitOff | kSoftLoudnessOff | kSoftPhaseRotatorOff,
};

struct SoftVariantRow {
  int entry;
  float post_amp;                    // MainPosA; kVariantKeep: as the body set it
  float limiter_amp;                 // FiLiAmp; the final limiter is always switched on
  std::uint8_t off;                  // SoftVariantOff bits
  bool fm_off = false;               // FmEnab off
  float steepness = kVariantKeep;    // MbSteep
  float pre_limiter = kVariantKeep;  // FiLiPrAm
};

constexpr SoftVariantRow kSoftVariantRows[] = {
    {5, 0.95f, 0.6f, kSoftAllFourOff},
    {6, 0.95f, 0.6f, kSoftAllFourOff},
    {7, 0.95f, 0.6f, kSoftAllFourOff},
    {8, 0.95f, 0.61f, kSoftAllFourOff},
    {9, 0.95f, 0.54f, kSoftAllFourOff},
    {10, 0.95f, 0.54f, kSoftAllFourOff},
    {11, 0.95f, 0.54f, kSoftAllFourOff},
    {12, 0.95f, 0.36f, kSoftAllFourOff},
    {13, 0.95f, 0.58f, kSoftAllFourOff},
    {14, 0.95f, 0.75f, kSoftAllFourOff},
    {15, 0.95f, 0.54f, kSoftAllFourOff},
    {16, 0.95f, 0.52f, kSoftAllFourOff},
    {17, 0.95f, 0.52f, kSoftAllFourOff},
    {18, 0.95f, 0.5f, kSoftAllFourOff},
    {19, 0.95f, 0.6f, kSoftAllFourOff, true},
    {20, 0.95f, 0.88f, kSoftAllFourOff},
    {21, 0.95f, 0.4f, kSoftAllFourOff},
    {22, 0.95f, 0.62f, kSoftAllFourOff},
    {23, 0.95f, 0.9f, kSoftAllFourOff, true},
    {24, 0.95f, 0.07f, kSoftAllFourOff, true},
    {25, 0.95f, 0.62f, kSoftAllFourOff},
    {26, 0.95f, 0.68f, kSoftAllFourOff},
    {27, 0.95f, 0.5f, kSoftAllFourOff},
    {28, 0.95f, 0.5f, kSoftAllFourOff},
    {29, 0.95f, 0.5f, kSoftAllFourOff},
    {31, 0.95f, 0.5f, kSoftAllFourOff},
    {32, 0.95f, 0.9f, kSoftAllFourOff},
    {33, 0.95f, 0.95f, kSoftAllFourOff},
    {34, 0.92f, 0.95f, kSoftAllButSpikeOff, false, 0.5f},
    {35, 0.95f, 1.5f, kSoftAllFourOff},
    {37, 0.95f, 0.7f, kSoftAllButSpikeOff},
    {38, 0.95f, 1.5f, kSoftAllButSpikeOff},
    {39, 0.95f, 0.7f, kSoftAllButSpikeOff},
    {41, kVariantKeep, 1.15f, kSoftAllButSpikeOff},
    {42, 0.95f, 0.5f, kSoftAllFourOff},
    {43, 0.95f, 0.75f, kSoftAllFourOff},
    {44, kVariantKeep, 0.9f, kSoftAllButSpikeOff},
    {45, 0.95f, 0.94f, kSoftAllButSpikeOff},
    {46, kVariantKeep, 0.94f, kSoftLoudnessOff | kSoftPhaseRotatorOff},
    {47, 0.95f, 0.7f, kSoftAllButSpikeOff},
    {48, 0.95f, 0.8f, kSoftAllFourOff},
    {49, kVariantKeep, 1.0f, kSoftAllButSpikeOff, false, kVariantKeep, 1.4f},
    {50, 0.95f, 0.94f, kSoftAllButSpikeOff},
    {51, 0.95f, 0.8f, kSoftAllFourOff},
    {52, 0.95f, 0.7f, kSoftAllButSpikeOff},
    {53, 0.95f, 0.95f, kSoftHardLimitOff | kSoftLoudnessOff},
    {57, 0.93f, 1.0f, kSoftHardLimitOff | kSoftLoudnessOff},
};

// ---- Web-stream versions -------------------------------------------------------

struct WebVariantRow {
  // The position within the web category, not the number of the body the slot reuses.
  int entry;
  // In this row a false flag means untouched, not the opposite state: row 34 turns DcEnable on and
  // leaves FmEnab as the body set it.
  bool fm_off = false;              // FmEnab off
  bool dc_on = false;               // DcEnable on
  bool hard_limit_on = false;       // HaEnab on
  bool spike_on = false;            // LoEnab on
  float spike_time = kVariantKeep;  // LoTime, us
  float post_amp = kVariantKeep;    // MainPosA
};

constexpr WebVariantRow kWebVariantRows[] = {
    {3, true},
    {15, true},
    {19, true},
    {20, true},
    {29, false, false, true, true, 10.0f},
    {30, false, false, true},
    {31, false, false, true},
    {34, false, true},
    {36, false, false, true},
    {37, false, false, true},
    {39, false, false, true, false, kVariantKeep, 0.95f},
    {40, false, false, true, true, 15.0f},
    {41, false, false, true, false, kVariantKeep, 0.95f},
    {42, false, false, true},
    {43, false, false, true, true, 10.0f},
    {44, false, false, true},
    {45, false, false, true, false, kVariantKeep, 0.95f},
    {46, false, false, true, false, kVariantKeep, 0.95f},
    {47, false, false, true, true, 12.0f, 0.95f},
};

// ---- FM versions -----------------------------------------------------------------

enum class FmVariantSwitches : std::uint8_t {
  // Skips only the emphasis, FM and latency writes; the row's other values still apply, so
  // European row 21 sets B412Amp to 0.9.
  none,
  all,          // pre-emphasis time (both selectors), pre-emphasis on, FM on
  low_latency,  // as all, without FM on; the latency at 512 samples
};

// Fields after `switches` default to no change, so a row lists values only up to the last one it
// needs. European row 46 has to spell out the defaults before `overdrive` to reach its 1.0301.
struct FmVariantRow {
  int entry;
  FmVariantSwitches switches;
  float bs412_amp = kVariantKeep;   // B412Amp
  bool bs412 = false;               // B412On and AgBS412 on
  bool bass_boost_off = false;
  float lowpass_hz = kVariantKeep;  // BpLowFrq
  float pilot = kVariantKeep;       // FmPilVol
  float rds = kVariantKeep;         // FmRdsVol
  float overdrive = kVariantKeep;   // FmOverdr
  // Applied after the row's own fields, so its fixed values win over lowpass_hz, pilot, rds and
  // overdrive if a row gives both.
  bool direct_fm_set = false;
};

constexpr FmVariantSwitches kFmSwitchesAll = FmVariantSwitches::all;
constexpr FmVariantSwitches kFmSwitchesNone = FmVariantSwitches::none;

// The entries without a row (29, 31, 32, 37 to 39, 43 and 44) are those whose slots have no
// fm_europe step. A slot given that step but no row here would keep its body's values, with no
// emphasis or FM switch written.
constexpr FmVariantRow kFmEuropeVariantRows[] = {
    {0, kFmSwitchesAll, 0.57f},
    {1, kFmSwitchesAll, 0.39f},
    {2, kFmSwitchesAll, 0.39f},
    {3, kFmSwitchesAll, 0.51f},
    {4, kFmSwitchesAll, 0.46f},
    {5, kFmSwitchesAll, 0.51f},
    {6, kFmSwitchesAll, 0.35f},
    {7, kFmSwitchesAll, 0.73f},
    {8, kFmSwitchesAll, 0.49f},
    {9, kFmSwitchesAll, 0.48f},
    {10, kFmSwitchesAll, 0.47f},
    {11, kFmSwitchesAll, 0.4f},
    {12, kFmSwitchesAll, 0.47f},
    {13, kFmSwitchesAll, 0.43f},
    {14, kFmSwitchesAll, 0.63f},
    {15, kFmSwitchesAll, 0.92f},
    {16, kFmSwitchesAll, 0.35f, false, false, 16500.0f},
    {17, kFmSwitchesAll, 0.28f},
    {18, kFmSwitchesAll, 0.64f},
    {19, kFmSwitchesAll, 0.94f, false, false, 16400.0f},
    {20, kFmSwitchesAll, 0.94f},
    {21, kFmSwitchesNone, 0.9f},
    {22, kFmSwitchesNone, 0.6f},
    {23, kFmSwitchesNone, 0.62f},
    {24, kFmSwitchesAll, 0.85f},
    {25, kFmSwitchesAll, 0.64f},
    {26, kFmSwitchesAll, 0.72f, false, false, 16280.0f, 8.0f, 4.04f, 1.04f},
    {27, kFmSwitchesAll, 0.76f, false, false, kVariantKeep, 8.0f, 4.0f, 1.10404f},
    {28, kFmSwitchesAll, 0.8f, false, false, kVariantKeep, kVariantKeep, kVariantKeep, kVariantKeep, true},
    {30, kFmSwitchesAll},
    {33, kFmSwitchesAll, 0.49f, true},
    {34, kFmSwitchesAll, 0.48f, true},
    {35, kFmSwitchesAll, 0.28f, true},
    {36, kFmSwitchesAll, 0.64f, true},
    {40, kFmSwitchesNone, 0.9f, true, true},
    {41, kFmSwitchesNone, 0.6f, true},
    {42, kFmSwitchesNone, 0.62f, true},
    {45, FmVariantSwitches::low_latency},
    {46, kFmSwitchesAll, kVariantKeep, false, false, kVariantKeep, kVariantKeep, kVariantKeep, 1.0301f},
};

// Every entry of the US category but the blank and the sub-heading (30, 31)
// gets the switches; only these add more (and none sets B412Amp).
constexpr FmVariantRow kFmUsVariantRows[] = {
    {16, kFmSwitchesAll, kVariantKeep, false, false, 16500.0f},
    {19, kFmSwitchesAll, kVariantKeep, false, false, 16400.0f},
    {26, kFmSwitchesAll, kVariantKeep, false, false, 16280.0f, 8.0f, 4.04f, 1.04f},
    {27, kFmSwitchesAll, kVariantKeep, false, false, kVariantKeep, 8.0f, 4.0f, 1.10404f},
    {28, kFmSwitchesAll, kVariantKeep, false, false, kVariantKeep, kVariantKeep, kVariantKeep, kVariantKeep, true},
    {32, FmVariantSwitches::low_latency},
    {33, kFmSwitchesAll, kVariantKeep, false, false, kVariantKeep, kVariantKeep, kVariantKeep, 1.0301f},
};

// Returns the first row whose entry matches, so a second row for the same entry would have no
// effect, and null when there is none. The pointer refers into the table itself. Callers name Row
// explicitly because it cannot be deduced from an array passed where a span is expected.
template <class Row>
const Row* find_variant_row(std::span<const Row> rows, int entry) {
  for (const Row& row : rows) {
    if (row.entry == entry) return &row;
  }
  return nullptr;
}

// An exact comparison works because a kept field holds the very constant kVariantKeep. It also
// means that no row can store -1.0 through this function.
void set_variant_value(float& target, float value) {
  if (value != kVariantKeep) target = value;
}

// The transmitter values the direct-write FM versions share.
void apply_variant_direct_fm_set(EngineSettings& s) {
  s.MainPosA = 1.0f;
  s.MainPreA = 8.0f;
  s.deesser_limit.LdHiDees = 74100.0f;
  s.extra_loudness.LdBsClSt311 = 0.88f;
  // Reads the level assigned just above, so the order matters: (1 + 0.88) * 0.5 = 0.94. This is
  // the formula of derive_delay_clip_level, worked on the engine because the direct path makes no
  // copy from the registry.
  s.extra_loudness.LdBsDeMx = (1.0f + s.extra_loudness.LdBsClSt311) * 0.5f;
  s.output_filter.lowpass_hz = 16280.0f;
  s.FmPilVol = 8.0f;
  s.bass_boost.BbStren = 1.0f;
  s.singleband_rms.SiAgMaxV = 62300.0f;
  s.FmRdsVol = 4.04f;
  s.FmOverdr = 1.04f;
}

void apply_fm_variant_row(EngineSettings& s, const FmVariantRow& row, int preemphasis) {
  if (row.switches != FmVariantSwitches::none) {
    s.preemphasis.emphasis_choice = preemphasis;
    // Both selectors get the same key; writing one alone could leave them disagreeing.
    s.derived.preemphasis_twin.emphasis_choice = preemphasis;
    s.FmPreOn = 1;
    if (row.switches == FmVariantSwitches::all) {
      s.FmEnab = 1;
    } else {
      s.GlobLate = kVariantLatency512;
    }
  }
  set_variant_value(s.bs412.B412Amp, row.bs412_amp);
  if (row.bs412) {
    s.B412On = 1;
    s.agc.AgBS412 = 1;
  }
  if (row.bass_boost_off) s.BbEnable = 0;
  set_variant_value(s.output_filter.lowpass_hz, row.lowpass_hz);
  set_variant_value(s.FmPilVol, row.pilot);
  set_variant_value(s.FmRdsVol, row.rds);
  set_variant_value(s.FmOverdr, row.overdrive);
  if (row.direct_fm_set) apply_variant_direct_fm_set(s);
}

}  // namespace

// The value reaches the engine only with the copy that follows, and a variant row with its own
// post_amp replaces it there afterwards. If the lookup yields no float entry, nothing is written.
void override_post_amp(ParameterRegistry& registry, float value) {
  if (auto* entry = entry_cast<FloatParameter>(registry.find_parameter(kVariantPostAmpNumber))) entry->set_value(value);
}

void derive_delay_clip_level(ParameterRegistry& registry) {
  auto* level = entry_cast<FloatParameter>(registry.find_parameter(kVariantDelayClipNumber));
  const auto* strict = entry_cast<FloatParameter>(registry.find_parameter(kVariantStrictClipNumber));
  if (level == nullptr || strict == nullptr) return;
  level->set_value((strict->offset_value() + 1.0f) * 0.5f);
}

void apply_soft_variant(EngineSettings& s, int entry) {
  const SoftVariantRow* row = find_variant_row<SoftVariantRow>(kSoftVariantRows, entry);
  if (row == nullptr) return;
  set_variant_value(s.MainPosA, row->post_amp);
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiAmp = row->limiter_amp;
  if (row->off & kSoftHardLimitOff) s.HaEnab = 0;
  if (row->off & kSoftLoudnessOff) s.LdEnab = 0;
  if (row->off & kSoftSpikeOff) s.LoEnab = 0;
  if (row->off & kSoftPhaseRotatorOff) s.PrEnable = 0;
  if (row->fm_off) s.FmEnab = 0;
  set_variant_value(s.multiband_compressor.MbSteep, row->steepness);
  set_variant_value(s.final_limiter.FiLiPrAm, row->pre_limiter);
}

// Changes nothing for an entry without a row. Row 40 turns on HaEnab and LoEnab, sets LoTime to 15
// and keeps MainPosA.
void apply_web_variant(EngineSettings& s, int entry) {
  const WebVariantRow* row = find_variant_row<WebVariantRow>(kWebVariantRows, entry);
  if (row == nullptr) return;
  if (row->fm_off) s.FmEnab = 0;
  if (row->dc_on) s.DcEnable = 1;
  if (row->hard_limit_on) s.HaEnab = 1;
  if (row->spike_on) s.LoEnab = 1;
  set_variant_value(s.LoTime, row->spike_time);
  set_variant_value(s.MainPosA, row->post_amp);
}

// A missing row means no change at all, unlike the US step, which falls back to a plain row.
void apply_fm_europe_variant(EngineSettings& settings, int entry) {
  const FmVariantRow* row = find_variant_row<FmVariantRow>(kFmEuropeVariantRows, entry);
  if (row != nullptr) apply_fm_variant_row(settings, *row, kVariantEmphasis50us);
}

void apply_fm_us_variant(EngineSettings& settings, int entry) {
  // Only the category's presets: not the blank and the sub-heading of the
  // low-latency list (30, 31), nothing past its last entry.
  constexpr int kFmUsEntries = 34;
  // The limit of 34 equals the length of kCategory3Slots and has to grow with it: a slot added at
  // position 34 would otherwise get none of the US switches.
  if (entry < 0 || entry >= kFmUsEntries || entry == 30 || entry == 31) return;
  const FmVariantRow* row = find_variant_row<FmVariantRow>(kFmUsVariantRows, entry);
  // Stands in for entries without extra values: entry 0 gets emphasis choice 1, FmPreOn and
  // FmEnab, and its kept fields write nothing. An entry meant for low_latency, such as 32, needs a
  // row of its own, or it would get FmEnab and no latency change.
  const FmVariantRow plain{entry, FmVariantSwitches::all};
  apply_fm_variant_row(settings, row != nullptr ? *row : plain, kVariantEmphasis75us);
}

}  // namespace orvalis
