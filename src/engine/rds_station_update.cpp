/*
 * Passes station settings to the RDS encoder by comparing them with a shadow copy of what it
 * already holds. Construction fills that copy through capture(); apply() then goes through it
 * value by value, hands over the differences and updates the copy alongside. A change made
 * directly on the encoder therefore goes unnoticed until capture() runs again.
 */
#include "engine/rds_station_update.h"

#include <cstring>

#include "fm/rds_encoder.h"

namespace orvalis {

namespace {

// The first kRdsTextSize characters decide, as the encoder copies no more.
bool same_text(const char* a, const char* b) { return std::strncmp(a, b, kRdsTextSize) == 0; }

// Cuts the source at kRdsTextSize - 1 characters, so the result is terminated even when the source
// is not. Bytes after the terminator keep their old content, which same_text() never reaches.
void copy_text(char* to, const char* from) {
  const std::size_t length = strnlen(from, kRdsTextSize - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}

}  // namespace

RdsStationUpdate::RdsStationUpdate(RdsEncoder& encoder)
    : encoder_(encoder), applied_(std::make_unique<RdsSettings>()) {
  capture();
}

RdsStationUpdate::~RdsStationUpdate() = default;

void RdsStationUpdate::capture() {
  RdsSettings& a = *applied_;
  a.FmRdsPi = encoder_.get_pi();
  encoder_.get_ps_text(a.FmRdsPS);
  encoder_.get_rt_text(a.FmRdsRT);
  a.FmRdsPty = encoder_.get_pty();
  a.FmRdsDPt = static_cast<std::uint8_t>(encoder_.get_dynamic_pty());
  a.FmRdsRad = static_cast<std::uint8_t>(encoder_.get_rt_enabled());
  a.FmRdsLat = static_cast<std::uint8_t>(encoder_.get_windows1252());
  a.FmRdsTp = static_cast<std::uint8_t>(encoder_.get_tp());
  a.FmRdsTa = static_cast<std::uint8_t>(encoder_.get_ta());
  a.FmRdsMus = static_cast<std::uint8_t>(encoder_.get_music());
  a.FmRdsArt = static_cast<std::uint8_t>(encoder_.get_artificial_head());
  a.FmRdsCom = static_cast<std::uint8_t>(encoder_.get_compressed());
  a.FmRdsClo = static_cast<std::uint8_t>(encoder_.get_clock_time_enabled());
  for (int i = 0; i < kRdsAfCount; ++i) a.FmPreTm127[i] = encoder_.get_af(i);
}

void RdsStationUpdate::restore_builders() {
  RdsEncoder& e = encoder_;
  e.set_dynamic_pty(e.get_dynamic_pty());
  e.set_windows1252(e.get_windows1252());
  e.set_tp(e.get_tp());
  e.set_ta(e.get_ta());
  e.set_music(e.get_music());
  e.set_artificial_head(e.get_artificial_head());
  e.set_compressed(e.get_compressed());
  for (int i = 0; i < kRdsAfCount; ++i) e.set_af(i, e.get_af(i));
}

// The count covers this call alone: a new PI plus two changed frequency entries returns 3, and
// applying the same settings again returns 0.
int RdsStationUpdate::apply(const RdsSettings& s) {
  RdsSettings& a = *applied_;
  int calls = 0;
  // One setter per changed value; the applied copy then holds the new value.
  const auto flag = [&](std::uint8_t wanted, std::uint8_t& held, void (RdsEncoder::*set)(int)) {
    // Any nonzero byte counts as 1, so a switch going from 1 to 2 is no change.
    const std::uint8_t on = wanted != 0 ? 1 : 0;
    if (on == held) return;
    (encoder_.*set)(on);
    held = on;
    ++calls;
  };
  if (s.FmRdsPi != a.FmRdsPi) {
    encoder_.set_pi(s.FmRdsPi);
    a.FmRdsPi = s.FmRdsPi;
    ++calls;
  }
  if (!same_text(s.FmRdsPS, a.FmRdsPS)) {
    // The copy comes first because the encoder is given the bounded, terminated copy rather than
    // the caller's text.
    copy_text(a.FmRdsPS, s.FmRdsPS);
    encoder_.set_ps_text(a.FmRdsPS);
    ++calls;
  }
  if (s.FmRdsPty != a.FmRdsPty) {
    encoder_.set_pty(s.FmRdsPty);
    a.FmRdsPty = s.FmRdsPty;
    ++calls;
  }
  flag(s.FmRdsDPt, a.FmRdsDPt, &RdsEncoder::set_dynamic_pty);
  // This switch is written straight into the scheduler instead of through a setter, yet counts as
  // a call. Both sides are reduced to on or off before comparing.
  if ((s.FmRdsRad != 0) != (a.FmRdsRad != 0)) {
    encoder_.scheduler().radio_text_on = s.FmRdsRad != 0;
    a.FmRdsRad = s.FmRdsRad != 0 ? 1 : 0;
    ++calls;
  }
  if (!same_text(s.FmRdsRT, a.FmRdsRT)) {
    copy_text(a.FmRdsRT, s.FmRdsRT);
    encoder_.set_rt_text(a.FmRdsRT);
    ++calls;
  }
  flag(s.FmRdsLat, a.FmRdsLat, &RdsEncoder::set_windows1252);
  flag(s.FmRdsTp, a.FmRdsTp, &RdsEncoder::set_tp);
  flag(s.FmRdsTa, a.FmRdsTa, &RdsEncoder::set_ta);
  flag(s.FmRdsMus, a.FmRdsMus, &RdsEncoder::set_music);
  flag(s.FmRdsArt, a.FmRdsArt, &RdsEncoder::set_artificial_head);
  flag(s.FmRdsCom, a.FmRdsCom, &RdsEncoder::set_compressed);
  if ((s.FmRdsClo != 0) != (a.FmRdsClo != 0)) {
    encoder_.scheduler().clock_time_on = s.FmRdsClo != 0;
    a.FmRdsClo = s.FmRdsClo != 0 ? 1 : 0;
    ++calls;
  }
  // Entries are compared by position, so swapping two different frequencies costs two calls.
  for (int i = 0; i < kRdsAfCount; ++i) {
    if (s.FmPreTm127[i] == a.FmPreTm127[i]) continue;
    encoder_.set_af(i, s.FmPreTm127[i]);
    a.FmPreTm127[i] = s.FmPreTm127[i];
    ++calls;
  }
  setter_calls_ += calls;
  return calls;
}

}  // namespace orvalis
