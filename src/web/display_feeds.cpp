/*
 * Walks the parameter registry once and gives each display element the addresses inside the engine
 * from which it learns that there is something new to draw. The type code picks the kind of feed:
 * level histories by row number, ring write positions, a frame counter or change bytes. Two
 * helpers turn a display's setup into history rows or into one change byte, and the binding loop
 * stores the results in a feed and binds it. The feeds hold pointers to live engine members, so
 * the engine must outlast every use of them.
 */
#include "web/display_feeds.h"

#include <utility>

#include "engine/engine.h"
#include "engine/processing_chain.h"
#include "fm/rds_encoder.h"
#include "output/monitor_ring.h"
#include "output/output_stage.h"
#include "output/spectral_window_meter.h"
#include "params/display_element.h"
#include "params/parameter_registry.h"
#include "dynamics/multiband_dynamics.h"
#include "output/bs412_limiter.h"
#include "stages/declipper_wrapper.h"
#include "stages/fm_hiss_filter.h"
#include "stages/phase_rotator.h"
#include "stages/stereo_image_stage.h"

namespace orvalis {

namespace {

// History rows of the meters that name their rows by their own number.
struct NumberedRows {
  int number;
  int first;
  int second;
};
// These meters share the source level_history, so only the parameter number tells them apart:
// 10036 reads rows 6 and 7. A second row of -1 leaves the meter with one history.
constexpr NumberedRows kNumberedMeters[] = {
    {10635, 0, 1},  {10641, 2, 3},  {10035, 4, 5},   {10036, 6, 7},  {10037, 8, 9},   {10038, 10, -1},
    {10456, 11, 12}, {10273, 51, -1}, {10274, 52, -1}, {10275, 53, -1}, {10278, 55, 56},
};

// The pair of rows a meter reads (-1: none).
std::pair<int, int> history_rows(const DisplaySetup& s, int number) {
  const int band = s.source_index;
  switch (s.source) {
    case DisplaySource::level_history:
      for (const NumberedRows& rows : kNumberedMeters) {
        if (rows.number == number) return {rows.first, rows.second};
      }
      return {-1, -1};
    case DisplaySource::multiband_compressor_bands: return {13 + 2 * band, 14 + 2 * band};
    case DisplaySource::noise_gate_bands: return {33 + 2 * band, 34 + 2 * band};
    case DisplaySource::clipper_power_ratio: return {47, 48};
    case DisplaySource::deep_bass_level: return {49, 50};
    case DisplaySource::deesser_activity: return {54, -1};
    case DisplaySource::bass_boost_levels: return {57, 58};
    case DisplaySource::declipper_peaks: return {59, 60};
    case DisplaySource::classic_singleband_gain: return {61, 62};
    case DisplaySource::singleband2_levels: return {63, 64};
    // The stride is 4 but only the first two rows of each group are used here: band 2 reads 73 and
    // 74. Band 9 would reach 101, the first row of multiband_mb3, so the index must stay below 9.
    case DisplaySource::multiband_nd: return {65 + 4 * band, 66 + 4 * band};
    case DisplaySource::multiband_mb3: return {101 + 2 * band, 102 + 2 * band};
    case DisplaySource::output_rms: return {119, -1};
    case DisplaySource::output_levels: return {120, 121};
    case DisplaySource::input_levels: return {122, 123};
    case DisplaySource::output_peak_history: return {124, -1};
    case DisplaySource::fm_hiss_filter: return {125, -1};
    default: return {-1, -1};
  }
}

// The change byte a display of `code` takes (null: none).
std::uint8_t* change_byte(const DisplaySetup& s, TypeCode code, Engine& engine) {
  ProcessingChain& chain = engine.chain();
  switch (code) {
    case TypeCode::fm_hiss_display: return &chain.fm_hiss_filter().updated;
    case TypeCode::phase_rotator_display: return &chain.phase_rotator().tables_changed;
    case TypeCode::azimuth_display: return &chain.stereo_image().history_changed;
    case TypeCode::curve_display: return &chain.declipper_wrapper().capture_taken;
    // The two bytes are separate, so meters that differ in flag_b do not share a leader.
    case TypeCode::mpx_meter: return &chain.bs412_limiter().display_updated[s.flag_b != 0 ? 1 : 0];
    case TypeCode::graph:
      if (s.source == DisplaySource::multiband_mb3) return &chain.mb3().weights_changed;
      if (s.source == DisplaySource::multiband_nd) return &chain.natural_dynamics().weights_changed;
      return nullptr;
    default: return nullptr;
  }
}

LevelHistory* row_history(Engine& engine, int row) {
  // Turns the -1 of an absent row, and a row past the last history, into null before the engine is
  // asked.
  if (row < 0 || row >= OutputStage::kHistoryCount) return nullptr;
  return engine.history(row);
}

}  // namespace

void bind_display_feeds(ParameterRegistry& registry, Engine& engine, const EngineSettings& switches) {
  // The first display bound to each change byte; later ones follow it.
  constexpr int kMaxSharedBytes = 16;
  // Keyed by the byte's address, not by type code or source, so displays of different kinds would
  // also share a leader if they used the same byte.
  std::pair<const std::uint8_t*, const DisplayElement*> leaders[kMaxSharedBytes] = {};
  int leader_count = 0;
  for (int i = 0; i < registry.size(); ++i) {
    auto* display = dynamic_cast<DisplayElement*>(&registry.entry(i));
    if (display == nullptr) continue;
    DisplayFeed feed;
    const TypeCode code = display->type_code();
    if (code == TypeCode::level_meter || code == TypeCode::dual_meter) {
      const auto [first, second] = history_rows(display->setup(), display->number());
      feed.history[0] = row_history(engine, first);
      feed.history[1] = row_history(engine, second);
    } else if (code == TypeCode::waveform_display || code == TypeCode::linked_waveform_display) {
      // The output waveforms read the ring of their output channel; the main
      // waveforms (whose time scale the output waveforms follow) read both
      // output channels' rings.
      const DisplaySource source = display->setup().source;
      const bool main = source == DisplaySource::main_waveforms;
      // A waveform with another source stays in this branch and is bound with an empty feed.
      if (main || source == DisplaySource::output_wave || source == DisplaySource::output_wave_decimated) {
        const MonitorRing& ring = engine.output_channel_ring(main ? 0 : display->setup().source_index);
        feed.ring_write_index = &ring.published_write_index;
        feed.ring_length = ring.capacity;
        feed.ring_rate = &ring.published_step_rate;
        // Only the write position is taken from channel 1; the length and rate in the feed come
        // from channel 0's ring.
        if (main) feed.second_ring_write_index = &engine.output_channel_ring(1).published_write_index;
      }
    } else if (code == TypeCode::output_scope && display->setup().source == DisplaySource::rds_encoder) {
      // The RDS output: a new station-name or radio-text frame, or a new clock
      // text.
      RdsGroupScheduler& rds = engine.rds_encoder().scheduler();
      feed.change_flags = {&rds.builder(kRdsGroup0A).frame_changed, &rds.builder(kRdsGroup2A).frame_changed,
                           &rds.builder(kRdsGroup4A).clock_text_updated};
    } else if (code == TypeCode::rf_spectrum) {
      SpectralWindowMeter& meter = engine.spectral_meter();
      feed.update_count = &meter.frame_count;
      feed.clear_request = &meter.clear_requested;
    } else if (std::uint8_t* byte = change_byte(display->setup(), code, engine)) {
      const DisplayElement* leader = nullptr;
      for (int k = 0; k < leader_count; ++k) {
        if (leaders[k].first == byte) leader = leaders[k].second;
      }
      if (leader != nullptr) {
        // A follower gets no change flag of its own, just the pointer to the display that holds
        // it.
        feed.leader = leader;
      } else {
        feed.change_flags[0] = byte;
        // With 16 bytes already recorded, the display still gets its byte directly but is not
        // entered as a leader, so a later display on that byte binds it directly too.
        if (leader_count < kMaxSharedBytes) leaders[leader_count++] = {byte, display};
      }
      if (code == TypeCode::graph) {
        // Graphs of other sources got a null byte and never arrive here, so anything but
        // multiband_mb3 is multiband_nd.
        const MultibandSettings& bands =
            display->setup().source == DisplaySource::multiband_mb3 ? switches.mb3 : switches.nd;
        feed.band_flags = bands.monitor;
        feed.band_flag_count = MultibandSettings::kBands;
      }
    }
    // Runs for displays no branch matched as well; they receive a default feed.
    display->bind(feed);
  }
  // Switched on only after the loop, when every display has its feed.
  engine.set_history_feeds(true);
}

}  // namespace orvalis
