// A switch. Settings text "1"/"0"; any non-zero leading integer reads as on.
#pragma once

#include "params/parameter.h"

namespace orvalis {

class BoolParameter : public Parameter {
 public:
  static constexpr ValueClass kValueClass = ValueClass::boolean;
  ValueClass value_class() const final { return kValueClass; }
  BoolParameter(ScratchTexts& scratch, int number, bool initial, const EntryNames& names, const Texts& texts);

  void reset() override;
  const char* value_to_text(int j) override;
  void set_from_text(int j, std::string_view text) override;
  float normalized_value(int j) const override;
  void set_normalized_value(int j, float x) override;
  const char* value_text() override;
  const char* display_text(int i) override;

  virtual BoolParameter& set_value(bool value);
  bool value() const { return value_; }
  bool default_value() const { return default_; }
  // How the update passes test a switch: operable and on.
  bool is_active() const { return is_enabled() && value_; }

 private:
  bool default_;
  bool value_;
};

}  // namespace orvalis
