// Displays that watch an engine object (meters, curve and crossover graphs,
// waveform and spectrum displays). The registry keeps what a display shows and
// how it is set up; the engine objects it watches are bound after registration
// by whoever holds both (see DisplayFeed), and a display tells a view through
// take_changed() when what it shows moved. Drawing belongs to the interface.
// Only the waveform displays carry a value: their time scale, stored in
// settings files while persisted.
//
// Threads: the block thread writes the watched objects and the displays read
// them from the one interface thread, neither waiting for the other. Every
// value crossing over is stored and loaded atomically (see
// records/shared_field.h and LevelHistory): positions and counts are published
// after the data they cover, change bytes are taken in one step, and every
// position read is wrapped into its ring before use. A view may lag by a block
// or mix values of two blocks; it never sees a half-written value.
#pragma once

#include <array>
#include <cstdint>

#include "params/parameter.h"
#include "records/level_history.h"

namespace orvalis {

// The engine object a display watches, with an index where the engine has
// several of a kind (level histories, MPX meters).
enum class DisplaySource : std::int32_t {
  none,
  main_waveforms,
  level_history,
  declipper_curves,       // source_index: channel; kind: view
  declipper_peaks,        // the left and right peak histories
  noise_gate_bands,       // source_index: band - 1; the band's pair of histories
  phase_rotator,
  stereo_image,
  fm_hiss_filter,
  multiband_mb3,
  multiband_nd,
  bs412_limiter,
  rds_encoder,
  rf_spectrum,
  output_wave,          // the output monitor ring that the output stage fills
  output_peak_history,  // the output combiner's per-block peak history
  // Left and right histories (source_index, second_index) of the dynamics and
  // clipping stages of the output chain.
  singleband2_levels,       // Singleband Compressor 2
  classic_singleband_gain,  // the classic single-band compressor's amplification
  clipper_power_ratio,      // the Dorededi Zededod's output over input power
  deep_bass_level,          // the Dorededi Zededod's dynamic deep-bass clipping level
  deesser_activity,         // one history: the de-esser's activity
  multiband_compressor_bands,  // source_index: band - 1; the classic multiband band's pair of histories
  bass_boost_levels,           // the bass boost's two amplification histories
  input_levels,         // the input level histories; source_index, second_index: channels
  output_levels,        // the output level histories; source_index, second_index: channels
  output_rms,           // the output RMS history
  output_wave_decimated,  // the output monitor ring decimated by 4; source_index: channel
};

struct DisplaySetup {
  DisplaySource source = DisplaySource::none;
  std::int32_t source_index = 0;
  std::int32_t second_index = -1;  // a dual meter's second history
  float range = 0.0f;              // meter range in dB
  std::int32_t kind = 0;           // meter kind or display code
  std::uint8_t flag_a = 0;
  std::uint8_t flag_b = 0;         // meters: 1 maxima, 0 minima since the last read
  std::array<char, 10> label{};    // dual meter tag ("IN ", "OUT")
  bool per_band = false;           // in a loop, source_index counts up with the band
};

class DisplayElement;

// The engine objects a display reads, bound once after registration (null
// members: not bound; a display without its object reports only its own
// flags). Every pointer outlives the registry.
struct DisplayFeed {
  // Meters: the history (a dual meter: the pair) they reduce.
  LevelHistory* history[2] = {nullptr, nullptr};
  // Graph, azimuth, hiss and curve displays: the source's change byte, which the
  // display reads and clears. An output scope watches three: each channel's
  // (the RDS station name's and radio text's frames) and the source's own (the
  // RDS clock text).
  static constexpr int kMaxChangeFlags = 3;
  std::array<std::uint8_t*, kMaxChangeFlags> change_flags{};
  // Displays that share one source byte: all but the first follow the first
  // (which reads and clears the byte) instead of racing it for the byte.
  const DisplayElement* leader = nullptr;
  // Graphs: the per-band bytes (band_flag_count of them) whose changes redraw.
  const std::uint8_t* band_flags = nullptr;
  int band_flag_count = 0;
  // RF spectrum: the source's measurement count, and the byte that asks the
  // source to clear its max-hold spectra (which only the source writes).
  const std::int32_t* update_count = nullptr;
  std::uint8_t* clear_request = nullptr;
  // Waveform displays: the sample ring's published write index, its length and
  // its entries per second (which the engine rewrites when the rate changes).
  const std::int32_t* ring_write_index = nullptr;
  std::int32_t ring_length = 0;
  const float* ring_rate = nullptr;
  // A display of two channels: the second channel's ring, of the same length
  // and rate, whose writes redraw it as well.
  const std::int32_t* second_ring_write_index = nullptr;
};

class DisplayElement : public Parameter {
 public:
  DisplayElement(ScratchTexts& scratch, int number, TypeCode code, const DisplaySetup& setup,
                 const EntryNames& names, const Texts& texts);
  const DisplaySetup& setup() const { return setup_; }

  // Stores the engine objects to read from now on.
  void bind(const DisplayFeed& feed) { feed_ = feed; }
  const DisplayFeed& feed() const { return feed_; }

  // A bound change byte that is set marks every view (every bound byte is
  // taken at each look); a display bound to a leader marks every view when the
  // leader's last look saw a byte set; a graph also marks every view when a
  // band byte changed. Then the view's own flag is returned and cleared.
  bool take_changed(int view, double seconds) override;
  // Whether the last look found the source's change byte set.
  bool source_changed() const { return source_changed_; }

  static constexpr int kMaxBandFlags = 16;

