// The settings file as `-s` reads it: the file opened by name, parsed, the
// legacy conversions, every persisted value set from its text, the update
// passes, the copy into the engine's settings and the copy back that the
// program makes before it runs.
//
// Input: the file's bytes. The registry is built once (building it is the
// expensive part) and brought back to the state it was built in before each
// input, the state the program reads `-s` in: every entry's flags and layout
// that differ are set back, every stored value whose text differs from the one
// it had when built is set back from that text, and the engine's settings are
// restored from a copy of their defaults; the update passes then derive the
// rest from those values as the build did. The reader sets every stored value
// (from the file, else from its current text), and the update passes and the
// two copies recompute everything else from those values and flags.
//
// With ORVALIS_FUZZ_CHECK_RESET set in the environment, each input first checks
// that the reset brought back the state the fixture started from (every
// entry's value texts, shown texts, flags and layout, and the registry's own
// values) and aborts naming the first entry that differs. That is slow: run it
// over the corpus (-runs=0 with the corpus folders) to check the reset, not to fuzz.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "settings/settings_file_reader.h"

namespace {

struct StoredText {
  int index;
  int j;
  std::string text;
};

// What the passes change besides values: the copy from the engine takes the
// entries that stand for nothing out of the file (persisted), and the update
// passes set enabled and shown states and layout.
struct EntryFlags {
  bool enabled;
  bool visible;
  bool persisted;
  bool listed;
  bool resettable;
  bool internal;
  orvalis::LayoutAttributes layout;

  static EntryFlags of(const orvalis::Parameter& entry) {
    return {entry.is_enabled(), entry.is_visible(), entry.persisted, entry.listed,
            entry.resettable,   entry.internal,     entry.layout};
  }
  bool operator==(const EntryFlags& other) const {
    const orvalis::LayoutAttributes& a = layout;
    const orvalis::LayoutAttributes& b = other.layout;
    return enabled == other.enabled && visible == other.visible && persisted == other.persisted &&
           listed == other.listed && resettable == other.resettable && internal == other.internal &&
           a.width == b.width && a.height == b.height && a.column_offset == b.column_offset &&
           a.row_offset == b.row_offset && a.flag_a == b.flag_a && a.flag_b == b.flag_b && a.mode == b.mode &&
           a.row_break == b.row_break;
  }
  void restore(orvalis::Parameter& entry) const {
    entry.set_enabled(enabled);
    entry.set_visible(visible);
    entry.persisted = persisted;
    entry.listed = listed;
    entry.resettable = resettable;
    entry.internal = internal;
    entry.layout = layout;
  }
};

class Fixture {
 public:
  Fixture()
      : defaults_(std::make_unique<orvalis::EngineSettings>()),
        settings_(std::make_unique<orvalis::EngineSettings>()) {
    orvalis::reset_global_defaults(*defaults_, true);
    *settings_ = *defaults_;
    registry_ = std::make_unique<orvalis::ParameterRegistry>(*settings_);
    active_page_ = registry_->active_page;
    active_bottom_block_ = registry_->active_bottom_block;
    display_size_ = registry_->display_size;
    interface_flags_ = registry_->interface_flags;
    for (int index = 0; index < registry_->size(); ++index) {
      orvalis::Parameter& entry = registry_->entry(index);
      flags_.push_back(EntryFlags::of(entry));
      if (!entry.persisted) continue;
      for (int j = 0; j < entry.value_count(); ++j) {
        if (const char* text = entry.value_to_text(j)) stored_.push_back({index, j, text});
      }
    }
    descriptor_ = memfd_create("settings-file", 0);
    if (descriptor_ < 0) std::abort();
    name_ = "/proc/self/fd/" + std::to_string(descriptor_);
    console_ = std::fopen("/dev/null", "w");
    if (console_ == nullptr) std::abort();
    if (std::getenv("ORVALIS_FUZZ_CHECK_RESET") != nullptr) initial_state_ = state_lines();
  }

