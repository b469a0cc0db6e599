// Registration: one entry per visited row, added with the running index, then
// the row's post-add steps.
#include <algorithm>
#include <cmath>
#include <memory>

#include "params/bool_parameter.h"
#include "params/curve_parameter.h"
#include "params/display_element.h"
#include "params/float_parameter.h"
#include "params/int_parameter.h"
#include "params/layout_elements.h"
#include "params/number_text.h"
#include "params/parameter_registry.h"
#include "params/row_rules.h"
#include "params/text_parameter.h"

namespace orvalis {

namespace {

// The older flat-response measure: 2480 = 0.76 * sqrt(1866).
constexpr float kFlatResponseRatio = 1.0f / 0.76f;
// Lower bound for any nonzero source. An exact zero returns before the clamp and stays 0, so a
// result of 0 is told apart from a very small amount.
constexpr float kFlatResponseFloor = 0.01f;

// Turns a stored engine value into an entry's initial value. The legacy case squares the source
// and divides by 0.76 squared: 0.5 gives 0.25 / 0.5776, about 0.433, while 0.76 and above end at 1
// and a nonzero source below about 0.076 ends at 0.01. The sign is lost in the square.
double derive_initial(InitialDerivation derivation, double source) {
  switch (derivation) {
    case InitialDerivation::legacy_flat_response: {
      const float v = static_cast<float>(source);
      if (v == 0.0f) return 0.0;
      // Single precision, in this order, as the amount is kept.
      const float x = v * v * kFlatResponseRatio * kFlatResponseRatio;
      return std::clamp(x, kFlatResponseFloor, 1.0f);
    }
    case InitialDerivation::none:
      break;
  }
  return source;
}

struct RowTextsResolved {
  EntryNames names;
  Texts texts;
};

// Builds the one entry that a visited row describes. It keeps only references, to the visit and
// its row among others, so it must not outlive the visit; register_rows uses it as a temporary for
// that reason.
class EntryBuilder {
 public:
  EntryBuilder(ParameterRegistry& registry, const EngineSettings& settings, const RowVisit& visit)
      : registry_(registry), settings_(settings), visit_(visit), row_(visit.row) {}

