// Helpers shared by the tests of the audio path (engine, stages, dynamics, output);
// the frontend tests reach them through frontend/test_support.h.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assertion_log.h"
#include "core/block_context.h"
#include "core/fft_plan_table.h"
#include "core/temp_folder.h"
#include "core/window_masks.h"

namespace orvalis::test {

// Base fixture for anything that transforms: the plan table is made once per
// process (a second create() does nothing) and kept until the process ends.
class WithFftPlans : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FftPlanTable::create(); }
};

// A fresh, empty folder under the system temp folder for the lifetime of the
// object; removed with everything in it afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = system_temp_folder() + "/orvalis_test_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a test folder");
    path_ = name.data();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `leaf` inside the folder.
  std::string file(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
  std::string path_;
};

// Points TMPDIR at a fresh, empty folder for the lifetime of the object, so that
// the assertion log of one test is its own; restores TMPDIR and removes the
// folder afterwards. Reports recorded before and during its life are written
// out to the log of the folder that was current when they were made.
class ScopedTempFolder {
 public:
  ScopedTempFolder() {
    write_pending_assertions();
    setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~ScopedTempFolder() {
    write_pending_assertions();
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const std::string& path() const { return folder_.path(); }
  std::string file(const std::string& leaf) const { return folder_.file(leaf); }

 private:
  static std::optional<std::string> current_tmpdir() {
    if (const char* old = std::getenv("TMPDIR")) return std::string(old);
    return std::nullopt;
  }

  std::optional<std::string> saved_ = current_tmpdir();  // before folder_ exists
  ScratchFolder folder_;
};

// The program the whole-program tests run: the tree's own build of it, unless
// ORVALIS_TEST_PROGRAM names another (the sanitizer tree links its test
// programs from the objects of the release tree and runs its own program).
inline std::string program_binary() {
  const char* named = std::getenv("ORVALIS_TEST_PROGRAM");
  return named != nullptr && *named != '\0' ? std::string(named) : std::string(ORVALIS_BINARY);
}

// Both write the recorded reports out first, as the program's log writer does
// within its period.
inline bool assertion_log_exists() {
  write_pending_assertions();
  return std::filesystem::exists(assertion_log_path());
}

// The whole assertion log, or "" when there is none.
inline std::string read_assertion_log() {
  write_pending_assertions();
  std::ifstream file(assertion_log_path(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline std::string assertion_line(const std::string& check_text) {
  return "Orvalis: ASSERT failed: " + check_text + "\n";
}

// Sets `context` to blocks of 2^order samples overlapping by `overlap` at both
// ends, as the engine does, and builds the window tables for it.
inline void set_block_geometry(BlockContext& context, WindowMasks& masks, int order, int overlap, float rate_hz,
                               float quality = 1.0f) {
  context.block_order = order;
  context.block_length = 1 << order;
  context.overlap = overlap;
  context.overlap_end = overlap;
  context.quality = quality;
  context.rate = rate_hz;
  masks.update(context, false);
}

// Deterministic noise in [-1, 1) for test signals.
class TestNoise {
 public:
  explicit TestNoise(std::uint32_t seed) : state_(seed) {}
  float next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<std::int32_t>(state_ >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  }

 private:
  std::uint32_t state_;
};

}  // namespace orvalis::test
