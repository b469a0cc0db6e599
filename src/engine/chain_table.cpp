#include "engine/chain_table.h"

#include <algorithm>

#include "engine/chain_calls.h"
#include "engine/chain_meter_rows.h"
#include "engine/fft_orders.h"
#include "engine/processing_chain.h"
#include "engine/reconfiguration.h"
#include "records/engine_settings.h"
#include "stages/de_esser.h"
#include "stages/phase_rotator_convolver.h"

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
// group is the block thread's. The AGC section holds the AGC's output while
// the stages after the AGC work on what it heard, and the reference copy it
// makes reads the AGC's gains and the graphic equaliser's largest gain of the
// block before: all of them in one group. The BS412 measure (after the
// look-ahead limiter) and the output power the output stage feeds update what
// the next block's apply reads, so the output group starts with the apply.
// Engine mode 2 runs the stages of the further passes only, all of them in
// the output group.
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
bool rotator_fft_form(int order) { return order >= 11; }
bool convolver_on(const S& s, int order) { return s.PrEnable && !rotator_fft_form(order); }
bool early_rotator_on(const S& s, int order) { return s.PrEnable && s.PrEarly && rotator_fft_form(order); }
bool late_rotator_on(const S& s, int order) { return s.PrEnable && !s.PrEarly && rotator_fft_form(order); }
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
// The reference copy (and the short-window clip that uses it) only pays off
// where a dynamics stage will change the bass level, and the block is long
// enough for the short-window clip.
bool reference_copy_on(const S& s, int order) {
  return order >= 11 && (multiband_compressor_on(s, order) || bass_protection_on(s, order) || s.BbEnable ||
                         (s.AgEnable && s.agc.AgBands >= 2));
}
bool lookahead_limiter_on(const S& s, int) { return s.final_limiter.FiLiEnab || s.final_limiter.FiLiPrOn; }
bool output_filter_on(const S& s, int) { return s.BpEnable; }

// Switches that follow the last reconfiguration.
bool highpass_on(const S&, const R& d) { return d.flags.highpass_active && !d.flags.highpass_phase_linear; }
bool image_a_on(const S&, const R& d) { return d.flags.stereo_first_runs; }
bool stereo_boost_on(const S&, const R& d) { return d.flags.stereo_boost_active; }
bool image_b_on(const S&, const R& d) { return d.flags.image_after_boost; }
bool channel_delay_on(const S&, const R& d) { return d.flags.fake_stereo_active; }
bool agc_pre_stage_on(const S&, const R& d) { return d.flags.agc_split; }
bool output_lowpass_on(const S&, const R& d) { return d.flags.output_filter_active; }
bool curve_on(const S& s, const R& d) { return preemphasis_in_chain(s, d.flags); }
// A limit from 199,999 up switches the treble limiting ahead of the clipper off.
bool treble_limiter_on(const S& s, const R& d) { return d.flags.clip_mode && s.deesser_limit.LdHiDees < kTrebleLimiterOff; }
bool clipper_on(const S&, const R& d) { return d.flags.clip_mode; }
bool output_combiner_on(const S&, const R& d) { return d.hard_limit; }
bool final_curve_on(const S& s, const R& d) { return preemphasised_output(s) || d.flags.preemph_clipping; }

// Terms on other stages of the block. The late low-pass follows the output
// low-pass when the high-pass runs; it filters right after the output low-pass
// only when the single-band stage follows without the bass protection, else
// after the bass protection.
bool late_lowpass_follows(const ChainSnapshot& b) { return b.output_lowpass && b.highpass_active; }
bool late_lowpass_early(const ChainSnapshot& b) { return b.singleband && !b.bass_protection; }
bool late_lowpass_here(const ChainSnapshot& b) { return late_lowpass_follows(b) && late_lowpass_early(b); }
bool late_lowpass_deferred(const ChainSnapshot& b) { return late_lowpass_follows(b) && !late_lowpass_early(b); }
// The hard-limit low-pass runs ahead of the output combiner only.
bool hard_limit_lowpass_needs(const ChainSnapshot& b) { return b.hard_limit; }

// The low-latency rotator reads its look-ahead ahead of the block, held to
// what its response can hold.
std::int32_t convolver_lookahead(const S& s) {
  return std::clamp<std::int32_t>(s.low_latency.MbIAhead, 0, PhaseRotatorConvolver::kMaxLookAhead);
}