  // Resolves the row's texts first, then picks the entry class by kind. The entry is returned
  // unregistered: adding it and running its post steps is left to register_rows, so nothing here
  // may rely on finding the entry by its number.
  std::unique_ptr<Parameter> build() {
    ScratchTexts& scratch = registry_.scratch_texts();
    const int number = visit_.number();
    // Each printed text is copied by the entry's constructor before the ring
    // comes round: a row prints at most six texts.
    // An entry without a settings name (layout and display elements) has no
    // section either.
    const std::string_view section =
        row_.name.text.empty() && !row_.keeps_section ? std::string_view{} : visit_.section;
    // The printed texts are views into the registry's ring, so they are good only until later
    // prints overwrite them. Key and name use up to two of the six prints, which leaves four for
    // the variants below.
    const EntryNames names{text(row_.key), section, text(row_.name)};
    Texts texts;
    texts.count = row_.texts.count;
    for (int i = 0; i < row_.texts.count; ++i) texts.variants[i] = text(row_.texts.variants[i]);
    if (row_.kind == TypeCode::heading || row_.kind == TypeCode::panel || row_.kind == TypeCode::scope_marker ||
        row_.kind == TypeCode::action_button) {
      // Layout elements have no key, section or settings name.
      return build_layout(scratch, number, texts);
    }
    switch (row_.kind) {
      case TypeCode::boolean: {
        // A switch held in an engine float is on when the float is nonzero; a
        // NaN counts as zero.
        const double initial = initial_number();
        // A NaN compares unequal to 0.0, so the first test alone would switch the entry on; the
        // isnan test is what keeps it off.
        return std::make_unique<BoolParameter>(scratch, number, initial != 0.0 && !std::isnan(initial), names,
                                               texts);
      }
      case TypeCode::integer:
        return std::make_unique<IntParameter>(scratch, number, row_.int_range, initial_int(), names, texts);
      case TypeCode::hex_integer:
        return std::make_unique<HexIntParameter>(scratch, number, row_.int_range, initial_int(), row_.digits, names,
                                                 texts);
      case TypeCode::decimal_integer:
        return std::make_unique<DecimalIntParameter>(scratch, number, row_.int_range, initial_int(), row_.digits,
                                                     names, texts);
      case TypeCode::floating:
        return std::make_unique<FloatParameter>(scratch, number, row_.float_scale, initial_float(), names, texts);
      case TypeCode::decibel:
        return std::make_unique<DecibelParameter>(scratch, number, row_.float_scale, initial_float(),
                                                  row_.reference, names, texts);
      case TypeCode::ratio:
        return std::make_unique<RatioParameter>(scratch, number, initial_float(), names, texts);
      case TypeCode::choice:
        // The choice builder stores its range as the third member of int_range, and this is where
        // it is read back.
        return std::make_unique<ChoiceParameter>(scratch, number, items(), row_.custom_allowed,
                                                 row_.int_range.range, initial_int(), names, texts);
      case TypeCode::text:
        return std::make_unique<TextParameter>(scratch, number, row_.capacity, initial_text(), names, texts);
      case TypeCode::curve: {
        // Without a curve in the engine the entry starts from a default CurveBlock. The row's own
        // number and text are not consulted for curves.
        const CurveBlock* block = read_engine_curve(row_.initial.binding, settings_, visit_.band);
        return std::make_unique<CurveParameter>(scratch, number, row_.flag, block ? *block : CurveBlock{}, names,
                                                texts);
      }
      case TypeCode::waveform_display:
      case TypeCode::linked_waveform_display: {
        // The master is looked up while this entry is being built, so its row must come earlier in
        // registration. If the number leads to an entry of another class, the cast gives null and
        // the display gets no master.
        auto* master = dynamic_cast<WaveformDisplayElement*>(registry_.find_parameter(row_.master_number));
        return std::make_unique<WaveformDisplayElement>(scratch, number,
                                                        row_.kind == TypeCode::linked_waveform_display,
                                                        row_.display, row_.interval, master, names, texts);
      }
      case TypeCode::column_break:
        return std::make_unique<ColumnBreakElement>(scratch, row_.line_break, row_.column_start, row_.columns);
      case TypeCode::reference:
        return std::make_unique<ReferenceElement>(scratch, number, row_.geometry.flag_a != 0,
                                                  row_.geometry.flag_b != 0, row_.geometry.width,
                                                  row_.geometry.height, row_.geometry.row_offset);
      case TypeCode::empty:
        return std::make_unique<EmptyElement>(scratch);
      case TypeCode::menu_button:
        return std::make_unique<MenuButtonParameter>(scratch, number, row_.items, names, texts);
      case TypeCode::preset_button:
        return std::make_unique<PresetButtonParameter>(scratch, number, row_.items, names, texts);
      case TypeCode::placeholder:
        return std::make_unique<PlaceholderElement>(scratch, number, row_.display.range, row_.flag);
      case TypeCode::gap:
        return std::make_unique<GapElement>(scratch, number, texts);
      case TypeCode::status_range:
      case TypeCode::status_text:
      case TypeCode::status_number:
      case TypeCode::status_flag:
        return std::make_unique<StatusElement>(scratch, number, row_.kind, texts);
      case TypeCode::message_box: {
        // Works on a copy, because the row points at a shared constant box while the don't-show
        // state comes from the initial value read now.
        MessageBoxTexts box = row_.message_box != nullptr ? *row_.message_box : MessageBoxTexts{};
        box.dont_show_again = initial_number() != 0.0;
        return std::make_unique<MessageBoxElement>(scratch, number, box);
      }
      default: {
        DisplaySetup setup = row_.display;
        // Band displays share one row, so the index is moved on the copy: a source index of 3 in
        // band 2 becomes 5, and the row stays as it was for the next band.
        if (setup.per_band) setup.source_index += visit_.band;
        switch (row_.kind) {
          case TypeCode::level_meter:
            return std::make_unique<LevelMeterElement>(scratch, number, row_.kind, setup, names, texts);
          case TypeCode::dual_meter:
            return std::make_unique<DualMeterElement>(scratch, number, setup, names, texts);
          case TypeCode::rf_spectrum:
            return std::make_unique<RfSpectrumElement>(scratch, number, setup, names, texts);
          default:
            // Every display kind without a class of its own ends here, and so would a new TypeCode
            // that was given no case above.
            return std::make_unique<DisplayElement>(scratch, number, row_.kind, setup, names, texts);
        }
      }
    }
  }

