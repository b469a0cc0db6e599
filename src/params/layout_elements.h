// Entries that lay out the interface or carry its texts and hold no settings
// value: headings (the page tree), panels, column breaks, gaps, references to
// other entries, scope markers around the settings, buttons, status fields and
// message-box texts. They are data for the web interface and the listings;
// nothing here draws.
#pragma once

#include <cstdint>
#include <string>

#include "params/parameter.h"

namespace orvalis {

class EmptyElement : public Parameter {
 public:
  explicit EmptyElement(ScratchTexts& scratch);
};

// Opens a group: 0 page, 1 section, 2 sub-section, 3 sub-sub-section.
class HeadingElement : public Parameter {
 public:
  HeadingElement(ScratchTexts& scratch, int number, int level, const Texts& texts);
  int level() const { return level_; }
  int group_first = -1;
  int group_last = -1;

 private:
  int level_;
};

// A titled box; shows its title followed by "|".
class PanelElement : public Parameter {
 public:
  PanelElement(ScratchTexts& scratch, int number, std::string_view title, bool collapsible, int column_count,
               int section_link);
  const char* display_text(int i) override;
  bool collapsible;
  int column_count;
  int section_link;  // number of a processing section heading, or -1
};

class ColumnBreakElement : public Parameter {
 public:
  ColumnBreakElement(ScratchTexts& scratch, bool line_break, bool column_start, int column_count);
  const char* display_text(int i) override;
  void set_column_count(int count) { column_count_ = count; }
  bool line_break() const { return line_break_; }
  bool column_start() const { return column_start_; }
  int column_count() const { return column_count_; }

 private:
  bool line_break_;
  bool column_start_;
  int column_count_;
};

// Marks where a range of settings begins or ends; its text is shown as is.
class ScopeMarkerElement : public Parameter {
 public:
  ScopeMarkerElement(ScratchTexts& scratch, int number, std::string_view text);
};

// Shows the entry numbered `shown_number` again at its place. The registry
// never maps a reference's number, so lookups find the shown entry.
class ReferenceElement : public Parameter {
 public:
  ReferenceElement(ScratchTexts& scratch, int shown_number, bool flag_a, bool flag_b, int width, int height,
                   int row_offset);
};

// Empty space of a layout block: 30 wide and 50 high until its block sizes it.
class GapElement : public Parameter {
 public:
  GapElement(ScratchTexts& scratch, int number, const Texts& texts);
};

// Holds the place of a display no edition draws.
class PlaceholderElement : public Parameter {
 public:
  PlaceholderElement(ScratchTexts& scratch, int number, float range, bool flag);
  const char* display_text(int i) override;
  float range;
  bool flag;
};

class ActionButtonElement : public Parameter {
 public:
  ActionButtonElement(ScratchTexts& scratch, int number, const Texts& texts);
};

// Status-bar field (range "%d-%d Hz", text "%s", number "%d", flag "NO"/"FM").
// Its display is its format unfilled: the editions that draw a status bar
// fill it. The values are kept for them as each kind starts them: range 0, 0
// and flag set; text flag set, 50 and -1; number and flag fields 0, 0.
class StatusElement : public Parameter {
 public:
  StatusElement(ScratchTexts& scratch, int number, TypeCode code, const Texts& texts);
  std::int32_t first = 0;
  std::int32_t second = 0;
  bool flag = false;
};

// A message box's texts and shape. Title and body are kept whole, byte for
// byte (Windows-1252 where they go beyond ASCII); body lines are separated by
// "\n", an empty line being two in a row.
struct MessageBoxTexts {
  std::string_view title;
  std::string_view body;
  bool is_notice = false;  // acknowledged only, not a YES/NO question
  bool offers_dont_show = true;
  bool dont_show_again = false;  // the bound don't-show switch at registration
  std::int32_t box_width = 350;
  std::int32_t box_height = 160;
  bool closes = false;  // the warning shown before the program closes
};

class MessageBoxElement : public Parameter {
 public:
  MessageBoxElement(ScratchTexts& scratch, int number, const MessageBoxTexts& texts);
  // Whether the user answered since the last call; clears it.
  bool take_answered();
  void answer(bool dont_show_again);
  // The check box as the engine holds it (copy from the engine); no answer.
  void set_dont_show_again(bool on) { dont_show_again_ = on; }
  std::string_view title() const { return title_; }
  std::string_view body() const { return body_; }
  bool dont_show_again() const { return dont_show_again_; }
  bool is_notice() const { return is_notice_; }
  bool dont_show_at_registration() const { return dont_show_copy_; }
  bool offers_dont_show() const { return offers_dont_show_; }
  bool closes() const { return closes_; }
  std::int32_t box_width = 350;
  std::int32_t box_height = 160;

 private:
  std::string title_;
  std::string body_;
  bool is_notice_;
  bool offers_dont_show_;
  bool dont_show_again_;
  bool dont_show_copy_;
  bool closes_;
  bool answered_ = false;
};

}  // namespace orvalis