using C = ChainSnapshot;
using F = StageFlags;
using Step = ChainStep;
using Call = ChainCalls;
using Orders = ChainFftOrders;
using Meters = ChainMeterRows;

constexpr ChainTableRow kTable[] = {
    {.step = Step::declipper, .name = "declipper", .group = kInputGroup, .settings_switch = declipper_on,
     .snapshot_switch = &C::declipper, .call = Call::declipper, .fft_orders = Orders::declipper,
     .meter_rows = Meters::declipper_rows, .cost = 56.5f},
    {.step = Step::highpass, .name = "high-pass", .group = kInputGroup, .derived_switch = highpass_on,
     .snapshot_switch = &C::highpass, .call = Call::highpass, .cost = 1.5f},
    {.step = Step::convolver, .name = "convolver", .group = kInputGroup, .settings_switch = convolver_on,
     .snapshot_switch = &C::convolver, .call = Call::convolver, .fft_orders = Orders::convolver,
     .delay = convolver_lookahead, .cost = 0.6f},
    {.step = Step::fm_hiss, .name = "FM hiss filter", .group = kInputGroup, .settings_switch = fm_hiss_on,
     .snapshot_switch = &C::fm_hiss, .call = Call::fm_hiss, .fft_orders = Orders::fm_hiss,
     .meter_rows = Meters::fm_hiss_rows, .cost = 8.8f},
    {.step = Step::noise_gate, .name = "noise gate", .group = kInputGroup, .settings_switch = noise_gate_on,
     .snapshot_switch = &C::noise_gate, .call = Call::noise_gate, .fft_orders = Orders::whole_block,
     .meter_rows = Meters::noise_gate_rows, .cost = 9.0f},
    {.step = Step::input_gain, .name = "input gain", .group = kInputGroup, .call = Call::input_gain, .cost = 0.0f},
    // The rotator (one object, early or late) works on the early group's
    // buffers unless it runs late; the convolver borrows it there.
    {.step = Step::early_rotator, .name = "early phase rotator", .group = kInputGroup,
     .settings_switch = early_rotator_on, .snapshot_switch = &C::early_rotator, .call = Call::phase_rotator,
     .every_block = Call::lend_rotator_early_buffers, .fft_orders = Orders::whole_block, .cost = 0.6f},
    {.step = Step::early_lowpass, .name = "early low-pass", .group = kInputGroup, .settings_switch = early_lowpass_on,
     .snapshot_switch = &C::early_lowpass, .call = Call::early_lowpass,
     .every_block = Call::prepare_early_lowpass, .fft_orders = Orders::whole_block, .cost = 1.5f},
    {.step = Step::image_a, .name = "stereo image A", .group = kStereoAgcGroup, .derived_switch = image_a_on,
     .snapshot_switch = &C::image_a, .call = Call::image_a, .fft_orders = Orders::stereo_image,
     .meter_rows = Meters::image_a_rows, .cost = 5.5f},
    {.step = Step::stereo_boost, .name = "stereo boost", .group = kStereoAgcGroup, .derived_switch = stereo_boost_on,
     .snapshot_switch = &C::stereo_boost, .call = Call::stereo_boost, .fft_orders = Orders::stereo_boost,
     .cost = 6.8f},
    {.step = Step::image_b, .name = "stereo image B", .group = kStereoAgcGroup, .derived_switch = image_b_on,
     .snapshot_switch = &C::image_b, .call = Call::image_b, .fft_orders = Orders::stereo_image,
     .meter_rows = Meters::image_b_rows, .cost = 1.0f},
    {.step = Step::channel_delay, .name = "channel delay", .group = kStereoAgcGroup,
     .derived_switch = channel_delay_on, .snapshot_switch = &C::channel_delay, .call = Call::channel_delay,
     .cost = 0.0f},
    {.step = Step::nd, .name = "Vudadud Ovevorad", .group = kStereoAgcGroup, .settings_switch = nd_on,
     .snapshot_switch = &C::nd, .call = Call::nd, .fft_orders = Orders::level_pairs,
     .meter_rows = Meters::nd_rows, .cost = 18.6f},
    // The AGC section. The AGC's bass and highs pre-stage runs inside the AGC's
    // call; the phase equaliser and the reference copy work on what the AGC
    // heard, and then the AGC's output takes the block's place.
    {.step = Step::agc_pre_stage, .name = "AGC bass and highs pre-stage", .group = kStereoAgcGroup,
     .derived_switch = agc_pre_stage_on, .snapshot_switch = &C::agc_split, .reference_term = Call::agc_pre_stage_gain,
     .cost = 0.0f},
    {.step = Step::agc, .name = "AGC", .group = kStereoAgcGroup, .settings_switch = agc_on,
     .snapshot_switch = &C::agc, .call = Call::agc, .fft_orders = Orders::level_pairs,
     .reference_term = Call::agc_gain, .meter_rows = Meters::agc_rows, .cost = 7.3f},
    {.step = Step::phase_equalizer, .name = "phase equaliser", .group = kStereoAgcGroup,
     .settings_switch = phase_equalizer_on, .snapshot_switch = &C::phase_equalizer,
     .call = Call::phase_equalizer, .fft_orders = Orders::phase_equalizer, .cost = 2.5f},
    {.step = Step::reference_copy, .name = "reference copy", .group = kStereoAgcGroup,
     .settings_switch = reference_copy_on, .flag = &F::reference_copy_active, .latched = true,
     .snapshot_switch = &C::reference, .call = Call::reference_copy, .every_block = Call::clear_reference_gain,
     .cost = 0.0f},
    {.step = Step::agc_output, .name = "AGC output", .group = kStereoAgcGroup, .settings_switch = agc_on,
     .snapshot_switch = &C::agc, .call = Call::agc_output, .cost = 0.0f},
    {.step = Step::bass_agc, .name = "low-band AGC", .group = kStereoAgcGroup, .settings_switch = bass_agc_on,
     .snapshot_switch = &C::bass_agc, .call = Call::bass_agc, .fft_orders = Orders::level_pairs,
     .meter_rows = Meters::bass_agc_rows, .cost = 1.0f},
    {.step = Step::post_agc_compressor, .name = "Post Agc Compressor", .group = kStereoAgcGroup,
     .settings_switch = post_agc_compressor_on, .snapshot_switch = &C::post_agc_compressor,
     .call = Call::post_agc_compressor, .fft_orders = Orders::level_pairs,
     .reference_term = Call::post_agc_compressor_gain,
     .meter_rows = Meters::post_agc_compressor_rows, .cost = 0.0f},
    {.step = Step::equalizer, .name = "graphic equaliser", .group = kStereoAgcGroup, .settings_switch = equalizer_on,
     .snapshot_switch = &C::equalizer, .call = Call::equalizer, .fft_orders = Orders::whole_block,
     .reference_term = Call::equalizer_gain, .cost = 0.8f},
    {.step = Step::multiband_compressor, .name = "multiband compressor", .group = kMultibandGroup,
     .settings_switch = multiband_compressor_on, .flag = &F::old_multiband_active,
     .snapshot_switch = &C::multiband_compressor, .call = Call::multiband_compressor,
     .fft_orders = Orders::whole_block, .reference_term = Call::multiband_compressor_gain,
     .meter_rows = Meters::multiband_compressor_rows, .cost = 24.1f},
    {.step = Step::mb3, .name = "Vuviviror Evazivodiv 3", .group = kMultibandGroup, .settings_switch = mb3_on,
     .snapshot_switch = &C::mb3, .call = Call::mb3, .fft_orders = Orders::level_pairs,
     .reference_term = Call::mb3_gain, .meter_rows = Meters::mb3_rows, .cost = 18.0f},
    // The output low-pass also filters the reference copy.
    {.step = Step::output_lowpass, .name = "output low-pass", .group = kMultibandGroup,
     .derived_switch = output_lowpass_on, .snapshot_switch = &C::output_lowpass, .call = Call::output_lowpass,
     .every_block = Call::prepare_output_lowpass, .fft_orders = Orders::whole_block, .cost = 1.5f},
    {.step = Step::bass_boost, .name = "bass boost", .group = kMultibandGroup, .settings_switch = bass_boost_on,
     .snapshot_switch = &C::bass_boost, .call = Call::bass_boost, .fft_orders = Orders::bass_boost,
     .reference_term = Call::bass_boost_gain, .meter_rows = Meters::bass_boost_rows, .cost = 6.8f},
    // Runs here, or after the bass protection (deferred_late_lowpass) when the
    // single-band stage does not follow without it. Its cost stands here.
    {.step = Step::late_lowpass, .name = "late low-pass", .group = kMultibandGroup,
     .settings_switch = late_lowpass_on, .snapshot_switch = &C::late_lowpass,
     .also_needs = late_lowpass_here, .call = Call::late_lowpass, .fft_orders = Orders::whole_block, .cost = 1.5f},
    {.step = Step::bs412_apply, .name = "BS412 limiter", .group = kOutputGroup, .settings_switch = bs412_on,
     .flag = &F::bs412_active, .snapshot_switch = &C::bs412, .call = Call::bs412_apply,
     .fft_orders = Orders::bs412_apply, .reference_term = Call::bs412_gain, .cost = 1.7f},
    {.step = Step::singleband, .name = "single-band AGC or compressor", .group = kOutputGroup,
     .settings_switch = singleband_on, .snapshot_switch = &C::singleband,
     .call = Call::singleband, .fft_orders = Orders::level_pairs, .reference_term = Call::singleband_gain,
     .meter_rows = Meters::singleband_rows, .cost = 1.0f},
    {.step = Step::singleband2, .name = "Singleband Compressor 2", .group = kOutputGroup,
     .settings_switch = singleband2_on, .snapshot_switch = &C::singleband2,
     .call = Call::singleband2, .fft_orders = Orders::level_pairs, .reference_term = Call::singleband2_gain,
     .meter_rows = Meters::singleband2_rows, .cost = 6.5f},
    {.step = Step::short_window_clip, .name = "short-window clip", .group = kOutputGroup,
     .settings_switch = reference_copy_on, .flag = &F::reference_copy_active, .latched = true,
     .snapshot_switch = &C::reference, .call = Call::short_window_clip, .fft_orders = Orders::short_window_clip,
     .cost = 0.0f},
    {.step = Step::bass_protection, .name = "bass protection", .group = kOutputGroup,
     .settings_switch = bass_protection_on, .snapshot_switch = &C::bass_protection, .further_pass = true,
     .call = Call::bass_protection, .fft_orders = Orders::level_pairs, .reference_term = Call::bass_protection_gain,
     .cost = 7.8f},
    {.step = Step::deferred_late_lowpass, .name = "late low-pass after the bass protection", .group = kOutputGroup,
     .settings_switch = late_lowpass_on, .snapshot_switch = &C::late_lowpass, .also_needs = late_lowpass_deferred,
     .call = Call::deferred_late_lowpass, .fft_orders = Orders::whole_block, .cost = 0.0f},
    {.step = Step::late_rotator, .name = "late phase rotator", .group = kOutputGroup,
     .settings_switch = late_rotator_on, .snapshot_switch = &C::late_rotator, .further_pass = true,
     .call = Call::late_rotator, .fft_orders = Orders::whole_block, .cost = 0.6f},
    // Both curve filters use one emphasis, which the BS412 apply's pre-emphasis
    // path, the limiter pair and the final curve read too.
    {.step = Step::curve, .name = "pre-emphasis curve", .group = kOutputGroup, .derived_switch = curve_on,
     .snapshot_switch = &C::curve, .further_pass = true, .call = Call::curve,
     .every_block = Call::configure_curve_filters, .fft_orders = Orders::whole_block, .cost = 1.0f},
    {.step = Step::treble_limiter, .name = "de-esser or pre-emphasis limiter pair", .group = kOutputGroup,
     .derived_switch = treble_limiter_on, .snapshot_switch = &C::treble_limiter, .further_pass = true,
     .call = Call::treble_limiter, .fft_orders = Orders::treble_limiter, .meter_rows = Meters::treble_limiter_rows,
     .cost = 0.0f},
    {.step = Step::lookahead_limiter, .name = "look-ahead limiter", .group = kOutputGroup,
     .settings_switch = lookahead_limiter_on, .snapshot_switch = &C::lookahead_limiter, .further_pass = true,
     .call = Call::lookahead_limiter, .fft_orders = Orders::lookahead_limiter, .cost = 6.1f},
    {.step = Step::bs412_measure, .name = "BS412 measurement", .group = kOutputGroup, .settings_switch = bs412_on,
     .flag = &F::bs412_active, .snapshot_switch = &C::bs412, .further_pass = true, .call = Call::bs412_measure,
     .cost = 1.7f},
    {.step = Step::clipper, .name = "Dorededi Zededod", .group = kOutputGroup, .derived_switch = clipper_on,
     .snapshot_switch = &C::clipper, .further_pass = true, .call = Call::clipper, .fft_orders = Orders::clipper,
     .meter_rows = Meters::clipper_rows, .cost = 46.7f},
    {.step = Step::hard_limit_lowpass, .name = "hard-limit low-pass", .group = kOutputGroup,
     .settings_switch = output_filter_on, .snapshot_switch = &C::output_filter,
     .also_needs = hard_limit_lowpass_needs, .further_pass = true, .call = Call::hard_limit_lowpass,
     .every_block = Call::prepare_hard_limit_lowpass, .fft_orders = Orders::whole_block, .cost = 1.5f},
    {.step = Step::output_combiner, .name = "output combiner", .group = kOutputGroup,
     .derived_switch = output_combiner_on, .snapshot_switch = &C::hard_limit, .further_pass = true,
     .call = Call::output_combiner, .fft_orders = Orders::output_combiner, .cost = 1.1f},
    {.step = Step::final_curve, .name = "final curve", .group = kOutputGroup, .derived_switch = final_curve_on,
     .snapshot_switch = &C::final_curve, .further_pass = true, .call = Call::final_curve,
     .fft_orders = Orders::whole_block, .cost = 0.0f},
};

