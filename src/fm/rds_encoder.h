// The RDS data signal of the FM multiplex: a bit clock of 1187.5 bit/s locked to
// the 19 kHz pilot (one bit per 16 pilot periods), differentially coded and
// shaped as a biphase symbol; it also runs the pilot phase from which the
// 19, 38 and 57 kHz carriers come. The single access point for the station data.
//
// Real-time contract: `clock_sample` runs per composite sample on the audio
// thread: no allocation, no lock, no file. The setters and `set_sample_rate`
// run on the control thread (or in reconfiguration) while no block runs; only
// the text setters allocate and read files.
#pragma once

#include <array>
#include <memory>

#include "fm/rds_clock.h"
#include "fm/rds_group_scheduler.h"

namespace orvalis {

struct RdsClockSample {
  float pilot_sin = 0.0f;     // sin φ, 19 kHz
  float stereo_sin = 0.0f;    // sin 2φ, 38 kHz
  float stereo_cos = 0.0f;    // cos 2φ
  float rds_carrier = 0.0f;   // sin 3φ, 57 kHz; 0 while RDS is off
  float rds_baseband = 0.0f;  // biphase symbol × sign of the coded bit; 0 while RDS is off
};

class RdsEncoder {
 public:
  static constexpr int kTableCapacity = 882;
  static constexpr int kShapeLength = 512;

  // `now`: the wall clock RDS time is read from, or kRdsSeededClock.
  explicit RdsEncoder(RdsTimeSource now = rds_system_time);

  void reset();
  void set_stereo(bool stereo);
  void set_sample_rate(float rate);
  RdsClockSample clock_sample();

  // Settings accessors; flags pass as int and are kept as bytes.
  int get_pi() const { return builder().pi; }
  void set_pi(int pi);
  int get_ps_text(char* buffer) const { return scheduler_->copy_text(0, buffer); }
  int set_ps_text(const char* text) { return scheduler_->set_text(0, text); }
  int get_rt_text(char* buffer) const { return scheduler_->copy_text(1, buffer); }
  int set_rt_text(const char* text) { return scheduler_->set_text(1, text); }
  int get_pty() const { return builder().pty; }
  void set_pty(int pty);
  int get_dynamic_pty() const { return builder().di_dynamic_pty; }
  void set_dynamic_pty(int on);
  int get_windows1252() const { return builder().windows1252; }
  void set_windows1252(int on);
  int get_tp() const { return builder().tp; }
  void set_tp(int on);
  int get_ta() const { return builder().ta; }
  void set_ta(int on);
  int get_music() const { return builder().music; }
  void set_music(int on);
  int get_artificial_head() const { return builder().di_artificial_head; }
  void set_artificial_head(int on);
  int get_compressed() const { return builder().di_compressed; }
  void set_compressed(int on);
  int get_af(int i) const { return builder().af_codes[static_cast<std::size_t>(i)]; }
  void set_af(int i, int code);
  int get_rt_enabled() const { return scheduler_->radio_text_on ? 1 : 0; }
  int get_clock_time_enabled() const { return scheduler_->clock_time_on ? 1 : 0; }

  RdsGroupScheduler& scheduler() { return *scheduler_; }
  bool rds_active = false;  // when off the clock still pulls bits but sends no RDS
  float rate() const { return rate_; }
  int table_length() const { return table_length_; }
  int samples_per_bit() const { return samples_per_bit_; }
  // Bits taken from the scheduler since construction: the clock's own count.
  long long bits_clocked() const { return bits_clocked_; }

 private:
  const RdsGroupBuilder& builder() const { return scheduler_->builder(kRdsGroup0A); }
  template <typename Apply>
  void for_each_builder(Apply apply);
  void build_rate_tables(float rate);
  void start_pilot_period();

  std::unique_ptr<RdsGroupScheduler> scheduler_;
  double phase_cycles_ = 0.0;  // pilot phase in periods, 0 <= phase < 1, without tables
  double cycles_per_sample_ = 0.0;
  float rate_ = 192000.0f;
  float rate_inverse_ = 1.0f / 192000.0f;
  int cycle_count_ = 0;
  int diff_state_ = 0;
  int shape_index_ = 0;
  float table_rate_ = -1.0f;
  int table_length_ = 0;
  int table_index_ = 0;
  int samples_per_bit_ = 0;
  std::array<std::uint8_t, kTableCapacity> cycle_step_{};
  std::array<float, kTableCapacity> sin_table_{};
  std::array<float, kTableCapacity> sin2_table_{};
  std::array<float, kTableCapacity> cos2_table_{};
  std::array<float, kTableCapacity> sin3_table_{};
  std::array<float, kShapeLength> symbol_shape_{};
  float symbol_sign_ = 0.0f;
  long long bits_clocked_ = 0;
};

}  // namespace orvalis
