// The processing chain as one table: every stage with its place in the block
// run, the expression that switches it on, the pipeline group it belongs to,
// the call that runs it, and what the engine needs to know of it while it runs
// (the FFT orders it transforms at, its term of the reference gain, the
// display-history rows it fills, the delay it adds, what it costs).
//
// The block run is the table read in order: each group runs its rows, every
// row whose switch the block's snapshot has on (row_runs()); the FFT orders,
// the reference gain, the history rows and the engine delay are summed over
// the same rows. A row moved in the table moves in all of them.
//
// A switch expression is written here once. Most read the settings alone and
// are evaluated anew for every block by the chain's snapshot; those the stage
// flags also keep (`StageFlags`) are evaluated by the reconfiguration with the
// same function, and a latched one the snapshot then takes from its flag, so
// that it follows a settings change only at the next reconfiguration. The
// others read what the last reconfiguration derived (the stage flags and the
// engine's derived values) and so follow a settings change only at the next
// reconfiguration. Where a stage depends on other stages of the same block
// (the late low-pass on the output low-pass, the hard-limit low-pass on the
// output combiner), the row adds that term on the snapshot.
//
// Groups: consecutive stages that may run on one thread while the stages of a
// later group work on earlier blocks. Every value an earlier group writes and a
// later one reads travels with its block; a value a later stage leaves for an
// earlier stage's next block (feedback) stays within one group. Group 0 runs on
// the block thread; the last group ends the chain.
//
// Pure data and pure functions; nothing here allocates.
#pragma once

#include <cstdint>
#include <span>

#include "engine/chain_snapshot.h"
#include "engine/stage_flags.h"