// The order the reference gain's terms multiply in: single-precision products
// round at every step, and this order keeps the gain to the bit as it has
// been. Every row with a term appears once.
constexpr ChainStep kReferenceTermOrder[] = {
    Step::agc,         Step::agc_pre_stage, Step::bass_boost,   Step::multiband_compressor,
    Step::equalizer,   Step::mb3,           Step::post_agc_compressor, Step::singleband2,
    Step::bs412_apply, Step::singleband,    Step::bass_protection,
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
    if (row.latched && row.flag == nullptr) return false;
    // Rows that share a snapshot member share its switch.
    for (const ChainTableRow& other : kTable) {
      if (other.snapshot_switch == nullptr || other.snapshot_switch != row.snapshot_switch) continue;
      if (other.settings_switch != row.settings_switch || other.derived_switch != row.derived_switch ||
          other.latched != row.latched) {
        return false;
      }
    }
  }
  return true;
}
static_assert(switches_well_formed(), "one switch per row; flags keep settings switches; shared members, one switch");

constexpr bool reference_terms_listed() {
  for (const ChainTableRow& row : kTable) {
    int listed = 0;
    for (const ChainStep step : kReferenceTermOrder) listed += step == row.step ? 1 : 0;
    if (listed != (row.reference_term != nullptr ? 1 : 0)) return false;
  }
  return true;
}
static_assert(reference_terms_listed(), "every reference-gain term multiplies in once");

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
  if (row.latched) return derived.flags.*row.flag;
  if (row.settings_switch != nullptr) return row.settings_switch(settings, block_order);
  if (row.derived_switch != nullptr) return row.derived_switch(settings, derived);
  return true;
}

bool row_runs(const ChainTableRow& row, const ChainSnapshot& snapshot) {
  // Engine mode 2 re-processes audio that has been through the chain once:
  // only the stages of the further passes run.
  const bool full_chain = (snapshot.engine_mode & 1) != 0;
  if (!full_chain && !row.further_pass) return false;
  if (row.snapshot_switch != nullptr && !(snapshot.*row.snapshot_switch)) return false;
  return row.also_needs == nullptr || row.also_needs(snapshot);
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

std::int32_t chain_lookahead(const EngineSettings& settings, const Reconfiguration& derived, int block_order) {
  std::int32_t lookahead = 0;
  for (const ChainTableRow& row : chain_table_rows::kTable) {
    if (row.delay != nullptr && chain_switch(row, settings, derived, block_order)) lookahead += row.delay(settings);
  }
  return lookahead;
}

float reference_gain(const ChainRun& run) {
  float g = 1.125f;
  for (const ChainStep step : chain_table_rows::kReferenceTermOrder) {
    const ChainTableRow& row = chain_row(step);
    if (row_runs(row, run.snap)) g *= row.reference_term(run);
  }
  return g;
}

}  // namespace orvalis
