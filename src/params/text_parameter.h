// A free text (recent files, file names, RDS texts) of at most `capacity`
// characters. Empty text is a value like any other: it clears the text.
#pragma once

#include <string>

#include "params/parameter.h"

namespace orvalis {

class TextParameter : public Parameter {
 public:
  static constexpr ValueClass kValueClass = ValueClass::text;
  ValueClass value_class() const final { return kValueClass; }
  TextParameter(ScratchTexts& scratch, int number, int capacity, std::string_view initial, const EntryNames& names,
                const Texts& texts);

  void reset() override;
  const char* value_to_text(int j) override;
  void set_from_text(int j, std::string_view text) override;
  float normalized_value(int) const override { return -1.0f; }
  const char* value_text() override;
  const char* display_text(int i) override;

  virtual void set_text(std::string_view text);
  std::string_view text() const { return text_; }
  int capacity() const { return capacity_; }

 private:
  int capacity_;
  std::string default_text_;
  std::string text_;
};

}  // namespace orvalis
