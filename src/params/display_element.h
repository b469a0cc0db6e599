// Displays that watch an engine object (meters, curve and crossover graphs,
// waveform and spectrum displays). The registry keeps what a display shows and
// how it is set up; reading the watched object and drawing belong to the
// interface that shows it. Only the waveform displays carry a value: their
// time scale, stored in settings files while persisted.
#pragma once

#include <array>
#include <cstdint>

#include "params/parameter.h"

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

class DisplayElement : public Parameter {
 public:
  DisplayElement(ScratchTexts& scratch, int number, TypeCode code, const DisplaySetup& setup,
                 const EntryNames& names, const Texts& texts);
  const DisplaySetup& setup() const { return setup_; }

  static constexpr int kGraphHeight = 250;
  static constexpr int kPhaseRotatorDisplayHeight = 200;
  // Dual meters: how the overload indicators rise (0 never, 1 at full scale on
  // an input, 2 by how far an output passes full scale). Storing a mode marks
  // every view unless mode and repeat count were already stored.
  void configure_overload(int mode);
  int overload_mode() const { return overload_mode_; }

 private:
  DisplaySetup setup_;
  int overload_mode_ = 0;
  int overload_count_ = 0;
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

  // Halves the time scale (the master's, with a master) while it stays in range.
  void reset() override;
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
};

}  // namespace orvalis