  void check_reset() {
    if (initial_state_.empty()) return;
    const std::vector<std::string> now = state_lines();
    for (std::size_t i = 0; i < now.size() && i < initial_state_.size(); ++i) {
      if (now[i] == initial_state_[i]) continue;
      std::fprintf(stderr, "reset incomplete:\n  started as %s\n  reset to   %s\n", initial_state_[i].c_str(),
                   now[i].c_str());
      std::abort();
    }
    if (now.size() != initial_state_.size()) std::abort();
  }

  void restore_defaults() {
    for (int index = 0; index < registry_->size(); ++index) {
      orvalis::Parameter& entry = registry_->entry(index);
      const EntryFlags& initial = flags_[static_cast<std::size_t>(index)];
      if (!(EntryFlags::of(entry) == initial)) initial.restore(entry);
    }
    for (const StoredText& stored : stored_) {
      orvalis::Parameter& entry = registry_->entry(stored.index);
      const char* now = entry.value_to_text(stored.j);
      if (now == nullptr || stored.text != now) entry.set_from_text(stored.j, stored.text);
    }
    *settings_ = *defaults_;
    // The registry's own values, which internal entries of a file set.
    registry_->active_page = active_page_;
    registry_->active_bottom_block = active_bottom_block_;
    registry_->display_size = display_size_;
    registry_->interface_flags = interface_flags_;
    registry_->derived_level_pending = false;
    // What the passes derive from values (shown scales, slider ends, list
    // items, enabled states) follows the previous input until they run again;
    // the reader parses some values through it (a choice through its items),
    // so it is brought back from the restored values before the next read.
    registry_->update_states();
  }

  void load(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(descriptor_, 0) != 0 || pwrite(descriptor_, data, size, 0) != static_cast<ssize_t>(size)) {
      std::abort();
    }
    orvalis::load_settings_file(*settings_, *registry_, name_, false, console_);
    registry_->sync_from_engine(*settings_);
  }

 private:
  // One line per entry, then one for the registry's own values.
  std::vector<std::string> state_lines() {
    std::vector<std::string> lines;
    for (int index = 0; index < registry_->size(); ++index) {
      orvalis::Parameter& entry = registry_->entry(index);
      const orvalis::LayoutAttributes& at = entry.layout;
      std::string line = std::to_string(index) + " #" + std::to_string(entry.number());
      for (const int flag : {int{entry.is_enabled()}, int{entry.is_visible()}, int{entry.persisted}, int{entry.listed},
                             int{entry.resettable}, int{entry.internal}, at.width, at.height, at.column_offset,
                             at.row_offset, int{at.flag_a}, int{at.flag_b}, at.mode, int{at.row_break}}) {
        line += ' ' + std::to_string(flag);
      }
      for (int j = 0; j < entry.value_count(); ++j) {
        const char* text = entry.value_to_text(j);
        line += " v" + std::to_string(j) + '=' + (text != nullptr ? text : "-");
      }
      for (int i = 0; i < orvalis::kMaxVariants; ++i) {
        if (const char* text = entry.display_text(i)) line += " d" + std::to_string(i) + '=' + text;
      }
      lines.push_back(std::move(line));
    }
    std::string own = "registry";
    for (const int value : {registry_->active_page, registry_->active_bottom_block, registry_->display_size,
                            int{registry_->derived_level_pending}, int{registry_->interface_flags[0]},
                            int{registry_->interface_flags[1]}, int{registry_->interface_flags[2]}}) {
      own += ' ' + std::to_string(value);
    }
    lines.push_back(std::move(own));
    return lines;
  }

  std::unique_ptr<orvalis::EngineSettings> defaults_;
  std::unique_ptr<orvalis::EngineSettings> settings_;
  std::unique_ptr<orvalis::ParameterRegistry> registry_;
  std::vector<StoredText> stored_;
  std::vector<EntryFlags> flags_;
  std::int32_t active_page_ = 0;
  std::int32_t active_bottom_block_ = 0;
  std::int32_t display_size_ = 0;
  std::array<std::uint8_t, 3> interface_flags_{};
  int descriptor_ = -1;
  std::string name_;
  std::FILE* console_ = nullptr;
  std::vector<std::string> initial_state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  fixture.restore_defaults();
  fixture.check_reset();
  fixture.load(data, size);
  return 0;
}
