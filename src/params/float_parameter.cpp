/*
 * Keeps one stored float per entry and converts it to and from settings text, a normalized value,
 * a slider position and display text. Text, normalized and slider input all end in set_value(),
 * which stores without clamping, so a value may lie outside the slider's span. Readouts for people
 * add the offset and the display multiplier, while settings text uses the bare value. The decibel
 * and ratio classes reuse this storage and change only the type code and display_text().
 */
#include "params/float_parameter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "params/number_text.h"
#include "params/text_format.h"

namespace orvalis {

namespace {

constexpr int kSettingsDigits = 9;

// The slider's low end is stretched for steep curves so that small values get
// room: below each threshold t a position p becomes t (p / t)^2.
double warp(double r, float exponent) {
  if (exponent <= 5.0f) return r;
  // Each step leaves its threshold fixed and keeps smaller values below it, so the curve has no
  // jumps. With exponent 10, r = 0.5 becomes (0.5 / 0.75)^2 * 0.75 = 0.333, which is above 0.25
  // and stays there.
  if (r < 0.75) r = (r / 0.75) * (r / 0.75) * 0.75;
  if (exponent > 15.0f && r < 0.5) r = (r / 0.5) * (r / 0.5) * 0.5;
  if (r < 0.25) r = (r / 0.25) * (r / 0.25) * 0.25;
  if (exponent > 15.0f && r < 0.125) r = (r / 0.125) * (r / 0.125) * 0.125;
  return r;
}

// Inverse of warp(): the square roots must run in the opposite order, smallest threshold first.
// With exponent 10, 0.333 goes back to sqrt(0.333 / 0.75) * 0.75 = 0.5.
double unwarp(double x, float exponent) {
  if (exponent <= 5.0f) return x;
  if (exponent > 15.0f && x < 0.125) x = std::sqrt(x / 0.125) * 0.125;
  if (x < 0.25) x = std::sqrt(x / 0.25) * 0.25;
  if (exponent > 15.0f && x < 0.5) x = std::sqrt(x / 0.5) * 0.5;
  if (x < 0.75) x = std::sqrt(x / 0.75) * 0.75;
  return x;
}

}  // namespace

FloatParameter::FloatParameter(ScratchTexts& scratch, int number, const FloatScale& scale, float initial,
                               const EntryNames& names, const Texts& texts)
    : Parameter(scratch, number, names, texts),
      scale_(scale),
      negative_curve_(scale.exponent < 0.0f),
      default_(initial),
      value_(initial) {
  // The sign survives only in negative_curve_, so the power functions below work with a magnitude:
  // -3 is kept as 3 with the flag set.
  scale_.exponent = std::fabs(scale.exponent);
  set_type(TypeCode::floating, true);
}

void FloatParameter::reset() {
  if (resettable) set_value(default_);
}

FloatParameter& FloatParameter::set_value(float value) {
  store_if_changed(value_, value);
  return *this;
}

void FloatParameter::set_slider_max(float slider_max) {
  store_if_changed(scale_.slider_max, slider_max);
}

void FloatParameter::set_display_scale(float multiplier) {
  store_if_changed(scale_.multiplier, multiplier);
}

const char* FloatParameter::value_to_text(int /*j*/) {
  // Written without offset or multiplier because set_from_text() puts the parsed number straight
  // into value_. With multiplier 100, a stored 0.25 is shown as 25 but saved as 0.25.
  write_trimmed(value_scratch(), kTextSize, value_, kSettingsDigits);
  return value_scratch();
}

void FloatParameter::set_from_text(int /*j*/, std::string_view text) {
  if (text.empty()) return;
  // Text that yields no finite float leaves the current value alone.
  if (const auto parsed = parse_finite_float(text)) set_value(*parsed);
}

float FloatParameter::normalized_value(int /*j*/) const {
  // A negative minimum moves zero to the middle: with range 20, the value -5 gives -0.25 + 0.5 =
  // 0.25, and set_normalized_value() turns 0.25 back into -5.
  return value_ / scale_.range + (scale_.min < 0.0f ? 0.5f : 0.0f);
}

void FloatParameter::set_normalized_value(int /*j*/, float x) {
  set_value((scale_.min < 0.0f ? x - 0.5f : x) * scale_.range);
}

const char* FloatParameter::value_text() {
  // Decimals outside 0..9 would build an invalid format; they are clamped.
  const int digits = std::clamp(scale_.decimals, 0, 9);
  char format[] = "%.0f";
  format[2] = static_cast<char>('0' + digits);
  format_double(value_text_.data(), value_text_.size(), format, shown_value());
  return value_text_.data();
}

const char* FloatParameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  // The variant text is itself the format string, so it must take exactly the one double passed
  // here.
  format_double(display_scratch(), kTextSize, shown_variant(i), shown_value());
  return display_scratch();
}

