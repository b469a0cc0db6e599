#include "params/display_element.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "records/shared_field.h"
#include "params/number_text.h"

namespace orvalis {

DisplayElement::DisplayElement(ScratchTexts& scratch, int number, TypeCode code, const DisplaySetup& setup,
                               const EntryNames& names, const Texts& texts)
    : Parameter(scratch, number, names, texts), setup_(setup) {
  set_type(code, false);
  // Meters, the curve display and the spectrum hold nothing a settings file
  // could restore.
  switch (code) {
    case TypeCode::level_meter:
    case TypeCode::dual_meter:
    case TypeCode::curve_display:
      persisted = false;
      break;
    // The crossover graph and the phase-rotation curve come with their own
    // drawing heights.
    case TypeCode::graph:
      set_height(kGraphHeight);
      break;
    case TypeCode::phase_rotator_display:
      set_height(kPhaseRotatorDisplayHeight);
      break;
    default:
      break;
  }
  // The azimuth display needs the room of its circle whatever page holds it.
  if (code == TypeCode::azimuth_display) layout.height = 250;
}

bool DisplayElement::take_changed(int view, double seconds) {
  bool changed = false;
  if (feed_.leader != nullptr) {
    changed = feed_.leader->source_changed();
  } else {
    // Each byte is taken, also after one was found set: none may stay raised
    // for a later look to report a second time.
    for (std::uint8_t* flag : feed_.change_flags) {
      if (flag != nullptr && take_flag(*flag)) changed = true;
    }
  }
  source_changed_ = changed;
  if (feed_.band_flags != nullptr) {
    const int count = std::clamp(feed_.band_flag_count, 0, kMaxBandFlags);
    for (int i = 0; i < count; ++i) {
      if (band_flags_seen_[i] != feed_.band_flags[i]) {
        band_flags_seen_[i] = feed_.band_flags[i];
        changed = true;
      }
    }
  }
  if (changed) mark_value_changed();
  return Parameter::take_changed(view, seconds);
}

namespace {

constexpr int kHistoryLength = LevelHistory::kLength;

int wrap_history_index(long long i) {
  const long long m = i % kHistoryLength;
  return static_cast<int>(m < 0 ? m + kHistoryLength : m);
}

// Whether a shown value n moved far enough from the reported r to redraw:
// small steps are hidden unless they are a large share of the value itself or
// of its distance to full scale.
bool moved(float r, float n) {
  if (r == n) return false;
  constexpr float t = LevelMeterElement::kChangeTolerance;
  return r > n + t || r < n - t || r < 0.75f * n || (1.0f - r) < 0.75f * (1.0f - n);
}

}  // namespace

LevelMeterElement::LevelMeterElement(ScratchTexts& scratch, int number, TypeCode code, const DisplaySetup& setup,
                                     const EntryNames& names, const Texts& texts)
    : DisplayElement(scratch, number, code, setup, names, texts) {
  for (View& v : views_) {
    for (int side = 0; side < kSides; ++side) {
      v.shown[side].fill(-1.0f);
      v.reported[side].fill(-1.0f);
    }
  }
}

const char* LevelMeterElement::display_text(int i) {
  if (i != 0) return nullptr;
  std::snprintf(display_scratch(), kTextSize, "%s", "Not implemented");
  return display_scratch();
}

bool LevelMeterElement::take_configuration_change() {
  if (reported_code_ == setup().kind) return false;
  reported_code_ = setup().kind;
  return true;
}

bool LevelMeterElement::read_side(int view, int side, double seconds) {
  LevelHistory* history = feed_.history[side];
  if (history == nullptr) return false;
  Reading& shown = views_[view].shown[side];
  const bool maxima = setup().flag_b != 0;
  // The block thread goes on writing meanwhile: only entries behind the
  // position published here are read.
  const int write = history->published_write_position();
  const float interval = history->load_interval();
  if (interval < 0.0f) {
    // No history kept: the last entry written.
    const LevelHistory::Entry e = history->load_entry(write - 1);
    shown[1] = e.a;
    shown[2] = e.b;
    shown[3] = e.c;
  } else {
    // Entries due since the last look stay unread until their time has come,
    // so that the shown values trail by the view's own pace.
    double due = seconds / std::max(static_cast<double>(interval), 1e-10);
    if (!(due >= 0.0)) due = 0.0;
    const int n = static_cast<int>(std::min(due, static_cast<double>(LevelHistory::kReadableSpan - 1)));
    const int end = wrap_history_index(static_cast<long long>(write) - n - 1);
    int at = LevelHistory::first_readable(history->read_position, write, n + 1);
    LevelHistory::Entry r = history->load_entry(at);
    while (at != end) {
      at = wrap_history_index(at + 1);
      const LevelHistory::Entry e = history->load_entry(at);
      if (maxima) {
        r = {std::max(r.a, e.a), std::max(r.b, e.b), std::max(r.c, e.c)};
      } else {
        r = {std::min(r.a, e.a), std::min(r.b, e.b), std::min(r.c, e.c)};
      }
    }
    history->read_position = end;
    shown[1] = r.a;
    shown[2] = r.b;
    shown[3] = r.c;
  }
  shown[0] = history->load_current_value();
  // Whatever the engine wrote, a view never draws a value that is no number.
  for (float& v : shown) {
    if (!std::isfinite(v)) v = v > 0.0f ? 1.0f : -1.0f;
  }

  Reading& reported = views_[view].reported[side];
  bool changed = false;
  for (int k = 0; k < 4; ++k) changed = changed || moved(reported[k], shown[k]);
  if (changed) reported = shown;
  return changed;
}

bool LevelMeterElement::take_changed(int view, double seconds) {
  if (view < 0 || view >= kViewCount) return false;
  bool changed = read_side(view, 0, seconds);
  if (take_configuration_change()) {
    views_[view].reported[0] = views_[view].shown[0];
    changed = true;
  }
  return Parameter::take_changed(view, seconds) || changed;
}

DualMeterElement::DualMeterElement(ScratchTexts& scratch, int number, const DisplaySetup& setup,
                                   const EntryNames& names, const Texts& texts)
    : LevelMeterElement(scratch, number, TypeCode::dual_meter, setup, names, texts),
      display_factor_(setup.range == 0.0f ? 1.0f
                                          : static_cast<float>(0.4342944758723105 / std::fabs(setup.range))) {}

void DualMeterElement::configure(int mode, int /*unused*/) {
  if (overload_mode_ == mode && overload_count_ == kOverloadHold) return;
  overload_mode_ = mode;
  overload_count_ = kOverloadHold;
  mark_value_changed();
}

bool DualMeterElement::take_changed(int view, double seconds) {
  if (view < 0 || view >= kViewCount) return false;
  bool changed = false;
  for (int side = 0; side < kSides; ++side) changed = read_side(view, side, seconds) || changed;
  if (take_configuration_change()) {
    views_[view].reported = views_[view].shown;
    changed = true;
  }
  for (int side = 0; side < kSides; ++side) {
    const Reading& shown = views_[view].shown[side];
    int rise = 0;
    if (overload_mode_ == 1) {
      rise = shown[1] >= kFullScalePeak ? kIndicatorTop : 0;
    } else if (overload_mode_ == 2) {
      // How far past full scale, in 16-bit steps; NaN rises nothing.
      const float over = (std::max(shown[1], shown[2]) - 1.0f) * 32768.0f;
      if (over > 0.0f) rise = static_cast<int>(std::min(over, static_cast<float>(kIndicatorTop)));
    }
    indicator_[side] = std::max(indicator_[side], rise);
    // An indicator that is up, or was up at the last look, is drawn again.
    if (indicator_[side] > 0 || indicator_was_up_[side]) changed = true;
    indicator_was_up_[side] = indicator_[side] > 0;
  }
  return Parameter::take_changed(view, seconds) || changed;
}

RfSpectrumElement::RfSpectrumElement(ScratchTexts& scratch, int number, const DisplaySetup& setup,
                                     const EntryNames& names, const Texts& texts)
    : DisplayElement(scratch, number, TypeCode::rf_spectrum, setup, names, texts) {}

bool RfSpectrumElement::take_changed(int view, double seconds) {
  bool changed = false;
  if (feed_.update_count != nullptr) {
    const std::int32_t count = load_shared(*feed_.update_count);
    if (count != seen_count_) {
      seen_count_ = count;
      changed = true;
    }
  }
  return DisplayElement::take_changed(view, seconds) || changed;
}

void RfSpectrumElement::reset() {
  // The spectra are the block thread's: it clears them at its next measurement.
  if (feed_.clear_request != nullptr) raise_flag(*feed_.clear_request);
  // A count that no measurement left behind: the next look redraws.
  seen_count_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(seen_count_) - 2u);
}

