#include "engine/chain_table.h"

#include <algorithm>

#include "records/engine_settings.h"
#include "engine/reconfiguration.h"
#include "stages/de_esser.h"

namespace orvalis {

// Named, so that the short names below meet no other file of a unity batch.
namespace chain_table_rows {
namespace {

// The pipelined engine's groups, balanced by what their stages cost with
// every stage on: the declipper (the dearest stage before the clipper) with
// the input filters; the stereo stages, Vudadud Ovevorad and the AGC section;
// the multiband stages up to the late low-pass; and the output group from the
// BS412 limiter's apply on. The input gain draws the noise floor from the
// random sequence the block thread draws its per-sample offsets from, so its
// group is the block thread's. The AGC section works on one pair buffer and
// reads what the AGC wrote, and the reference copy it makes reads the graphic
// equaliser's largest gain of the block before: all of them in one group. The
// BS412 measure (after the look-ahead limiter) and the output power the
// output stage feeds update what the next block's apply reads, so the output
// group starts with the apply. Engine mode 2 runs the output group only.
constexpr std::int32_t kInputGroup = 0;
constexpr std::int32_t kStereoAgcGroup = 1;
constexpr std::int32_t kMultibandGroup = 2;
constexpr std::int32_t kOutputGroup = kChainGroups - 1;

using S = EngineSettings;
using R = Reconfiguration;

// Switches that read the settings alone.
bool declipper_on(const S& s, int) { return s.DcEnable; }
// The phase rotator's low-latency form serves blocks below order 11; its FFT
// form runs early or late from order 11 on.
bool convolver_on(const S& s, int order) { return s.PrEnable && order < 11; }
bool early_rotator_on(const S& s, int order) { return s.PrEnable && s.PrEarly && order >= 11; }
bool late_rotator_on(const S& s, int order) { return s.PrEnable && !s.PrEarly && order >= 11; }
bool fm_hiss_on(const S& s, int) { return s.FmHiEnab; }
bool noise_gate_on(const S& s, int) { return s.NoisEnab; }
bool early_lowpass_on(const S& s, int) { return s.BpEnable && s.BbLowPre; }
bool nd_on(const S& s, int) { return s.Mb3Enab2176; }
bool agc_on(const S& s, int) { return s.AgEnable; }
bool phase_equalizer_on(const S& s, int) { return s.PhEqOn; }
bool bass_agc_on(const S& s, int) { return s.AbEnab; }
bool post_agc_compressor_on(const S& s, int) { return s.AgEnable && s.PACEnab; }
bool equalizer_on(const S& s, int) { return s.EqOn; }
// The older multiband compressor gives way to Vuviviror Evazivodiv 3.
bool multiband_compressor_on(const S& s, int) { return s.MbEnable && !s.Mb3Enab; }
bool mb3_on(const S& s, int) { return s.Mb3Enab; }
bool bass_boost_on(const S& s, int) { return s.BbEnable; }
// Short blocks leave the late low-pass out.
bool late_lowpass_on(const S& s, int order) { return s.BpPost407 && order > 10; }
bool bs412_on(const S& s, int) { return s.B412On; }
bool singleband_on(const S& s, int) { return s.SiEnab && !s.Si2Enab; }
bool singleband2_on(const S& s, int) { return s.Si2Enab; }
bool bass_protection_on(const S& s, int) { return s.LdBsPrEn && s.LdEnab; }
bool lookahead_limiter_on(const S& s, int) { return s.final_limiter.FiLiEnab || s.final_limiter.FiLiPrOn; }
bool output_filter_on(const S& s, int) { return s.BpEnable; }

// Switches that follow the last reconfiguration.
bool highpass_on(const S&, const R& d) { return d.flags.highpass_active && !d.flags.highpass_phase_linear; }
bool image_a_on(const S&, const R& d) { return d.flags.stereo_first_runs; }
bool stereo_boost_on(const S&, const R& d) { return d.flags.stereo_boost_active; }
bool image_b_on(const S&, const R& d) { return d.flags.image_after_boost; }
bool channel_delay_on(const S&, const R& d) { return d.flags.fake_stereo_active; }
bool agc_pre_stage_on(const S&, const R& d) { return d.flags.agc_split; }
// The reference copy (and the short-window clip that uses it) only pays off
// where a dynamics stage will change the level and the block is long enough
// for the short-window clip.
bool reference_on(const S&, const R& d) { return d.low_band_agc_active; }
bool output_lowpass_on(const S&, const R& d) { return d.flags.output_filter_active; }
bool curve_on(const S& s, const R& d) { return preemphasis_in_chain(s, d.flags); }
// A limit from 199,999 up switches the treble limiting ahead of the clipper off.
bool treble_limiter_on(const S& s, const R& d) { return d.flags.clip_mode && s.deesser_limit.LdHiDees < kTrebleLimiterOff; }
bool clipper_on(const S&, const R& d) { return d.flags.clip_mode; }
bool output_combiner_on(const S&, const R& d) { return d.hard_limit; }
bool final_curve_on(const S& s, const R& d) {
  return preemphasised_output(s) || d.flags.preemph_clipping;
}

using C = ChainSnapshot;
using F = StageFlags;
using Step = ChainStep;

constexpr ChainTableRow kTable[] = {
    {Step::declipper, "declipper", kInputGroup, declipper_on, nullptr, nullptr, &C::declipper, 56.5f},
    {Step::highpass, "high-pass", kInputGroup, nullptr, highpass_on, nullptr, &C::highpass, 1.5f},
    {Step::convolver, "convolver", kInputGroup, convolver_on, nullptr, nullptr, &C::convolver, 0.6f},
    {Step::fm_hiss, "FM hiss filter", kInputGroup, fm_hiss_on, nullptr, nullptr, &C::fm_hiss, 8.8f},
    {Step::noise_gate, "noise gate", kInputGroup, noise_gate_on, nullptr, nullptr, &C::noise_gate, 9.0f},
    {Step::input_gain, "input gain", kInputGroup, nullptr, nullptr, nullptr, nullptr, 0.0f},
    {Step::early_rotator, "early phase rotator", kInputGroup, early_rotator_on, nullptr, nullptr, &C::early_rotator, 0.6f},
    {Step::early_lowpass, "early low-pass", kInputGroup, early_lowpass_on, nullptr, &F::early_lowpass_active,
     &C::early_lowpass, 1.5f},
    {Step::image_a, "stereo image A", kStereoAgcGroup, nullptr, image_a_on, nullptr, &C::image_a, 5.5f},
    {Step::stereo_boost, "stereo boost", kStereoAgcGroup, nullptr, stereo_boost_on, nullptr, &C::stereo_boost, 6.8f},
    {Step::image_b, "stereo image B", kStereoAgcGroup, nullptr, image_b_on, nullptr, &C::image_b, 1.0f},
    {Step::channel_delay, "channel delay", kStereoAgcGroup, nullptr, channel_delay_on, nullptr, &C::channel_delay, 0.0f},
    {Step::nd, "Vudadud Ovevorad", kStereoAgcGroup, nd_on, nullptr, nullptr, &C::nd, 18.6f},
    {Step::agc_pre_stage, "AGC bass and highs pre-stage", kStereoAgcGroup, nullptr, agc_pre_stage_on, nullptr,
     &C::agc_split, 0.0f},
    {Step::agc, "AGC", kStereoAgcGroup, agc_on, nullptr, &F::agc_active, &C::agc, 7.3f},
    {Step::phase_equalizer, "phase equaliser", kStereoAgcGroup, phase_equalizer_on, nullptr, &F::phase_eq_active,
     &C::phase_equalizer, 2.5f},
    {Step::reference_copy, "reference copy", kStereoAgcGroup, nullptr, reference_on, nullptr, &C::reference, 0.0f},
    {Step::bass_agc, "low-band AGC", kStereoAgcGroup, bass_agc_on, nullptr, nullptr, &C::bass_agc, 1.0f},
    {Step::post_agc_compressor, "Post Agc Compressor", kStereoAgcGroup, post_agc_compressor_on, nullptr,
     &F::post_agc_compressor_active, &C::post_agc_compressor, 0.0f},
    {Step::equalizer, "graphic equaliser", kStereoAgcGroup, equalizer_on, nullptr, nullptr, &C::equalizer, 0.8f},
    {Step::multiband_compressor, "multiband compressor", kMultibandGroup, multiband_compressor_on, nullptr,
     &F::old_multiband_active, &C::multiband_compressor, 24.1f},
    {Step::mb3, "Vuviviror Evazivodiv 3", kMultibandGroup, mb3_on, nullptr, &F::mb3_active, &C::mb3, 18.0f},
    {Step::output_lowpass, "output low-pass", kMultibandGroup, nullptr, output_lowpass_on, nullptr, &C::output_lowpass, 1.5f},
    {Step::bass_boost, "bass boost", kMultibandGroup, bass_boost_on, nullptr, nullptr, &C::bass_boost, 6.8f},
    // Runs here, or after the bass protection when the single-band stage
    // follows without it.
    {Step::late_lowpass, "late low-pass", kMultibandGroup, late_lowpass_on, nullptr, &F::post_filter_active,
     &C::late_lowpass, 1.5f},
    {Step::bs412_apply, "BS412 limiter", kOutputGroup, bs412_on, nullptr, &F::bs412_active, &C::bs412, 1.7f},
    {Step::singleband, "single-band AGC or compressor", kOutputGroup, singleband_on, nullptr,
     &F::singleband_agc_active, &C::singleband, 1.0f},
    {Step::singleband2, "Singleband Compressor 2", kOutputGroup, singleband2_on, nullptr, &F::singleband2_active,
     &C::singleband2, 6.5f},
    {Step::short_window_clip, "short-window clip", kOutputGroup, nullptr, reference_on, nullptr, &C::reference, 0.0f},
    {Step::bass_protection, "bass protection", kOutputGroup, bass_protection_on, nullptr, &F::bass_protection_active,
     &C::bass_protection, 7.8f},
    {Step::late_rotator, "late phase rotator", kOutputGroup, late_rotator_on, nullptr, nullptr, &C::late_rotator, 0.6f},
    {Step::curve, "pre-emphasis curve", kOutputGroup, nullptr, curve_on, nullptr, &C::curve, 1.0f},
    {Step::treble_limiter, "de-esser or pre-emphasis limiter pair", kOutputGroup, nullptr, treble_limiter_on, nullptr,
     &C::treble_limiter, 0.0f},
    {Step::lookahead_limiter, "look-ahead limiter", kOutputGroup, lookahead_limiter_on, nullptr, nullptr,
     &C::lookahead_limiter, 6.1f},
    {Step::bs412_measure, "BS412 measurement", kOutputGroup, bs412_on, nullptr, &F::bs412_active, &C::bs412, 1.7f},
    {Step::clipper, "Dorededi Zededod", kOutputGroup, nullptr, clipper_on, nullptr, &C::clipper, 46.7f},
    {Step::hard_limit_lowpass, "hard-limit low-pass", kOutputGroup, output_filter_on, nullptr, &F::bandpass_active,
     &C::output_filter, 1.5f},
    {Step::output_combiner, "output combiner", kOutputGroup, nullptr, output_combiner_on, nullptr, &C::hard_limit, 1.1f},
    {Step::final_curve, "final curve", kOutputGroup, nullptr, final_curve_on, nullptr, &C::final_curve, 0.0f},
};

static_assert(std::size(kTable) == kChainSteps, "one row per step");

constexpr bool rows_in_place() {
  for (int i = 0; i < kChainSteps; ++i) {
    if (static_cast<int>(kTable[i].step) != i) return false;
  }
  return true;
}
static_assert(rows_in_place(), "row i describes step i");

constexpr bool switches_well_formed() {
  for (const ChainTableRow& row : kTable) {
    if (row.settings_switch != nullptr && row.derived_switch != nullptr) return false;
    // A stage flag keeps only what the settings decide alone: the
    // reconfiguration evaluates it before it has derived anything.
    if (row.flag != nullptr && row.settings_switch == nullptr) return false;
  }
  return true;
}
static_assert(switches_well_formed(), "one switch per row; flags keep settings switches");

constexpr bool groups_in_order() {
  for (int i = 1; i < kChainSteps; ++i) {
    if (kTable[i].group < kTable[i - 1].group) return false;
  }
  return true;
}
static_assert(groups_in_order(), "a group is a run of consecutive stages");

constexpr bool groups_dense() {
  if (kTable[0].group != 0 || kTable[kChainSteps - 1].group != kChainGroups - 1) return false;
  for (int i = 1; i < kChainSteps; ++i) {
    if (kTable[i].group > kTable[i - 1].group + 1) return false;
  }
  return true;
}
static_assert(groups_dense(), "groups 0 .. kChainGroups - 1, none empty");

}  // namespace
}  // namespace chain_table_rows

bool fm_preemphasis(const EngineSettings& s) { return s.FmEnab && s.FmPreOn; }
bool output_encoded(const EngineSettings& s) { return s.FmPreOut || s.FmEncSte || s.FmEncRds; }
bool preemphasised_output(const EngineSettings& s) { return fm_preemphasis(s) && !output_encoded(s); }
bool fm_encoded(const EngineSettings& s) { return s.FmEnab && (s.FmEncSte || s.FmEncRds); }
bool mpx_oversampling(const EngineSettings& s) { return s.FmMpxOv == 1 || s.FmMpxOv == 2; }
bool preemphasis_in_chain(const EngineSettings& s, const StageFlags& flags) {
  return flags.preemph_clipping || fm_preemphasis(s);
}

std::span<const ChainTableRow> chain_table() { return chain_table_rows::kTable; }

const ChainTableRow& chain_row(ChainStep step) { return chain_table_rows::kTable[static_cast<int>(step)]; }

bool chain_switch(const ChainTableRow& row, const EngineSettings& settings, const Reconfiguration& derived,
                  int block_order) {
  if (row.settings_switch != nullptr) return row.settings_switch(settings, block_order);
  if (row.derived_switch != nullptr) return row.derived_switch(settings, derived);
  return true;
}

bool pipeline_pays(const EngineSettings& settings, const Reconfiguration& derived, int block_order) {
  // In the table's cost unit: the work of every block outside the stages
  // (framing, output paths, meters), and what handing a block from group to
  // group costs the pipeline per second of programme.
  constexpr float kBlockWork = 2.3f;
  constexpr float kHandOvers = 3.0f;
  float group_cost[kChainGroups] = {};
  float total = 0.0f;
  for (const ChainTableRow& row : chain_table_rows::kTable) {
    if (!chain_switch(row, settings, derived, block_order)) continue;
    group_cost[row.group] += row.cost;
    total += row.cost;
  }
  float slowest = 0.0f;
  for (const float cost : group_cost) slowest = std::max(slowest, cost);
  return 5.0f * (kBlockWork + slowest + kHandOvers) <= 4.0f * (kBlockWork + total);
}

void set_table_flags(StageFlags& flags, const EngineSettings& settings, int block_order) {
  for (const ChainTableRow& row : chain_table_rows::kTable) {
    if (row.flag != nullptr) flags.*row.flag = row.settings_switch(settings, block_order);
  }
}

void set_snapshot_switches(ChainSnapshot& snapshot, const EngineSettings& settings, const Reconfiguration& derived,
                           int block_order) {
  for (const ChainTableRow& row : chain_table_rows::kTable) {
    if (row.snapshot_switch != nullptr) snapshot.*row.snapshot_switch = chain_switch(row, settings, derived, block_order);
  }
}

}  // namespace orvalis
