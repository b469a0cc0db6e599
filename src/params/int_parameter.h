// Integer values: plain, hexadecimal readout, decimal-digit entry. Text input
// is clamped to [min, max] (max wins when min > max).
#pragma once

#include <array>
#include <cstdint>

#include "params/parameter.h"

namespace orvalis {

struct IntRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t range = 1;  // divisor of normalized_value()
};

class IntParameter : public Parameter {
 public:
  static constexpr ValueClass kValueClass = ValueClass::integer;
  ValueClass value_class() const final { return kValueClass; }
  IntParameter(ScratchTexts& scratch, int number, const IntRange& limits, std::int32_t initial,
               const EntryNames& names, const Texts& texts);

  void reset() override;
  const char* value_to_text(int j) override;
  void set_from_text(int j, std::string_view text) override;
  float normalized_value(int j) const override;
  void set_normalized_value(int j, float x) override;
  const char* value_text() override;
  const char* display_text(int i) override;

  virtual IntParameter& set_value(std::int32_t value);
  virtual float slider_position() const;
  virtual float slider_steps() const;
  virtual void set_slider_position(float x);

  std::int32_t value() const { return value_; }
  std::int32_t default_value() const { return default_; }
  const IntRange& limits() const { return limits_; }
  std::int32_t clamp(std::int32_t v) const;

 protected:
  std::array<char, 32> value_text_{};

 private:
  IntRange limits_;
  std::int32_t default_;
  std::int32_t value_;
};

// Shown and entered in hexadecimal digits in the web interface; `digits` is the
// number of digits its widget offers. Settings files still hold decimal text.
class HexIntParameter : public IntParameter {
 public:
  HexIntParameter(ScratchTexts& scratch, int number, const IntRange& limits, std::int32_t initial, int digits,
                  const EntryNames& names, const Texts& texts);
  const char* value_text() override;
  int digits() const { return digits_; }

 private:
  int digits_;
};

// Entered digit by digit in the web interface.
class DecimalIntParameter : public IntParameter {
 public:
  DecimalIntParameter(ScratchTexts& scratch, int number, const IntRange& limits, std::int32_t initial, int digits,
                      const EntryNames& names, const Texts& texts);
  int digits() const { return digits_; }

 private:
  int digits_;
};

}  // namespace orvalis