WaveformDisplayElement::WaveformDisplayElement(ScratchTexts& scratch, int number, bool linked,
                                               const DisplaySetup& setup, float interval,
                                               WaveformDisplayElement* master, const EntryNames& names,
                                               const Texts& texts)
    : DisplayElement(scratch, number, linked ? TypeCode::linked_waveform_display : TypeCode::waveform_display,
                     setup, names, texts),
      interval_(interval),
      master_(master) {
  // Nothing has been reported yet: the first look of every view redraws.
  reported_interval_.fill(std::numeric_limits<float>::quiet_NaN());
}

WaveformDisplayElement* WaveformDisplayElement::last_master() {
  WaveformDisplayElement* display = this;
  // Bounded walk: a chain that loops back cannot hang the caller.
  for (int hops = 0; display->master_ != nullptr && hops < 64; ++hops) display = display->master_;
  return display;
}

float WaveformDisplayElement::interval() const {
  return const_cast<WaveformDisplayElement*>(this)->last_master()->interval_;
}

void WaveformDisplayElement::store_interval(float x) {
  store_if_changed(interval_, std::clamp(x, kMinInterval, kMaxInterval));
}

void WaveformDisplayElement::reset() {
  WaveformDisplayElement* display = last_master();
  const float halved = display->interval_ * 0.5f;
  if (halved >= kMinInterval && halved < kMaxInterval) display->store_interval(halved);
  mark_value_changed();
}

