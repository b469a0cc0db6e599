// The settings file as `-s` reads it: the file opened by name, parsed, the
// legacy conversions, every persisted value set from its text, the update
// passes, the copy into the engine's settings and the copy back that the
// program makes before it runs.
//
// Input: the file's bytes. The registry is built once (building it is the
// expensive part) and put back before each input into the state it was built
// in, the state the program reads `-s` in: a snapshot taken right after the
// build holds every entry whole (values, shown texts and scales, list items,
// flags, layout, change flags) and the registry's own values, and restoring it
// copies each entry back; the engine's settings are restored from a copy of
// their defaults. Nothing is re-derived, so the reset runs no update pass.
//
// With ORVALIS_FUZZ_CHECK_RESET set in the environment, each input first checks
// that the reset brought back the state the fixture started from (every
// entry's value texts, shown texts, flags, change flags and layout, the scales
// of floats and the list items of choices, and the registry's own values) and
// aborts naming the first entry that differs. That is slow: run it over the
// corpus (-runs=0 with the corpus folders) to check the reset, not to fuzz.
//
// With ORVALIS_FUZZ_DUMP_STATE=<file>, each load writes one line to the file: a
// hash of the input, one of the registry's state as the reset check sees it
// and one of the engine's settings' bytes after the load. Two builds run over
// the same inputs (-runs=0) must write the same registry hashes when a change
// to the reader, the copies or the passes keeps their results (sort the lines:
// libFuzzer's order of equal-sized inputs varies). The settings hash covers
// padding bytes, which hold whatever the records' construction left there and
// may differ between builds; where only it differs, compare the bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "params/choice_parameter.h"
#include "params/entry_cast.h"
#include "params/float_parameter.h"
#include "params/parameter_registry.h"
#include "params/registry_snapshot.h"
#include "records/engine_settings.h"
#include "settings/settings_file_reader.h"

namespace {

class Fixture {
 public:
  Fixture()
      : defaults_(std::make_unique<orvalis::EngineSettings>()),
        settings_(std::make_unique<orvalis::EngineSettings>()) {
    orvalis::reset_global_defaults(*defaults_, true);
    *settings_ = *defaults_;
    registry_ = std::make_unique<orvalis::ParameterRegistry>(*settings_);
    built_ = std::make_unique<orvalis::RegistrySnapshot>(*registry_);
    descriptor_ = memfd_create("settings-file", 0);
    if (descriptor_ < 0) std::abort();
    name_ = "/proc/self/fd/" + std::to_string(descriptor_);
    console_ = std::fopen("/dev/null", "w");
    if (console_ == nullptr) std::abort();
    if (std::getenv("ORVALIS_FUZZ_CHECK_RESET") != nullptr) initial_state_ = state_lines();
    if (const char* path = std::getenv("ORVALIS_FUZZ_DUMP_STATE")) {
      dump_ = std::fopen(path, "w");
      if (dump_ == nullptr) std::abort();
    }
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
    built_->restore(*registry_);
    *settings_ = *defaults_;
  }

  void load(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(descriptor_, 0) != 0 || pwrite(descriptor_, data, size, 0) != static_cast<ssize_t>(size)) {
      std::abort();
    }
    orvalis::load_settings_file(*settings_, *registry_, name_, false, console_);
    registry_->sync_from_engine(*settings_);
    if (dump_ != nullptr) dump_state(hash_bytes(kHashStart, data, size));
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
      // The change flags of every view: the copy walks act on some of them.
      line += ' ';
      for (int view = 0; view < orvalis::kViewCount; ++view) {
        line += static_cast<char>('0' + (entry.value_changed(view) ? 1 : 0) + (entry.enabled_changed(view) ? 2 : 0) +
                                  (entry.layout_changed(view) ? 4 : 0));
      }
      if (const auto* real = orvalis::entry_cast<const orvalis::FloatParameter>(&entry)) {
        const orvalis::FloatScale& scale = real->scale();
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, " scale %a %a %a %d %a %a", scale.min, scale.slider_max, scale.range,
                      scale.decimals, scale.exponent, scale.multiplier);
        line += numbers;
      }
      if (const auto* choice = orvalis::entry_cast<const orvalis::ChoiceParameter>(&entry)) {
        line += " items";
        for (const orvalis::ChoiceItem& item : choice->items()) {
          line += ' ' + std::to_string(item.key) + ':' + (item.settings_text != nullptr ? item.settings_text : "-") +
                  ':' + (item.display_text != nullptr ? item.display_text : "-");
        }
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
  std::unique_ptr<orvalis::RegistrySnapshot> built_;
  int descriptor_ = -1;
  std::string name_;
  std::FILE* console_ = nullptr;
  // One line per input: a hash of the registry's state lines and one of the
  // engine's settings' bytes after the load, so that two builds of the reader
  // can be compared input by input.
  void dump_state(std::uint64_t input_hash) {
    static_assert(std::is_trivially_copyable_v<orvalis::EngineSettings>);
    std::uint64_t registry_hash = kHashStart;
    for (const std::string& line : state_lines()) {
      registry_hash = hash_bytes(registry_hash, line.data(), line.size());
      registry_hash = hash_bytes(registry_hash, "\n", 1);
    }
    const std::uint64_t settings_hash = hash_bytes(kHashStart, settings_.get(), sizeof(orvalis::EngineSettings));
    std::fprintf(dump_, "%016llx %016llx %016llx\n", static_cast<unsigned long long>(input_hash),
                 static_cast<unsigned long long>(registry_hash),
                 static_cast<unsigned long long>(settings_hash));
    std::fflush(dump_);
  }
  static constexpr std::uint64_t kHashStart = 14695981039346656037ull;
  static std::uint64_t hash_bytes(std::uint64_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
  }

  std::vector<std::string> initial_state_;
  std::FILE* dump_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  fixture.restore_defaults();
  fixture.check_reset();
  fixture.load(data, size);
  return 0;
}