  static constexpr int kGraphHeight = 250;
  static constexpr int kPhaseRotatorDisplayHeight = 200;

 protected:
  DisplayFeed feed_;

 private:
  DisplaySetup setup_;
  bool source_changed_ = false;
  std::array<std::uint8_t, kMaxBandFlags> band_flags_seen_{};
};

// A meter over one level history: per view the current value and the three
// series reduced (to their maxima when flag_b is set, else their minima) over
// the entries written since the history was last read.
class LevelMeterElement : public DisplayElement {
 public:
  LevelMeterElement(ScratchTexts& scratch, int number, TypeCode code, const DisplaySetup& setup,
                    const EntryNames& names, const Texts& texts);

  // `seconds`: time since the view last asked, which decides how many entries
  // the reduction reaches back.
  bool take_changed(int view, double seconds) override;
  const char* display_text(int i) override;

  // A view's reading: current value, then series a, b and c.
  using Reading = std::array<float, 4>;
  const Reading& reading(int view, int side = 0) const { return views_[view].shown[side]; }

  // Shown values that differ from those last reported by less than this (and
  // by less than a quarter, either way up) do not count as a change.
  static constexpr float kChangeTolerance = 0.005f;

 protected:
  static constexpr int kSides = 2;
  // Reads the side's history into the view's shown values; true when they
  // moved far enough from the ones last reported (which then follow).
  bool read_side(int view, int side, double seconds);
  // The configuration reported last differs from the current one (display
  // code); reporting it makes the two equal.
  bool take_configuration_change();

  struct View {
    std::array<Reading, kSides> shown{};
    std::array<Reading, kSides> reported{};
  };
  std::array<View, kViewCount> views_{};

 private:
  std::int32_t reported_code_ = -1;
};

// A meter over two histories (an input or output pair, a band's pair), with
// an overload indicator per history.
class DualMeterElement : public LevelMeterElement {
 public:
  DualMeterElement(ScratchTexts& scratch, int number, const DisplaySetup& setup, const EntryNames& names,
                   const Texts& texts);

  bool take_changed(int view, double seconds) override;

  // How the overload indicators rise: 0 never, 1 when a peak reaches full
  // scale (an input), 2 by how far the larger peak passes full scale (an
  // output). The indicators hold for a fixed 16 readings; the second argument
  // is accepted for the callers' convention and carries nothing. Storing a
  // different mode marks every view.
  void configure(int mode, int unused = 0);
  int overload_mode() const { return overload_mode_; }
  int overload_indicator(int side) const { return indicator_[side]; }
  // log10(e) / |dB range|, 1 without a range: turns natural-log levels into
  // fractions of the meter's range.
  float display_factor() const { return display_factor_; }

  static constexpr int kOverloadHold = 16;
  static constexpr int kIndicatorTop = 30;
  // The first 16-bit step below full scale, as a fraction of full scale.
  static constexpr float kFullScalePeak = 0.9999542236328125f;

 private:
  float display_factor_;
  int overload_mode_ = 0;
  int overload_count_ = 0;
  std::array<int, kSides> indicator_{};
  std::array<bool, kSides> indicator_was_up_{};
};

// The RF spectrum of the multiplex: changed whenever the meter measured again.
class RfSpectrumElement : public DisplayElement {
 public:
  RfSpectrumElement(ScratchTexts& scratch, int number, const DisplaySetup& setup, const EntryNames& names,
                    const Texts& texts);

  bool take_changed(int view, double seconds) override;
  // Asks the source to clear both max-hold spectra at its next measurement and
  // forgets the last count seen, so that the next look reports a change (the
  // cleared spectrum must be drawn).
  void reset() override;

 private:
  std::int32_t seen_count_ = 0;
};

// Time-scale display of an engine sample ring. `interval` is seconds per
// division, 0.00125 to 5 once changed; a display may be built with a negative
// interval, which counts samples (a fixed window). A display with a master
// follows the master's scale.
class WaveformDisplayElement : public DisplayElement {
 public:
  WaveformDisplayElement(ScratchTexts& scratch, int number, bool linked, const DisplaySetup& setup,
                         float interval, WaveformDisplayElement* master, const EntryNames& names,
                         const Texts& texts);

  // Halves the time scale (the master's, with a master) while it stays in range;
  // every view redraws.
  void reset() override;
  // A view redraws when the ring (the last master's; with two rings, either)
  // has been written on by more than the entries of one division, at most a
  // thirtieth of a second, since that view's last redraw, or when the time
  // scale differs from the one last reported to it.
  bool take_changed(int view, double seconds) override;
  // Whether the display wants redrawing at the fast pace. A linked display
  // answers whether its ring is bound; otherwise the last master answers: false
  // until a ring is bound, then true when one division spans at most a tenth of
  // a second and the interval is at most 0.06.
  bool wants_fast_redraw();
  const char* value_to_text(int j) override;
  void set_from_text(int j, std::string_view text) override;
  float normalized_value(int j) const override;
  void set_normalized_value(int j, float x) override;

  // The interval in force: the last master's along the chain.
  float interval() const;
  float own_interval() const { return interval_; }

  static constexpr float kMinInterval = 0.00125f;
  static constexpr float kMaxInterval = 5.0f;

 private:
  void store_interval(float x);
  WaveformDisplayElement* last_master();

  float interval_;
  WaveformDisplayElement* master_;
  // Per view, the write position of each ring at its last redraw.
  std::array<std::array<std::int32_t, 2>, kViewCount> redraw_position_{};
  std::array<float, kViewCount> reported_interval_;
};

}  // namespace orvalis