float FloatParameter::slider_steps() const {
  const double steps = std::pow(10.0, scale_.decimals) *
                           (static_cast<double>(scale_.slider_max) - scale_.min) * scale_.multiplier +
                       0.5;
  // Truncated as a 64-bit integer; beyond that range the steps stay as computed.
  if (std::fabs(steps) < 9.2e18) return static_cast<float>(static_cast<std::int64_t>(steps));
  return static_cast<float>(steps);
}

float FloatParameter::slider_position() const {
  const double r = std::pow((static_cast<double>(value_) - scale_.min) /
                                (static_cast<double>(scale_.slider_max) - scale_.min),
                            1.0 / scale_.exponent);
  return static_cast<float>(warp(r, scale_.exponent));
}

void FloatParameter::set_slider_position(float x) {
  const float position = static_cast<float>(unwarp(x, scale_.exponent));
  float v = std::pow(position, scale_.exponent) * (scale_.slider_max - scale_.min) + scale_.min;
  // Only a linear slider snaps to a grid, counted in shown units. With decimals -1 and multiplier
  // 1 the grid is 0.1, so 47 becomes trunc(4.7 + 0.5) / 0.1 = 50.
  if (scale_.exponent == 1.0f) {
    const double grid = std::pow(10.0, scale_.decimals) * scale_.multiplier;
    v = static_cast<float>(std::trunc(v * grid + 0.5) / grid);
  }
  set_value(v);
}

DecibelParameter::DecibelParameter(ScratchTexts& scratch, int number, const FloatScale& scale, float initial,
                                   float reference, const EntryNames& names, const Texts& texts)
    : FloatParameter(scratch, number, scale, initial, names, texts), reference_(reference) {
  // The base constructor has already set the floating type, so this call has to come after it.
  set_type(TypeCode::decibel, true);
}

float DecibelParameter::decibels() const {
  float x = value() + offset();
  // With reference 2, a value of 1 is a gain of 0.5, about -6 dB; with reference 0, a value of 0
  // is a gain of 1, 0 dB.
  x = reference_ > 0.0f ? x / reference_ : x + 1.0f;
  // Written as a negation so that NaN, like zero and negative gains, returns before the logarithm.
  if (!(x > 0.0f)) return -99.0f;
  return std::max(static_cast<float>(20.0 * std::log10(static_cast<double>(x))), -99.0f);
}

const char* DecibelParameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  format_two_doubles(display_scratch(), kTextSize, shown_variant(i), decibels(), shown_value());
  return display_scratch();
}

RatioParameter::RatioParameter(ScratchTexts& scratch, int number, float initial, const EntryNames& names,
                               const Texts& texts)
    : FloatParameter(scratch, number, kScale, initial, names, texts) {
  set_type(TypeCode::ratio, true);
}

const char* RatioParameter::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  const float v = offset_value();
  format_two_doubles(display_scratch(), kTextSize, shown_variant(i), shown_value(),
                     kRatioNumerator / std::max(v, 0.000001f));
  return display_scratch();
}

}  // namespace orvalis