 private:
  std::unique_ptr<Parameter> build_layout(ScratchTexts& scratch, int number, const Texts& texts) {
    switch (row_.kind) {
      case TypeCode::heading:
        return std::make_unique<HeadingElement>(scratch, number, row_.level, texts);
      case TypeCode::panel:
        return std::make_unique<PanelElement>(scratch, number, texts.variants[0], row_.flag, row_.columns,
                                              row_.section_link);
      case TypeCode::scope_marker:
        return std::make_unique<ScopeMarkerElement>(scratch, number, texts.variants[0]);
      // Only an action button can reach this, since build() sends just four kinds here and the
      // other three have cases.
      default:
        return std::make_unique<ActionButtonElement>(scratch, number, texts);
    }
  }

  std::span<const ChoiceItem> items() const {
    return row_.item_source == ItemSource::languages ? registry_.languages() : row_.items;
  }

  // The first matching form wins: band label, fixed number, fill text, then the plain text. A
  // banded text with label 3 and offset -1 prints 2. The pattern is passed as a bare pointer
  // without its length, so it must be null-terminated.
  std::string_view text(const RowText& row_text) {
    if (row_text.banded) return registry_.format_with_int(row_text.text.data(), visit_.label + row_text.label_offset);
    if (row_text.numbered) return registry_.format_with_int(row_text.text.data(), row_text.fill_number);
    if (row_text.fill_text != nullptr) return registry_.format_with_text(row_text.text.data(), row_text.fill_text);
    return row_text.text;
  }

  // Finds the starting value in a fixed order: a derivation, then a registry value, then the bound
  // engine value, and last the row's literal. When a derivation's source can't be read, the
  // literal is used as it stands, without the derivation applied.
  double initial_number() const {
    if (row_.initial.derivation != InitialDerivation::none) {
      const auto source = read_engine_number(row_.initial.derived_source, settings_, visit_.band);
      return source ? derive_initial(row_.initial.derivation, *source) : row_.initial.number;
    }
    const EngineBinding& binding = row_.initial.binding;
    if (binding.type == BoundType::registry_int) return registry_.registry_value(binding.registry);
    if (const auto value = read_engine_number(binding, settings_, visit_.band)) return *value;
    return row_.initial.number;
  }
  // Casting a double that doesn't fit the integer type is undefined, so the conversion goes
  // through saturating_trunc.
  std::int32_t initial_int() const { return saturating_trunc(initial_number()); }
  float initial_float() const { return static_cast<float>(initial_number()); }
  std::string_view initial_text() const {
    if (row_.initial.binding.type == BoundType::text) {
      return read_engine_text(row_.initial.binding, settings_, visit_.band);
    }
    return row_.initial.text;
  }

  ParameterRegistry& registry_;
  const EngineSettings& settings_;
  const RowVisit& visit_;
  const EntryRow& row_;
};

}  // namespace

// Walks the rows and registers one entry per visit. The index belongs to the caller and carries on
// from one call to the next, so tables must be registered in their intended order.
void ParameterRegistry::register_rows(std::span<const EntryRow> rows, const EngineSettings& settings, int& index) {
  walk_rows(rows, conditions_, [&](const RowVisit& visit) {
    if (visit.row.row == RowKind::settings_end) {
      // The marker makes no entry and leaves the index alone; it records how many entries the
      // registry holds at this point in the walk.
      set_settings_count(size());
      return;
    }
    std::unique_ptr<Parameter> entry = EntryBuilder(*this, settings, visit).build();
    // Taken before the move, because the unique_ptr is null after add() while the post steps still
    // need the object.
    Parameter& added = *entry;
    add(visit.number(), std::move(entry), index);
    ++index;
    // Must follow add(): several rules find the entry through the registry by its number and would
    // otherwise skip it. Rules that read another entry, such as the pre-emphasis time, see only
    // what has been registered so far.
    apply_post_steps(*this, added, visit.row, visit.number(), visit.band);
  });
}

// Runs the row's steps again on an entry that already exists, without rebuilding it. The entry
// must be the one registered under the visit's number, since some steps change the object passed
// in and others look it up by that number.
void ParameterRegistry::repeat_post_steps(Parameter& entry, const RowVisit& visit) {
  apply_post_steps(*this, entry, visit.row, visit.number(), visit.band);
}

}  // namespace orvalis
