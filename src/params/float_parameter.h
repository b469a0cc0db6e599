// Float values shown as sliders, with the decibel and ratio readouts built on
// them. Settings text: "%.09f" of the stored value with trailing zeros and
// point removed. Text input is not limited to the slider range.
#pragma once

#include <array>

#include "params/parameter.h"

namespace orvalis {

// Slider and display set-up of a float entry.
struct FloatScale {
  float min = 0.0f;
  float slider_max = 1.0f;  // upper end of the slider, not a limit on the value
  float range = 1.0f;       // divisor of normalized_value()
  int decimals = 2;         // plain-text digits and slider grid; may be negative
  float exponent = 1.0f;    // slider curve, stored as its magnitude
  float multiplier = 1.0f;  // display factor (100 shows percent)
};

class FloatParameter : public Parameter {
 public:
  static constexpr ValueClass kValueClass = ValueClass::floating;
  ValueClass value_class() const final { return kValueClass; }
  FloatParameter(ScratchTexts& scratch, int number, const FloatScale& scale, float initial, const EntryNames& names,
                 const Texts& texts);

  void reset() override;
  const char* value_to_text(int j) override;
  void set_from_text(int j, std::string_view text) override;
  float normalized_value(int j) const override;
  void set_normalized_value(int j, float x) override;
  const char* value_text() override;
  const char* display_text(int i) override;

  virtual FloatParameter& set_value(float value);
  virtual void set_offset_value(float x) { set_value(x - offset_); }
  virtual float offset_value() const { return value_ + offset_; }  // the value as the engine uses it
  virtual void set_slider_max(float slider_max);
  virtual void set_default(float value) { default_ = value; }
  virtual float slider_position() const;
  virtual float slider_steps() const;
  virtual void set_slider_position(float x);
  void set_display_scale(float multiplier);

  float value() const { return value_; }
  float default_value() const { return default_; }
  const FloatScale& scale() const { return scale_; }
  bool has_negative_curve() const { return negative_curve_; }

 protected:
  double shown_value() const { return static_cast<double>(value_ + offset_) * scale_.multiplier; }
  float offset() const { return offset_; }

 private:
  FloatScale scale_;
  bool negative_curve_;
  float default_;
  float value_;
  float offset_ = 0.0f;
  std::array<char, 32> value_text_{};
};

// Shows the value in dB against `reference` (0: the value is a gain minus 1).
class DecibelParameter : public FloatParameter {
 public:
  DecibelParameter(ScratchTexts& scratch, int number, const FloatScale& scale, float initial, float reference,
                   const EntryNames& names, const Texts& texts);
  const char* display_text(int i) override;
  // 20 log10 of the shown gain, never below -99 dB.
  float decibels() const;

 private:
  float reference_;
};

// A time constant shown with its corner frequency 0.5 / value; the slider
// set-up is fixed.
class RatioParameter : public FloatParameter {
 public:
  RatioParameter(ScratchTexts& scratch, int number, float initial, const EntryNames& names, const Texts& texts);
  const char* display_text(int i) override;

  static constexpr FloatScale kScale{0.0001f, 0.03f, 1.0f, 4, 1.0f, 1.0f};
  static constexpr float kRatioNumerator = 0.5f;
};

}  // namespace orvalis
