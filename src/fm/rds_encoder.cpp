/*
 * Advances the pilot phase one sample at a time and derives from it both the carrier values and
 * the moments at which RDS bits begin. Each pilot period that clock_sample starts goes to
 * start_pilot_period, which on every sixteenth takes a bit from the scheduler, codes it and
 * restarts the symbol; clock_sample then scales the symbol shape by the sign left there. Station
 * settings go straight into the scheduler's three builders, which read them as they build groups.
 * Construction and reset both select 192 kHz, so another rate has to be set after them.
 */
#include "fm/rds_encoder.h"

#include <cmath>
#include <numbers>

namespace orvalis {
namespace {

constexpr double kPilotHz = 19000.0;
constexpr int kPilotPeriodsPerBit = 16;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Normalised before it is stored in a byte, where 256 would otherwise turn into 0 and read as off.
std::uint8_t as_flag(int on) { return on != 0 ? 1 : 0; }

}  // namespace

RdsEncoder::RdsEncoder(RdsTimeSource now) : scheduler_(std::make_unique<RdsGroupScheduler>(now)) { reset(); }

template <typename Apply>
void RdsEncoder::for_each_builder(Apply apply) {
  // The three group types repeat the same programme data, so a value written to one builder alone
  // would make them contradict each other on air. The getters read the 0A builder and rely on the
  // copies being equal.
  for (int type = 0; type < 3; ++type) apply(scheduler_->builder(type));
}

// Leaves the texts, the windows1252 flags and bits_clocked_ as they are. With symbol_sign_ at 0
// the baseband stays at zero until sixteen pilot periods have passed and the first bit is taken.
void RdsEncoder::reset() {
  phase_cycles_ = 0.0;
  table_index_ = 0;
  table_length_ = 0;
  symbol_sign_ = 0.0f;
  cycle_count_ = 0;
  diff_state_ = 0;
  shape_index_ = 0;
  rds_active = false;
  // Forget the tables too: with the length cleared, a rate equal to the old one
  // would otherwise keep the clock on the slower table-less path.
  table_rate_ = -1.0f;
  set_sample_rate(192000.0f);
  for_each_builder([](RdsGroupBuilder& b) {
    b.pi = 0xFFFF;
    b.tp = 0;
    b.ta = 0;
    b.pty = 0;
    b.af_codes.fill(0);
    b.di_stereo = 0;
    b.di_artificial_head = 0;
    b.di_compressed = 1;
    b.di_dynamic_pty = 0;
    b.music = 1;
  });
}

void RdsEncoder::set_stereo(bool stereo) {
  for_each_builder([stereo](RdsGroupBuilder& b) { b.di_stereo = stereo ? 1 : 0; });
}

void RdsEncoder::set_pi(int pi) {
  for_each_builder([pi](RdsGroupBuilder& b) { b.pi = pi & 0xFFFF; });
}
void RdsEncoder::set_pty(int pty) {
  for_each_builder([pty](RdsGroupBuilder& b) { b.pty = pty & 31; });
}
void RdsEncoder::set_dynamic_pty(int on) {
  for_each_builder([on](RdsGroupBuilder& b) { b.di_dynamic_pty = as_flag(on); });
}
void RdsEncoder::set_windows1252(int on) {
  // Clock time carries no text.
  scheduler_->builder(kRdsGroup0A).windows1252 = as_flag(on);
  scheduler_->builder(kRdsGroup2A).windows1252 = as_flag(on);
}
void RdsEncoder::set_tp(int on) {
  for_each_builder([on](RdsGroupBuilder& b) { b.tp = as_flag(on); });
}
void RdsEncoder::set_ta(int on) {
  for_each_builder([on](RdsGroupBuilder& b) { b.ta = as_flag(on); });
}
void RdsEncoder::set_music(int on) {
  for_each_builder([on](RdsGroupBuilder& b) { b.music = as_flag(on); });
}
void RdsEncoder::set_artificial_head(int on) {
  for_each_builder([on](RdsGroupBuilder& b) { b.di_artificial_head = as_flag(on); });
}
void RdsEncoder::set_compressed(int on) {
  for_each_builder([on](RdsGroupBuilder& b) { b.di_compressed = as_flag(on); });
}
void RdsEncoder::set_af(int i, int code) {
  // An index outside the list is ignored; a code of 0 marks an empty slot, which the builder
  // skips.
  if (i < 0 || i >= kRdsAfCount) return;
  for_each_builder([i, code](RdsGroupBuilder& b) { b.af_codes[static_cast<std::size_t>(i)] = code; });
}

void RdsEncoder::set_sample_rate(float rate) {
  rate_ = rate;
  rate_inverse_ = 1.0f / rate;
  cycles_per_sample_ = kPilotHz / static_cast<double>(rate);
  build_rate_tables(rate);
}

void RdsEncoder::build_rate_tables(float rate) {
  // Setting the same rate again keeps table_index_, so the pilot phase does not jump.
  if (rate == table_rate_) return;
  table_rate_ = rate;
  table_index_ = 0;
  // 192 samples hold 19 pilot periods at 192 kHz and 882 hold 95 at 176.4 kHz, so
  // these tables repeat without a phase step.
  table_length_ = rate == 192000.0f ? 192 : (rate == 176400.0f ? 882 : 0);
  // Starting from -1 gives entry 0 a step of 1, which counts the period that begins when the index
  // wraps: at 192 kHz the steps then add up to 19.
  double previous = -1.0;
  for (int o = 0; o < table_length_; ++o) {
    const double q = o * kPilotHz / static_cast<double>(rate);
    const double r = kTwoPi * q;
    const auto i = static_cast<std::size_t>(o);
    sin_table_[i] = static_cast<float>(std::sin(r));
    sin2_table_[i] = static_cast<float>(std::sin(2.0 * r));
    cos2_table_[i] = static_cast<float>(std::cos(2.0 * r));
    sin3_table_[i] = static_cast<float>(std::sin(3.0 * r));
    cycle_step_[i] = static_cast<std::uint8_t>(std::trunc(q) - std::trunc(previous));
    previous = q;
  }
  // Rounded to whole samples: 161.68 at 192 kHz becomes 162. This sets only the period of the
  // symbol's sine; the shape restarts at the real bit edge, so the rounding does not add up.
  samples_per_bit_ = static_cast<int>(static_cast<double>(rate) * (1.0 / kPilotHz) * kPilotPeriodsPerBit + 0.5);
  for (int i = 0; i < kShapeLength; ++i) {
    symbol_shape_[static_cast<std::size_t>(i)] =
        static_cast<float>(std::sin(kTwoPi * i / static_cast<double>(samples_per_bit_)));
  }
}

void RdsEncoder::start_pilot_period() {
  if (++cycle_count_ < kPilotPeriodsPerBit) return;
  cycle_count_ = 0;
  ++bits_clocked_;
  int bit = 0;
  if (!scheduler_->next_bit(bit)) bit = 0;
  // Differential coding: a 1 flips the state and a 0 keeps it. From state 0 the bits 1, 1, 0 give
  // the signs +1, -1, -1.
  diff_state_ ^= bit;
  shape_index_ = 0;
  symbol_sign_ = 2.0f * static_cast<float>(diff_state_) - 1.0f;
}

RdsClockSample RdsEncoder::clock_sample() {
  RdsClockSample out;
  if (table_length_ > 0) {
    if (++table_index_ >= table_length_) table_index_ = 0;
    const auto i = static_cast<std::size_t>(table_index_);
    if (cycle_step_[i] != 0) start_pilot_period();
    out.pilot_sin = sin_table_[i];
    out.stereo_sin = sin2_table_[i];
    out.stereo_cos = cos2_table_[i];
    if (rds_active) out.rds_carrier = sin3_table_[i];
  } else {
    // The phase is kept in pilot periods in double precision: a float phase
    // accumulates enough rounding in an hour to slip the bit clock.
    phase_cycles_ += cycles_per_sample_;
    // One subtraction is enough while a sample covers at most one pilot period, that is from 19
    // kHz upwards.
    if (phase_cycles_ >= 1.0) {
      phase_cycles_ -= 1.0;
      start_pilot_period();
    }
    const float phi = static_cast<float>(kTwoPi * phase_cycles_);
    out.pilot_sin = std::sin(phi);
    out.stereo_sin = std::sin(2.0f * phi);
    out.stereo_cos = std::cos(2.0f * phi);
    if (rds_active) out.rds_carrier = std::sin(3.0f * phi);
  }
  if (rds_active) {
    out.rds_baseband = symbol_shape_[static_cast<std::size_t>(shape_index_)] * symbol_sign_;
    shape_index_ = (shape_index_ + 1) % kShapeLength;
  }
  return out;
}

}  // namespace orvalis