namespace orvalis {

struct ChainRun;
struct EngineSettings;
struct FftOrderInputs;
struct MeterRowsRun;
struct Reconfiguration;

// The stages in the order the block run meets them.
enum class ChainStep : std::uint8_t {
  declipper,
  highpass,
  convolver,
  fm_hiss,
  noise_gate,
  input_gain,
  early_rotator,
  early_lowpass,
  image_a,
  stereo_boost,
  image_b,
  channel_delay,
  nd,
  agc_pre_stage,
  agc,
  phase_equalizer,
  reference_copy,
  agc_output,
  bass_agc,
  post_agc_compressor,
  equalizer,
  multiband_compressor,
  mb3,
  output_lowpass,
  bass_boost,
  late_lowpass,
  bs412_apply,
  singleband,
  singleband2,
  short_window_clip,
  bass_protection,
  deferred_late_lowpass,
  late_rotator,
  curve,
  treble_limiter,
  lookahead_limiter,
  bs412_measure,
  clipper,
  hard_limit_lowpass,
  output_combiner,
  final_curve,
};

inline constexpr int kChainSteps = static_cast<int>(ChainStep::final_curve) + 1;
inline constexpr int kChainGroups = 4;

// Reads the settings only; `block_order` is the order of the block to run.
using SettingsSwitch = bool (*)(const EngineSettings& settings, int block_order);
// Reads what the last reconfiguration derived (its stage flags included) and,
// where needed, the settings.
using DerivedSwitch = bool (*)(const EngineSettings& settings, const Reconfiguration& derived);
// A term on other values of the block's snapshot.
using SnapshotTerm = bool (*)(const ChainSnapshot& snapshot);
// Runs a stage in one group's run of one block.
using ChainCall = void (*)(ChainRun& run);
// The FFT orders a stage transforms at while it runs (bit k: order k).
using FftOrdersOf = std::uint32_t (*)(const FftOrderInputs& inputs);
// A stage's factor of the reference gain (ChainStep::reference_copy).
using ReferenceTermOf = float (*)(const ChainRun& run);
// Reads a stage's display-history rows and restarts the meters read.
using MeterRowsOf = void (*)(MeterRowsRun& run);
// Samples of look-ahead a stage adds to the engine delay, at the chain's rate.
using DelayOf = std::int32_t (*)(const EngineSettings& settings);

struct ChainTableRow {
  ChainStep step = ChainStep::declipper;
  const char* name = "";
  std::int32_t group = 0;
  // At most one of the two is set; with neither the stage runs in every block
  // of its part of the chain.
  SettingsSwitch settings_switch = nullptr;
  DerivedSwitch derived_switch = nullptr;
  // The stage flag that keeps a settings switch's value, or null.
  bool StageFlags::*flag = nullptr;
  // The snapshot takes the switch from `flag` (as the last reconfiguration
  // left it) rather than from the settings.
  bool latched = false;
  // The snapshot member the chain tests, or null where the stage has none of
  // its own. Two rows may share one (the two halves of the BS412 limiter).
  bool ChainSnapshot::*snapshot_switch = nullptr;
  // A further term of the row's run on other stages of the block, or null.
  SnapshotTerm also_needs = nullptr;
  // The stage also runs in the further passes of loudness normalisation
  // (engine mode 2), which re-process audio that has been through the chain.
  bool further_pass = false;
  // Runs the stage; null for a row that only switches (a part of a stage that
  // another row's call runs).
  ChainCall call = nullptr;
  // Runs in every block of the row's group, before its first row and whether
  // or not the stage runs: what must follow the block geometry before anything
  // can use it.
  ChainCall every_block = nullptr;
  FftOrdersOf fft_orders = nullptr;
  ReferenceTermOf reference_term = nullptr;
  MeterRowsOf meter_rows = nullptr;
  DelayOf delay = nullptr;
  // What the stage costs while it runs: milliseconds of one core per second of
  // a 44,100 Hz programme beyond the default road's own 2.3, from the stage
  // benchmark with the stage alone on. Only the proportions between stages
  // matter: they decide whether the pipeline pays (pipeline_pays).
  float cost = 0.0f;
};

// Every stage, row i at place i.
std::span<const ChainTableRow> chain_table();
const ChainTableRow& chain_row(ChainStep step);
inline std::int32_t chain_group(ChainStep step) { return chain_row(step).group; }

// Terms that several switches, stage flags and per-block values share, each
// written here once. All read the settings alone.
// FM pre-emphasis in the chain.
bool fm_preemphasis(const EngineSettings& settings);
// The multiplex carries the pre-emphasis or the encoders.
bool output_encoded(const EngineSettings& settings);
// The block leaves the chain pre-emphasised: FM pre-emphasis that the
// multiplex does not carry.
bool preemphasised_output(const EngineSettings& settings);
// The FM multiplex carries a stereo or RDS encoder.
bool fm_encoded(const EngineSettings& settings);
// The multiplex is oversampled (`FmMpxOv` 1 or 2).
bool mpx_oversampling(const EngineSettings& settings);
// A pre-emphasis in the chain: FM pre-emphasis, or the lossy-compression
// clipping's (`preemph_clipping`, a stage flag).
bool preemphasis_in_chain(const EngineSettings& settings, const StageFlags& flags);

// Evaluates a row's switch as the snapshot does before every block.
bool chain_switch(const ChainTableRow& row, const EngineSettings& settings, const Reconfiguration& derived,
                  int block_order);

// Whether the block whose snapshot this is runs the row: its switch, the
// further terms on the snapshot, and the further passes' rule.
bool row_runs(const ChainTableRow& row, const ChainSnapshot& snapshot);

// The stage flags that keep a settings switch's value, from the table.
void set_table_flags(StageFlags& flags, const EngineSettings& settings, int block_order);

// Whether running the chain's groups on their own threads, one block each,
// makes the stages switched on faster enough to be worth the pipeline's delay
// and hand-overs: the slowest group, with the work every block does anyway and
// the hand-overs, must take at most four fifths of the time the whole chain
// takes on one thread. A light chain, the default road among them, or one
// whose cost sits in one group (the clip stage alone) stays on one thread.
bool pipeline_pays(const EngineSettings& settings, const Reconfiguration& derived, int block_order);

// The snapshot's stage switches, from the table.
void set_snapshot_switches(ChainSnapshot& snapshot, const EngineSettings& settings, const Reconfiguration& derived,
                           int block_order);

// The look-ahead the stages switched on add to the engine delay, samples at
// the chain's rate.
std::int32_t chain_lookahead(const EngineSettings& settings, const Reconfiguration& derived, int block_order);

// The level the stages after the AGC are expected to bring the signal to,
// relative to the AGC's input: 1.125 times the terms of the rows the block runs.
float reference_gain(const ChainRun& run);

}  // namespace orvalis
