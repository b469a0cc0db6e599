// Processing groups. Part 2 ends the settings: the entries before
// settings_end() are what settings files cover; the markers close the audio,
// FM and whole-settings scopes.
#include "params/definition_tables.h"
#include "params/definitions/agc_rows.h"
#include "params/definitions/bass_boost_rows.h"
#include "params/definitions/classic_multiband_rows.h"
#include "params/definitions/classic_singleband_rows.h"
#include "params/definitions/clipper_bass_highs_rows.h"
#include "params/definitions/clipper_boost_rows.h"
#include "params/definitions/clipper_mask_rows.h"
#include "params/definitions/clipper_protection_rows.h"
#include "params/definitions/clipper_sound_rows.h"
#include "params/definitions/declipper_rows.h"
#include "params/definitions/final_limiter_rows.h"
#include "params/definitions/mb3_band_behaviour_rows.h"
#include "params/definitions/mb3_band_detection_rows.h"
#include "params/definitions/mb3_band_speed_rows.h"
#include "params/definitions/mb3_page_rows.h"
#include "params/definitions/natural_dynamics_rows_1.h"
#include "params/definitions/natural_dynamics_rows_2.h"
#include "params/definitions/noise_removal_rows.h"
#include "params/definitions/output_bandpass_rows.h"
#include "params/definitions/phase_rotation_rows.h"
#include "params/definitions/processing_level_rows.h"
#include "params/definitions/post_agc_compressor_rows.h"
#include "params/definitions/stereo_equalizer_rows.h"
#include "params/definitions/singleband2_rows_1.h"
#include "params/definitions/singleband2_rows_2.h"
#include "params/row_builders.h"
#include "params/row_concat.h"
#include "params/row_walk.h"

namespace orvalis {

namespace {

// Part 1 of the processing group: one line per page of entries, in
// registration order.
constexpr auto kPart1Rows = join_rows(
    definitions::kProcessingLevelRows,
    definitions::kDeclipperRows,
    definitions::kNoiseRemovalRows,
    definitions::kNaturalDynamicsRows1,
    definitions::kNaturalDynamicsRows2,
    definitions::kAgcRows,
    definitions::kPostAgcCompressorRows,
    definitions::kStereoEqualizerRows);

static_assert(rows_well_formed(kPart1Rows));

// The end of the settings: the count is taken after the mask's last entry,
// so the markers (and everything registered later) lie outside it.
constexpr EntryRow kSettingsEndRows[] = {
    settings_end(),
    marker(10379, "---AUDIO END---"),
    marker(10381, "---AUDIO/FM END---"),
    marker(10383, "---ALLSETTINGS END---"),
};

// Part 2 of the processing group: one line per page of entries, in
// registration order, then the end of the settings.
constexpr auto kPart2Rows = join_rows(
    definitions::kMb3PageRows,
    definitions::kMb3BandSpeedRows,
    definitions::kMb3BandBehaviourRows,
    definitions::kMb3BandDetectionRows,
    definitions::kClassicMultibandRows,
    definitions::kOutputBandpassRows,
    definitions::kBassBoostRows,
    definitions::kPhaseRotationRows,
    definitions::kSingleband2Rows1,
    definitions::kSingleband2Rows2,
    definitions::kClassicSinglebandRows,
    definitions::kFinalLimiterRows,
    definitions::kClipperBoostRows,
    definitions::kClipperBassHighsRows,
    definitions::kClipperProtectionRows,
    definitions::kClipperSoundRows,
    definitions::kClipperMaskRows,
    kSettingsEndRows);

static_assert(rows_well_formed(kPart2Rows));

}  // namespace

std::span<const EntryRow> processing_part1_rows() { return kPart1Rows; }

std::span<const EntryRow> processing_part2_rows() { return kPart2Rows; }

}  // namespace orvalis
