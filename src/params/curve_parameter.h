// A multi-point curve mirroring one engine curve block. Point j is stored in
// settings files under "<name> <f> Hz", f = 10 * 2400^(j/N) rounded (in single
// precision, so neighbouring low points can share a name), as "%.7f" trimmed.
#pragma once

#include <array>
#include <cstdint>

#include "params/parameter.h"
#include "records/curve_block.h"

namespace orvalis {

class CurveParameter : public Parameter {
 public:
  static constexpr ValueClass kValueClass = ValueClass::curve;
  ValueClass value_class() const final { return kValueClass; }
  CurveParameter(ScratchTexts& scratch, int number, bool engine_flag, const CurveBlock& engine_block,
                 const EntryNames& names, const Texts& texts);

  void reset() override;
  int value_count() const override { return point_count_; }
  int display_value_count() const override { return point_count_; }
  const char* settings_name(int j) override;
  const char* value_to_text(int j) override;
  void set_from_text(int j, std::string_view text) override;
  float normalized_value(int j) const override;
  void set_normalized_value(int j, float x) override;

  virtual void set_points(const float* points);
  virtual std::int32_t curve_kind() const { return kind_; }
  const float* points() const { return curve_.points; }
  const CurveBlock& block() const { return curve_; }
  void set_scale(float scale);
  bool engine_flag() const { return engine_flag_; }

  // The frequency in a point's settings name.
  static int point_frequency(int j, int point_count);

 private:
  bool is_point(int j) const { return j >= 0 && j < point_count_; }
  void set_point(int j, float value);

  int point_count_;
  CurveBlock initial_;
  CurveBlock curve_;
  std::int32_t kind_;
  bool engine_flag_;
  std::uint8_t engine_byte_;
  FixedText point_name_{};
};

// Sets an engine block's scale; true (and the revision raised) when it changed.
bool set_curve_block_scale(CurveBlock& block, float scale);

}  // namespace orvalis
