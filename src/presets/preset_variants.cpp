// The variant steps, one table of rows per category, each row one entry.
#include "presets/preset_variants.h"

#include <cstdint>
#include <span>

#include "engine/engine.h"
#include "params/entry_cast.h"
#include "params/parameter_registry.h"

namespace orvalis {
namespace {

constexpr int kPostAmplifier = 7;          // MainPosA
constexpr int kStrictBassClipLevel = 311;  // LdBsClSt
constexpr int kDelayClipLevel = 546;       // LdBsDeMx

// A float a row leaves alone.
constexpr float kKeep = -1.0f;

// FmPreTm keys.
constexpr int kPreemphasis50us = 0;
constexpr int kPreemphasis75us = 1;
constexpr int kLatency512 = 9;  // GlobLate "512 samples"

// ---- Soft versions (generic category) ----------------------------------------

// Switches the soft versions turn off.
enum SoftOff : std::uint8_t {
  kHardLimitOff = 1,     // HaEnab
  kLoudnessOff = 2,      // LdEnab
  kSpikeOff = 4,         // LoEnab
  kPhaseRotatorOff = 8,  // PrEnable
  kAllFourOff = kHardLimitOff | kLoudnessOff | kSpikeOff | kPhaseRotatorOff,
  kAllButSpikeOff = kHardLimitOff | kLoudnessOff | kPhaseRotatorOff,
};

struct SoftRow {
  int entry;
  float post_amp;  // MainPosA, kKeep: as the body set it
  float limiter_amp;  // FiLiAmp; the final limiter is always switched on
  std::uint8_t off;
  bool fm_off = false;           // FmEnab off
  float steepness = kKeep;       // MbSteep
  float pre_limiter = kKeep;     // FiLiPrAm
};

constexpr SoftRow kSoftRows[] = {
    {5, 0.95f, 0.6f, kAllFourOff},
    {6, 0.95f, 0.6f, kAllFourOff},
    {7, 0.95f, 0.6f, kAllFourOff},
    {8, 0.95f, 0.61f, kAllFourOff},
    {9, 0.95f, 0.54f, kAllFourOff},
    {10, 0.95f, 0.54f, kAllFourOff},
    {11, 0.95f, 0.54f, kAllFourOff},
    {12, 0.95f, 0.36f, kAllFourOff},
    {13, 0.95f, 0.58f, kAllFourOff},
    {14, 0.95f, 0.75f, kAllFourOff},
    {15, 0.95f, 0.54f, kAllFourOff},
    {16, 0.95f, 0.52f, kAllFourOff},
    {17, 0.95f, 0.52f, kAllFourOff},
    {18, 0.95f, 0.5f, kAllFourOff},
    {19, 0.95f, 0.6f, kAllFourOff, true},
    {20, 0.95f, 0.88f, kAllFourOff},
    {21, 0.95f, 0.4f, kAllFourOff},
    {22, 0.95f, 0.62f, kAllFourOff},
    {23, 0.95f, 0.9f, kAllFourOff, true},
    {24, 0.95f, 0.07f, kAllFourOff, true},
    {25, 0.95f, 0.62f, kAllFourOff},
    {26, 0.95f, 0.68f, kAllFourOff},
    {27, 0.95f, 0.5f, kAllFourOff},
    {28, 0.95f, 0.5f, kAllFourOff},
    {29, 0.95f, 0.5f, kAllFourOff},
    {31, 0.95f, 0.5f, kAllFourOff},
    {32, 0.95f, 0.9f, kAllFourOff},
    {33, 0.95f, 0.95f, kAllFourOff},
    {34, 0.92f, 0.95f, kAllButSpikeOff, false, 0.5f},
    {35, 0.95f, 1.5f, kAllFourOff},
    {37, 0.95f, 0.7f, kAllButSpikeOff},
    {38, 0.95f, 1.5f, kAllButSpikeOff},
    {39, 0.95f, 0.7f, kAllButSpikeOff},
    {41, kKeep, 1.15f, kAllButSpikeOff},
    {42, 0.95f, 0.5f, kAllFourOff},
    {43, 0.95f, 0.75f, kAllFourOff},
    {44, kKeep, 0.9f, kAllButSpikeOff},
    {45, 0.95f, 0.94f, kAllButSpikeOff},
    {46, kKeep, 0.94f, kLoudnessOff | kPhaseRotatorOff},
    {47, 0.95f, 0.7f, kAllButSpikeOff},
    {48, 0.95f, 0.8f, kAllFourOff},
    {49, kKeep, 1.0f, kAllButSpikeOff, false, kKeep, 1.4f},
    {50, 0.95f, 0.94f, kAllButSpikeOff},
    {51, 0.95f, 0.8f, kAllFourOff},
    {52, 0.95f, 0.7f, kAllButSpikeOff},
    {53, 0.95f, 0.95f, kHardLimitOff | kLoudnessOff},
    {57, 0.93f, 1.0f, kHardLimitOff | kLoudnessOff},
};

// ---- Web-stream versions -------------------------------------------------------

struct WebRow {
  int entry;
  bool fm_off = false;       // FmEnab off
  bool dc_on = false;        // DcEnable on
  bool hard_limit_on = false;  // HaEnab on
  bool spike_on = false;     // LoEnab on
  float spike_time = kKeep;  // LoTime, us
  float post_amp = kKeep;    // MainPosA
};

constexpr WebRow kWebRows[] = {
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
    {39, false, false, true, false, kKeep, 0.95f},
    {40, false, false, true, true, 15.0f},
    {41, false, false, true, false, kKeep, 0.95f},
    {42, false, false, true},
    {43, false, false, true, true, 10.0f},
    {44, false, false, true},
    {45, false, false, true, false, kKeep, 0.95f},
    {46, false, false, true, false, kKeep, 0.95f},
    {47, false, false, true, true, 12.0f, 0.95f},
};

// ---- FM versions -----------------------------------------------------------------

enum class FmSwitches : std::uint8_t {
  none,
  all,          // pre-emphasis time (both selectors), pre-emphasis on, FM on
  low_latency,  // as all, without FM on; the latency at 512 samples
};

struct FmRow {
  int entry;
  FmSwitches switches;
  float bs412_amp = kKeep;  // B412Amp
  bool bs412 = false;       // B412On and AgBS412 on
  bool bass_boost_off = false;
  float lowpass_hz = kKeep;  // BpLowFrq
  float pilot = kKeep;       // FmPilVol
  float rds = kKeep;         // FmRdsVol
  float overdrive = kKeep;   // FmOverdr
  bool direct_fm_set = false;
};

constexpr FmSwitches kAll = FmSwitches::all;
constexpr FmSwitches kNone = FmSwitches::none;

constexpr FmRow kFmEuropeRows[] = {
    {0, kAll, 0.57f},
    {1, kAll, 0.39f},
    {2, kAll, 0.39f},
    {3, kAll, 0.51f},
    {4, kAll, 0.46f},
    {5, kAll, 0.51f},
    {6, kAll, 0.35f},
    {7, kAll, 0.73f},
    {8, kAll, 0.49f},
    {9, kAll, 0.48f},
    {10, kAll, 0.47f},
    {11, kAll, 0.4f},
    {12, kAll, 0.47f},
    {13, kAll, 0.43f},
    {14, kAll, 0.63f},
    {15, kAll, 0.92f},
    {16, kAll, 0.35f, false, false, 16500.0f},
    {17, kAll, 0.28f},
    {18, kAll, 0.64f},
    {19, kAll, 0.94f, false, false, 16400.0f},
    {20, kAll, 0.94f},
    {21, kNone, 0.9f},
    {22, kNone, 0.6f},
    {23, kNone, 0.62f},
    {24, kAll, 0.85f},
    {25, kAll, 0.64f},
    {26, kAll, 0.72f, false, false, 16280.0f, 8.0f, 4.04f, 1.04f},
    {27, kAll, 0.76f, false, false, kKeep, 8.0f, 4.0f, 1.10404f},
    {28, kAll, 0.8f, false, false, kKeep, kKeep, kKeep, kKeep, true},
    {30, kAll},
    {33, kAll, 0.49f, true},
    {34, kAll, 0.48f, true},
    {35, kAll, 0.28f, true},
    {36, kAll, 0.64f, true},
    {40, kNone, 0.9f, true, true},
    {41, kNone, 0.6f, true},
    {42, kNone, 0.62f, true},
    {45, FmSwitches::low_latency},
    {46, kAll, kKeep, false, false, kKeep, kKeep, kKeep, 1.0301f},
};

// Every entry of the US category but the blank and the sub-heading (30, 31)
// gets the switches; only these add more (and none sets B412Amp).
constexpr FmRow kFmUsRows[] = {
    {16, kAll, kKeep, false, false, 16500.0f},
    {19, kAll, kKeep, false, false, 16400.0f},
    {26, kAll, kKeep, false, false, 16280.0f, 8.0f, 4.04f, 1.04f},
    {27, kAll, kKeep, false, false, kKeep, 8.0f, 4.0f, 1.10404f},
    {28, kAll, kKeep, false, false, kKeep, kKeep, kKeep, kKeep, true},
    {32, FmSwitches::low_latency},
    {33, kAll, kKeep, false, false, kKeep, kKeep, kKeep, 1.0301f},
};

template <class Row>
const Row* find_row(std::span<const Row> rows, int entry) {
  for (const Row& row : rows) {
    if (row.entry == entry) return &row;
  }
  return nullptr;
}

void set_if_given(float& target, float value) {
  if (value != kKeep) target = value;
}

// The transmitter values the direct-write FM versions share.
void apply_direct_fm_set(EngineSettings& s) {
  s.MainPosA = 1.0f;
  s.MainPreA = 8.0f;
  s.deesser_limit.LdHiDees = 74100.0f;
  s.extra_loudness.LdBsClSt311 = 0.88f;
  s.extra_loudness.LdBsDeMx = (1.0f + s.extra_loudness.LdBsClSt311) * 0.5f;
  s.output_filter.lowpass_hz = 16280.0f;
  s.FmPilVol = 8.0f;
  s.bass_boost.BbStren = 1.0f;
  s.singleband_rms.SiAgMaxV = 62300.0f;
  s.FmRdsVol = 4.04f;
  s.FmOverdr = 1.04f;
}

void apply_fm_row(EngineSettings& s, const FmRow& row, int preemphasis) {
  if (row.switches != FmSwitches::none) {
    s.preemphasis.emphasis_choice = preemphasis;
    s.derived.preemphasis_twin.emphasis_choice = preemphasis;
    s.FmPreOn = 1;
    if (row.switches == FmSwitches::all) {
      s.FmEnab = 1;
    } else {
      s.GlobLate = kLatency512;
    }
  }
  set_if_given(s.bs412.B412Amp, row.bs412_amp);
  if (row.bs412) {
    s.B412On = 1;
    s.agc.AgBS412 = 1;
  }
  if (row.bass_boost_off) s.BbEnable = 0;
  set_if_given(s.output_filter.lowpass_hz, row.lowpass_hz);
  set_if_given(s.FmPilVol, row.pilot);
  set_if_given(s.FmRdsVol, row.rds);
  set_if_given(s.FmOverdr, row.overdrive);
  if (row.direct_fm_set) apply_direct_fm_set(s);
}

}  // namespace

void override_post_amp(ParameterRegistry& registry, float value) {
  if (auto* entry = entry_cast<FloatParameter>(registry.find_parameter(kPostAmplifier))) entry->set_value(value);
}

void derive_delay_clip_level(ParameterRegistry& registry) {
  auto* level = entry_cast<FloatParameter>(registry.find_parameter(kDelayClipLevel));
  const auto* strict = entry_cast<FloatParameter>(registry.find_parameter(kStrictBassClipLevel));
  if (level == nullptr || strict == nullptr) return;
  level->set_value((strict->offset_value() + 1.0f) * 0.5f);
}

void apply_soft_variant(Engine& engine, int entry) {
  const SoftRow* row = find_row<SoftRow>(kSoftRows, entry);
  if (row == nullptr) return;
  EngineSettings& s = engine.settings;
  set_if_given(s.MainPosA, row->post_amp);
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiAmp = row->limiter_amp;
  if (row->off & kHardLimitOff) s.HaEnab = 0;
  if (row->off & kLoudnessOff) s.LdEnab = 0;
  if (row->off & kSpikeOff) s.LoEnab = 0;
  if (row->off & kPhaseRotatorOff) s.PrEnable = 0;
  if (row->fm_off) s.FmEnab = 0;
  set_if_given(s.multiband_compressor.MbSteep, row->steepness);
  set_if_given(s.final_limiter.FiLiPrAm, row->pre_limiter);
}

void apply_web_variant(Engine& engine, int entry) {
  const WebRow* row = find_row<WebRow>(kWebRows, entry);
  if (row == nullptr) return;
  EngineSettings& s = engine.settings;
  if (row->fm_off) s.FmEnab = 0;
  if (row->dc_on) s.DcEnable = 1;
  if (row->hard_limit_on) s.HaEnab = 1;
  if (row->spike_on) s.LoEnab = 1;
  set_if_given(s.LoTime, row->spike_time);
  set_if_given(s.MainPosA, row->post_amp);
}

void apply_fm_europe_variant(Engine& engine, int entry) {
  if (const FmRow* row = find_row<FmRow>(kFmEuropeRows, entry)) apply_fm_row(engine.settings, *row, kPreemphasis50us);
}

void apply_fm_us_variant(Engine& engine, int entry) {
  // Only the category's presets: not the blank and the sub-heading of the
  // low-latency list (30, 31), nothing past its last entry.
  constexpr int kEntries = 34;
  if (entry < 0 || entry >= kEntries || entry == 30 || entry == 31) return;
  const FmRow* row = find_row<FmRow>(kFmUsRows, entry);
  const FmRow plain{entry, FmSwitches::all};
  apply_fm_row(engine.settings, row != nullptr ? *row : plain, kPreemphasis75us);
}

}  // namespace orvalis