namespace {

// The longest wait between two redraws of a running waveform, in seconds.
constexpr float kLongestRedrawWait = 0.03333f;

// Entries per second of the ring; 0 when unknown, never NaN or infinite.
float ring_rate_of(const DisplayFeed& feed) {
  if (feed.ring_rate == nullptr) return 0.0f;
  const float rate = load_shared(*feed.ring_rate);
  return std::isfinite(rate) ? std::max(rate, 0.0f) : 0.0f;
}

}  // namespace

bool WaveformDisplayElement::take_changed(int view, double seconds) {
  const bool flagged = Parameter::take_changed(view, seconds);
  if (view < 0 || view >= kViewCount) return flagged;
  const DisplayFeed& source = last_master()->feed_;
  const float shown = interval();
  bool due = false;
  if (source.ring_write_index != nullptr && source.ring_length > 0) {
    const auto step = static_cast<long long>(std::min(std::fabs(shown), kLongestRedrawWait) * ring_rate_of(source));
    const std::int32_t* const rings[2] = {source.ring_write_index, source.second_ring_write_index};
    std::array<std::int32_t, 2> positions{};
    for (int r = 0; r < 2; ++r) {
      if (rings[r] == nullptr) continue;
      positions[r] = load_shared(*rings[r]) % source.ring_length;
      long long advanced = (static_cast<long long>(positions[r]) - redraw_position_[view][r]) % source.ring_length;
      if (advanced < 0) advanced += source.ring_length;
      if (advanced > step) due = true;
    }
    if (due) redraw_position_[view] = positions;
  }
  if (!(reported_interval_[view] == shown)) {
    reported_interval_[view] = shown;
    due = true;
  }
  return flagged || due;
}

bool WaveformDisplayElement::wants_fast_redraw() {
  const bool active = feed_.ring_write_index != nullptr;
  if (type_code() == TypeCode::linked_waveform_display) return active;
  WaveformDisplayElement* display = last_master();
  if (display != this) return display->wants_fast_redraw();
  if (!active) return false;
  const float rate = ring_rate_of(feed_);
  const float shown = interval_;
  const auto span = std::trunc(shown >= 0.0f ? shown * rate : -shown);
  return span / std::max(rate, 1.0f) <= 0.1f && shown <= 0.06f;
}

const char* WaveformDisplayElement::value_to_text(int /*j*/) {
  if (!persisted) return nullptr;
  std::snprintf(value_scratch(), kTextSize, "%f", static_cast<double>(interval_));
  return value_scratch();
}

void WaveformDisplayElement::set_from_text(int /*j*/, std::string_view text) {
  if (text.empty()) return;
  if (const auto parsed = parse_finite_float(text)) store_interval(*parsed);
}

float WaveformDisplayElement::normalized_value(int /*j*/) const { return interval_ / 1024.0f; }

void WaveformDisplayElement::set_normalized_value(int /*j*/, float x) { store_interval(1024.0f * x); }

}  // namespace orvalis
