// The text-to-value conversions of every parameter class, on the entries of
// the complete registry (so every class is met in every set-up it is
// registered with: ranges, scales, tables, capacities, curves).
//
// Input: two bytes choose the entry (by registration index), one byte the value
// of a multi-value entry, the rest is the text a settings file or a preset
// would hand it. After the text is applied, every text and number the entry
// shows is taken; the text it would store must then read back to itself (a
// value saved and loaded again must not change), and the entry's original
// value is restored for the next input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "params/parameter_registry.h"
#include "records/engine_settings.h"

namespace {

orvalis::ParameterRegistry& registry() {
  static orvalis::EngineSettings settings;
  static orvalis::ParameterRegistry built(settings);
  return built;
}

std::string stored_text(orvalis::Parameter& entry, int j) {
  const char* text = entry.value_to_text(j);
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  orvalis::ParameterRegistry& entries = registry();
  const int index = (data[0] | (data[1] << 8)) % entries.size();
  orvalis::Parameter& entry = entries.entry(index);
  const int count = entry.value_count();
  const int j = count > 0 ? data[2] % count : 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

  const bool stores = entry.value_to_text(j) != nullptr;
  const std::string original = stored_text(entry, j);

  entry.set_from_text(j, text);
  const std::string first = stored_text(entry, j);
  const float normalized = entry.normalized_value(j);
  (void)entry.value_text();
  for (int i = 0; i < orvalis::kMaxVariants; ++i) (void)entry.display_text(i);

  if (stores) {
    entry.set_from_text(j, first);
    const std::string second = stored_text(entry, j);
    if (second != first) {
      std::fprintf(stderr, "entry %d (index %d, value %d): text \"%s\" reads back as \"%s\"\n", entry.number(), index,
                   j, first.c_str(), second.c_str());
      std::abort();
    }
  }
  entry.set_normalized_value(j, normalized);
  (void)entry.value_to_text(j);

  if (stores) entry.set_from_text(j, original);
  return 0;
}
