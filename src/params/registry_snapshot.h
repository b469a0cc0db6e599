// A copy of everything a registry holds that its passes can change, and the
// way back to it: every entry whole (values, shown texts and scales, list
// items, flags, layout, change flags), the registry's own values, the loaded
// translations and its shared texts. Putting a registry back costs one copy per
// entry, much less than building it again or re-deriving its states.
//
// Restore only into the registry the snapshot was taken of: entries keep
// pointers into it (the scratch texts, the language rows, other entries).
// Main thread, no walk of the registry running.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "params/parameter.h"

namespace orvalis {

class ParameterRegistry;

class RegistrySnapshot {
 public:
  // Throws std::logic_error when an entry is of a class the snapshot cannot
  // copy (a class added to the registry must be added to its list).
  explicit RegistrySnapshot(const ParameterRegistry& registry);
  ~RegistrySnapshot();
  RegistrySnapshot(const RegistrySnapshot&) = delete;
  RegistrySnapshot& operator=(const RegistrySnapshot&) = delete;

  // Throws std::logic_error when the registry no longer has the entries the
  // snapshot was taken of (another count, or an entry of another class).
  void restore(ParameterRegistry& registry) const;

  using AssignEntry = void (*)(Parameter& to, const Parameter& from);

 private:
  struct SavedEntry {
    std::unique_ptr<Parameter> copy;
    AssignEntry assign = nullptr;
  };
  std::vector<SavedEntry> entries_;
  std::int32_t active_page_ = 0;
  std::int32_t active_bottom_block_ = 0;
  std::int32_t display_size_ = 0;
  bool derived_level_pending_ = false;
  std::array<std::uint8_t, 3> interface_flags_{};
  std::map<std::string, std::string, std::less<>> translations_;
  // The shared result texts (the arena of the entries' texts is theirs).
  FixedText scratch_display_;
  FixedText scratch_value_;
  std::array<FixedText, 8> format_ring_{};
  int format_ring_next_ = 0;
};

}  // namespace orvalis
