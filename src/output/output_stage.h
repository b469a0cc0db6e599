// The last step of every block: doubles a stereo multiplex into both channels and
// meters the output (monitor rings, output power, progress-line levels, display
// histories).
//
// The stage owns the engine's three planar output sets of kMaxChannels x
// kSetStride floats: A (main output: path A's result), B (second output: path B's
// result) and C (monitor copy). The engine fills them before each process_block()
// and reads A afterwards for its output ring. Apart from the multiplex doubling
// nothing here changes audio.
//
// Real-time contract: the sets are allocated by the constructor; process_block()
// neither allocates, locks nor does I/O. One thread runs the blocks (the engine's
// output group); count_history() may run on the thread that starts them, which
// is then the only one to touch the history clock. The histories and the level
// meters it writes are read elsewhere without locks, value by value.
#pragma once

#include <cstdint>

#include "core/aligned_memory.h"
#include "records/level_history.h"

namespace orvalis {

class Bs412Limiter;
class OutputCombiner;
class SpectralWindowMeter;
struct LevelMeters;
class MonitorRing;
class OutputPowerMeter;

// The history rows whose meters live in the processing chain, which this layer
// cannot see: the engine fills them once per history tick and then restarts the
// meters it read. Block thread only; must not allocate, lock or wait.
class StageMeterRows {
 public:
  virtual ~StageMeterRows() = default;
  // rows[0 .. count): entries preset to -1 (absent); fill the rows known.
  virtual void take_rows(LevelHistory::Entry* rows, int count) = 0;
  // After the entries are appended: the single values shown beside some series.
  virtual void take_current_values(LevelHistory* /*histories*/, int /*count*/) {}
};

class OutputStage {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr int kSetStride = 16512;  // floats per channel of every output set
  // Histories written per tick, in this order (rows of the display table).
  static constexpr int kHistoryCount = 126;
  static constexpr int kMpxPowerRow = 119;         // the minute's output RMS, full scale and relative to the BS412 target
  static constexpr int kFirstOutputPeakRow = 120;  // rows 120..123: peaks of the output monitor rings
  static constexpr int kCombinerRow = 124;         // the output combiner's peak and gain meters
  static constexpr int kHistoryTickSamples = 2048;

  // Rings this stage writes; null entries are skipped. Their peaks feed history
  // rows 120 (output_wave[0]), 121 (output_wave[1]), 122 (monitor_copy[0]) and 123
  // (monitor_copy[1]), over the last MonitorRing::kPeakReads values written.
  struct Monitors {
    MonitorRing* monitor_copy[2] = {nullptr, nullptr};  // set C per channel, plain writes
    MonitorRing* output_wave[2] = {nullptr, nullptr};   // set A per channel, interpolated writes
    MonitorRing* output_mono = nullptr;                 // set A channel 0, interpolated writes
  };

  // histories: kHistoryCount records; meters: the levels the progress line reads
  // and resets; power_meter: the 60-second output power ring. All owned by the
  // engine and outliving the stage; any of them may be null.
  OutputStage(LevelHistory* histories, LevelMeters* meters, OutputPowerMeter* power_meter);

  // n: output samples per channel in this block; count: samples the engine copied
  // into sets A and B; channels: the engine's channel count.
  void process_block(int n, int count, int channels) {
    process_block(n, count, channels, count_history(n, history_divisor));
  }
  // The same with the history clock already advanced for this block
  // (`history_tick`: what count_history() answered for it). The engine counts
  // a block ahead, when it starts it, so that the stages whose meters fill the
  // rows can read them as the block leaves them, on their own threads.
  void process_block(int n, int count, int channels, bool history_tick);
  // The rings come back after their writes rested: the peak rows stay absent
  // until every ring holds a whole peak window written from now on.
  void restart_monitor_peaks();
  // Advances the history clock by a block of n output samples (divisor D);
  // true when the block ends a history tick.
  bool count_history(int n, int divisor);

  float* main_output(int channel) { return set_a_ + static_cast<std::size_t>(channel) * kSetStride; }
  float* second_output(int channel) { return set_b_ + static_cast<std::size_t>(channel) * kSetStride; }
  float* monitor_output(int channel) { return set_c_ + static_cast<std::size_t>(channel) * kSetStride; }
  const float* main_output(int channel) const { return set_a_ + static_cast<std::size_t>(channel) * kSetStride; }
  const float* second_output(int channel) const { return set_b_ + static_cast<std::size_t>(channel) * kSetStride; }

  // Written by the engine before each block.
  std::uint8_t stereo_composite_on = 0;    // the encoder made a stereo multiplex at half range
  std::uint8_t power_meter_on = 0;         // feed the output power meter; off resets it
  std::uint8_t spectral_meter_on = 0;      // multiplex rate above 120 kHz with RF display on
  std::uint8_t fm_processing_on = 0;       // engine copy of FmEnab
  std::uint8_t bs412_on = 0;               // engine copy of B412On
  std::uint8_t stereo_measurement_on = 0;  // BS412 power from both channels
  std::int32_t history_divisor = 1;        // D: output samples per history sample (1..4)
  float output_rate = 0.0f;                // R, Hz, for the histories' interval
  Monitors monitors;
  // The chain's output combiner, whose meters row 124 takes (and restarts); null: absent.
  OutputCombiner* combiner = nullptr;
  // The standalone RF spectrum meter, fed set A's channel 0 while spectral_meter_on
  // is set; null: absent.
  SpectralWindowMeter* spectral_meter = nullptr;
  // The BS412 limiter, fed the output power while bs412_on is set; null: absent.
  Bs412Limiter* bs412 = nullptr;
  // The chain's meters behind the other history rows; null: those rows stay absent.
  StageMeterRows* stage_meters = nullptr;

  // Output samples (divided by D) since the last history entry; restarts at 0 after
  // each entry, dropping any excess. Only count_history() moves it.
  std::int32_t history_counter = 0;

 private:
  void double_composite(int count, int channels);
  void update_level_meters(int n, int channels);
  void write_histories();

  // Values each ring still has to take before its peak window holds none from
  // before a rest.
  std::int32_t monitor_values_to_refresh_ = 0;
  LevelHistory* histories_;
  LevelMeters* meters_;
  OutputPowerMeter* power_meter_;
  AlignedArray<float> sets_;
  float* set_a_ = nullptr;
  float* set_b_ = nullptr;
  float* set_c_ = nullptr;
};

}  // namespace orvalis
