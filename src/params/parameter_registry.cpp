/*
 * Builds the entry list from four groups of rows and finds entries by number. The public
 * constructor first makes the language table through the private one, then runs the groups in
 * order with one running index, which has to match each entry's position in the list. Lookups use
 * a slot vector for numbers from zero up and a map for negative ones. Loading a language goes over
 * the finished entries and can be repeated later.
 */
#include "params/parameter_registry.h"

#include "params/definition_tables.h"
#include "params/language_file.h"
#include "params/text_format.h"

namespace orvalis {

namespace {

constexpr const char* kBuiltInLanguage = "Standard (English)";
// Room for every registration, so that the entry list never reallocates while
// it is built.
constexpr std::size_t kExpectedEntries = 2400;

}  // namespace

ParameterRegistry::ParameterRegistry(std::string_view language_folder)
    : language_names_(list_language_names(language_folder)) {
  // Row 0 is the built-in language, then the files, then one all-zero row.
  language_items_.reserve(language_names_.size() + 2);
  language_items_.push_back(ChoiceItem{0, kBuiltInLanguage, kBuiltInLanguage});
  for (std::size_t i = 0; i < language_names_.size(); ++i) {
    // The rows point into the strings of language_names_, so that vector must stay unchanged from
    // here on. Two files give values 0, 1 and 2, then the zero row, which languages() leaves out
    // of its span.
    const char* name = language_names_[i].c_str();
    language_items_.push_back(ChoiceItem{static_cast<std::int32_t>(i + 1), name, name});
  }
  language_items_.push_back(ChoiceItem{0, nullptr, nullptr});
}

ParameterRegistry::ParameterRegistry(const EngineSettings& settings)
    : ParameterRegistry(std::string_view(settings.derived.language_folder)) {
  entries_.reserve(kExpectedEntries);
  int index = 0;
  register_configuration_parameters(settings, index);
  register_processing_parameters_part1(settings, index);
  register_processing_parameters_part2(settings, index);
  register_interface_elements(settings, index);
  // Crossovers come first, so that the states are decided from the entries' final starting values.
  set_all_default_crossovers(true);
  update_states();
}

std::unique_ptr<ParameterRegistry> ParameterRegistry::unfilled(std::string_view language_folder) {
  return std::unique_ptr<ParameterRegistry>(new ParameterRegistry(language_folder));
}

ParameterRegistry::~ParameterRegistry() = default;

void ParameterRegistry::register_configuration_parameters(const EngineSettings& settings, int& index) {
  // Resetting the index means this group has to run before the others, which carry it on.
  index = 0;
  display_size = -1;
  register_rows(configuration_rows(), settings, index);
}

void ParameterRegistry::register_processing_parameters_part1(const EngineSettings& settings, int& index) {
  register_rows(processing_part1_rows(), settings, index);
}

void ParameterRegistry::register_processing_parameters_part2(const EngineSettings& settings, int& index) {
  register_rows(processing_part2_rows(), settings, index);
  // Every entry registered so far gets its built-in shown texts.
  load_language({}, {});
}

void ParameterRegistry::register_interface_elements(const EngineSettings& settings, int& index) {
  register_rows(interface_rows(), settings, index);
}

// `index` has to be the position the entry is about to take, size() before the call, because
// lookups use it directly as the list position.
void ParameterRegistry::add(int number, std::unique_ptr<Parameter> entry, int index) {
  // Decided before the move, which leaves `entry` null.
  const bool mapped = number != -1 && entry->type_code() != TypeCode::reference;
  entries_.push_back(std::move(entry));
  if (!mapped) return;
  if (number < 0) {
    other_number_index_.insert_or_assign(number, index);
    return;
  }
  const auto slot = static_cast<std::size_t>(number);
  // Number 250 with 100 slots grows the vector to 251 and marks 100 to 249 as unregistered with
  // -1; a number seen before just gets the newer index.
  if (slot >= number_slots_.size()) number_slots_.resize(slot + 1, -1);
  number_slots_[slot] = index;
}

int ParameterRegistry::index_of(int number) const {
  if (number >= 0) {
    const auto slot = static_cast<std::size_t>(number);
    return slot < number_slots_.size() ? number_slots_[slot] : -1;
  }
  const auto found = other_number_index_.find(number);
  return found == other_number_index_.end() ? -1 : found->second;
}

Parameter* ParameterRegistry::find_parameter(int number) const {
  const int index = index_of(number);
  if (index < 0 || index >= size()) return nullptr;
  return entries_[static_cast<std::size_t>(index)].get();
}

const char* ParameterRegistry::format_with_int(const char* format, int value) {
  char* slot = format_ring_[static_cast<std::size_t>(format_ring_next_)].data();
  format_ring_next_ = (format_ring_next_ + 1) % static_cast<int>(format_ring_.size());
  format_int(slot, kTextSize, format, value);
  return slot;
}

// `text` may be a recent ring result, but not the one from eight calls back, which lies in the
// slot being written.
const char* ParameterRegistry::format_with_text(const char* format, const char* text) {
  char* slot = format_ring_[static_cast<std::size_t>(format_ring_next_)].data();
  format_ring_next_ = (format_ring_next_ + 1) % static_cast<int>(format_ring_.size());
  format_text(slot, kTextSize, format, text);
  return slot;
}

void ParameterRegistry::load_language(std::string_view folder, std::string_view name) {
  // Cleared first, so that a name the table does not list leaves the map empty and the pass over
  // the entries below brings back the built-in texts.
  translations_.clear();
  // Only a language the table lists is read, so a name from a settings file or
  // a request can never become a path outside the language folder.
  bool listed = false;
  for (const std::string& language : language_names_) listed = listed || language == name;
  if (listed && is_plain_language_name(name)) read_language_file(language_file_path(folder, name), translations_);
  for (const auto& entry : entries_) translate_texts(*entry, translations_);
}

std::int32_t ParameterRegistry::registry_value(RegistryValue value) const {
  switch (value) {
    case RegistryValue::active_page:
      return active_page;
    case RegistryValue::active_bottom_block:
      return active_bottom_block;
    case RegistryValue::none:
      break;
  }
  return 0;
}

}  // namespace orvalis
