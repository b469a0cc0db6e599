/*
 * Builds the entries that structure the interface, such as headings, panels, gaps and message
 * boxes. Each constructor hands its number and texts to Parameter and then sets its type code,
 * some also adjusting layout fields. Where the inherited display does not fit, display_text() is
 * overridden. Message boxes also carry a small exchange: answer() records a reply and
 * take_answered() collects it once.
 */
#include "params/layout_elements.h"

#include <cstdio>

#include "params/text_format.h"

namespace orvalis {

namespace {


}  // namespace

EmptyElement::EmptyElement(ScratchTexts& scratch) : Parameter(scratch, -1, {}, Texts{""}) {
  set_type(TypeCode::empty, false);
}

HeadingElement::HeadingElement(ScratchTexts& scratch, int number, int level, const Texts& texts)
    : Parameter(scratch, number, {}, texts), level_(level) {
  set_type(TypeCode::heading, false);
}

PanelElement::PanelElement(ScratchTexts& scratch, int number, std::string_view title, bool collapsible_box,
                           int columns, int link)
    : Parameter(scratch, number, {}, Texts{title}),
      collapsible(collapsible_box),
      column_count(columns),
      section_link(link) {
  set_type(TypeCode::panel, false);
  persisted = false;
}

const char* PanelElement::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  // The title is passed as an argument, not as the format, so a percent sign in it is printed
  // literally. "Output" is shown as "Output|".
  std::snprintf(display_scratch(), kTextSize, "%s|", shown_variant(i));
  return display_scratch();
}

ColumnBreakElement::ColumnBreakElement(ScratchTexts& scratch, bool line_break, bool column_start, int column_count)
    : Parameter(scratch, -1, {}, Texts{}),
      line_break_(line_break),
      column_start_(column_start),
      column_count_(column_count) {
  set_type(TypeCode::column_break, false);
  persisted = false;
}

const char* ColumnBreakElement::display_text(int i) {
  if (!is_shown_variant(i)) return nullptr;
  // An empty string, not nullptr: the variant is shown but has no text, whereas nullptr means
  // there is no such variant.
  display_scratch()[0] = '\0';
  return display_scratch();
}

ScopeMarkerElement::ScopeMarkerElement(ScratchTexts& scratch, int number, std::string_view text)
    : Parameter(scratch, number, {}, Texts{text}) {
  set_type(TypeCode::scope_marker, false);
  persisted = false;
}

ReferenceElement::ReferenceElement(ScratchTexts& scratch, int shown_number, bool flag_a, bool flag_b, int width,
                                   int height, int row_offset)
    : Parameter(scratch, shown_number, {}, Texts{""}) {
  set_type(TypeCode::reference, false);
  layout.flag_a = flag_a ? 1 : 0;
  layout.flag_b = flag_b ? 1 : 0;
  layout.width = width;
  layout.height = height;
  layout.row_offset = row_offset;
}

GapElement::GapElement(ScratchTexts& scratch, int number, const Texts& texts) : Parameter(scratch, number, {}, texts) {
  set_type(TypeCode::gap, false);
  layout.width = 30;
  layout.height = 50;
}

PlaceholderElement::PlaceholderElement(ScratchTexts& scratch, int number, float display_range, bool display_flag)
    : Parameter(scratch, number, {}, Texts{""}), range(display_range), flag(display_flag) {
  set_type(TypeCode::placeholder, false);
  persisted = false;
  layout.width = 0;
  layout.column_offset = 7;
}

// Returns a literal without consulting the variants or writing to the scratch buffer; the
// constructor registers only an empty text.
const char* PlaceholderElement::display_text(int i) { return i == 0 ? "Not implemented" : nullptr; }

ActionButtonElement::ActionButtonElement(ScratchTexts& scratch, int number, const Texts& texts)
    : Parameter(scratch, number, {}, texts) {
  set_type(TypeCode::action_button, false);
}

StatusElement::StatusElement(ScratchTexts& scratch, int number, TypeCode code, const Texts& texts)
    : Parameter(scratch, number, {}, texts) {
  set_type(code, false);
  // Only the flag needs setting for a range, as both numbers already start at 0 in the class;
  // codes not tested here keep all the member defaults.
  if (code == TypeCode::status_range) flag = true;
  if (code == TypeCode::status_text) {
    flag = true;
    first = 50;
    second = -1;
  }
}

MessageBoxElement::MessageBoxElement(ScratchTexts& scratch, int number, const MessageBoxTexts& texts)
    : Parameter(scratch, number, {}, Texts{}),
      title_(texts.title),
      body_(texts.body),
      is_notice_(texts.is_notice),
      offers_dont_show_(texts.offers_dont_show),
      dont_show_again_(texts.dont_show_again),
      dont_show_copy_(texts.dont_show_again),
      closes_(texts.closes) {
  set_type(TypeCode::message_box, false);
  box_width = texts.box_width;
  box_height = texts.box_height;
  // The box's own size is in box_width and box_height; its layout width is zero and it starts
  // hidden.
  layout.width = 0;
  set_visible(false);
}

bool MessageBoxElement::take_answered() {
  // Reading clears the flag, so a reply is reported to one caller only, and two replies between
  // calls count as one.
  const bool answered = answered_;
  answered_ = false;
  return answered;
}

void MessageBoxElement::answer(bool dont_show_again) {
  // A box that does not offer the choice ignores the argument and keeps its switch, but still
  // counts as answered.
  if (offers_dont_show_) dont_show_again_ = dont_show_again;
  answered_ = true;
}

}  // namespace orvalis
