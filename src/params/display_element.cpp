#include "params/display_element.h"

#include <algorithm>
#include <cstdio>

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

void DisplayElement::configure_overload(int mode) {
  // The indicators hold for a fixed 16 readings; only the mode varies.
  constexpr int kOverloadCount = 16;
  if (overload_mode_ == mode && overload_count_ == kOverloadCount) return;
  overload_mode_ = mode;
  overload_count_ = kOverloadCount;
  mark_value_changed();
}

WaveformDisplayElement::WaveformDisplayElement(ScratchTexts& scratch, int number, bool linked,
                                               const DisplaySetup& setup, float interval,
                                               WaveformDisplayElement* master, const EntryNames& names,
                                               const Texts& texts)
    : DisplayElement(scratch, number, linked ? TypeCode::linked_waveform_display : TypeCode::waveform_display,
                     setup, names, texts),
      interval_(interval),
      master_(master) {}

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
