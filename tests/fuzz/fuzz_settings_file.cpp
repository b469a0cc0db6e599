// The settings file as `-s` reads it: the file opened by name, parsed, the
// legacy conversions, every persisted value set from its text, the update
// passes, the copy into the engine's settings and the copy back that the
// program makes before it runs.
//
// Input: the file's bytes. The registry is built once (building it is the
// expensive part) and brought back to its defaults before each input: every
// stored value whose text differs from the one it had when built is set back
// from that text, and the engine's settings are restored from a copy of their
// defaults. That is all a file can reach: the reader sets every stored value
// (from the file, else from its current text), and the update passes and the
// two copies recompute everything else from those values.
#include <sys/mman.h>
#include <unistd.h>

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

class Fixture {
 public:
  Fixture()
      : defaults_(std::make_unique<orvalis::EngineSettings>()),
        settings_(std::make_unique<orvalis::EngineSettings>()) {
    orvalis::reset_global_defaults(*defaults_, true);
    *settings_ = *defaults_;
    registry_ = std::make_unique<orvalis::ParameterRegistry>(*settings_);
    for (int index = 0; index < registry_->size(); ++index) {
      orvalis::Parameter& entry = registry_->entry(index);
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
  }

  void restore_defaults() {
    for (const StoredText& stored : stored_) {
      orvalis::Parameter& entry = registry_->entry(stored.index);
      const char* now = entry.value_to_text(stored.j);
      if (now == nullptr || stored.text != now) entry.set_from_text(stored.j, stored.text);
    }
    *settings_ = *defaults_;
    registry_->derived_level_pending = false;
  }

  void load(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(descriptor_, 0) != 0 || pwrite(descriptor_, data, size, 0) != static_cast<ssize_t>(size)) {
      std::abort();
    }
    orvalis::load_settings_file(*settings_, *registry_, name_, false, console_);
    registry_->sync_from_engine(*settings_);
  }

 private:
  std::unique_ptr<orvalis::EngineSettings> defaults_;
  std::unique_ptr<orvalis::EngineSettings> settings_;
  std::unique_ptr<orvalis::ParameterRegistry> registry_;
  std::vector<StoredText> stored_;
  int descriptor_ = -1;
  std::string name_;
  std::FILE* console_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  fixture.restore_defaults();
  fixture.load(data, size);
  return 0;
}
