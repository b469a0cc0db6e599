/*
 * Checks the defaults derived from the environment and the built-in RDS texts. The multicore and
 * settings-path rules are first tested as plain functions fed from tables, then through their
 * _from_environment counterparts, with ScopedVariable putting real variables in place for one
 * block at a time. The RDS test cuts each default text into frames at '/', and carries the address
 * found in the programme service text over to check the radio text.
 */
#include "engine/environment_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Only the exact text "1" forbids multicore: "1 ", "01", "0" and the empty string all allow it,
// even with one hardware thread. The thread count matters only when the variable is null, and then
// it takes at least 2.
TEST(MulticoreAllowed, NumberOfProcessorsDecidesWhenSetTheMachineOtherwise) {
  struct Case {
    const char* number_of_processors;
    unsigned hardware_threads;
    bool allowed;
  };
  const Case cases[] = {
      {nullptr, 0, false}, {nullptr, 1, false}, {nullptr, 2, true}, {nullptr, 16, true},
      {"1", 8, false},     {"2", 1, true},      {"8", 1, true},     {"1 ", 1, true},
      {"01", 1, true},     {"", 1, true},       {"0", 1, true},
  };
  for (const Case& c : cases) {
    // The null check matters because building a std::string from a null pointer is undefined.
    SCOPED_TRACE(std::string(c.number_of_processors ? c.number_of_processors : "(unset)") + ", " +
                 std::to_string(c.hardware_threads));
    EXPECT_EQ(multicore_allowed(c.number_of_processors, c.hardware_threads), c.allowed);
  }
}

TEST(DefaultSettingsPath, ProfileFolderElseHomeElseBareName) {
  struct Case {
    const char* user_profile;
    const char* home;
    std::string path;
  };
  // At 2001 characters, this folder would expose a path cut short by a fixed-size buffer.
  const std::string long_folder = "/" + std::string(2000, 'x');
  // An empty variable counts as unset, so "" for the profile falls through to home, and two empty
  // values give the bare file name.
  const Case cases[] = {
      {"/home/ann", nullptr, "/home/ann/dsp_orvalis.ini"},
      {nullptr, "/home/bob", "/home/bob/dsp_orvalis.ini"},
      {"/profile", "/home/bob", "/profile/dsp_orvalis.ini"},
      {"", "/home/bob", "/home/bob/dsp_orvalis.ini"},
      {nullptr, nullptr, "dsp_orvalis.ini"},
      {"", "", "dsp_orvalis.ini"},
      {"C:/Users/Dee Ex", nullptr, "C:/Users/Dee Ex/dsp_orvalis.ini"},
      {long_folder.c_str(), nullptr, long_folder + "/dsp_orvalis.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(default_settings_path(c.user_profile, c.home), c.path);
  }
}

// Sets or clears an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv runs, since that call may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Held as a bare pointer, so the name must outlive the object; string literals do.
  const char* name_;
  // Empty when the variable was unset, which the destructor must tell apart from one set to "".
  std::optional<std::string> old_;
};

TEST(EnvironmentDefaults, ReadTheirVariablesFromTheEnvironment) {
  {
    // Cleared explicitly because a profile folder inherited from the machine would win over HOME.
    ScopedVariable profile("USERPROFILE", nullptr);
    ScopedVariable home("HOME", "/home/carol");
    EXPECT_EQ(default_settings_path_from_environment(), "/home/carol/dsp_orvalis.ini");
  }
  {
    ScopedVariable profile("USERPROFILE", "/profiles/dan");
    ScopedVariable home("HOME", "/home/dan");
    EXPECT_EQ(default_settings_path_from_environment(), "/profiles/dan/dsp_orvalis.ini");
  }
  {
    ScopedVariable processors("NUMBER_OF_PROCESSORS", "1");
    EXPECT_FALSE(multicore_allowed_from_environment());
  }
  {
    ScopedVariable processors("NUMBER_OF_PROCESSORS", "4");
    EXPECT_TRUE(multicore_allowed_from_environment());
  }
}

// Yields one frame more than there are slashes: "a//b" gives "a", "" and "b", and an empty program
// gives a single empty frame.
std::vector<std::string> split_frames(const std::string& program) {
  std::vector<std::string> frames;
  std::size_t start = 0;
  for (std::size_t slash; (slash = program.find('/', start)) != std::string::npos; start = slash + 1) {
    frames.push_back(program.substr(start, slash - start));
  }
  frames.push_back(program.substr(start));
  return frames;
}

TEST(DefaultRdsTexts, ProgrammeServiceCyclesNameAddressAndClockFrames) {
  const std::vector<std::string> frames = split_frames(kDefaultRdsPsText);
  ASSERT_EQ(frames.size(), 6u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(frames[i]);
    // Searching backwards from position 0 can match only there, making this a starts-with test.
    ASSERT_EQ(frames[i].rfind("2s:", 0), 0u);
    const std::string name = frames[i].substr(3);
    EXPECT_FALSE(name.empty());
    // An RDS programme service name holds 8 characters.
    EXPECT_LE(name.size(), 8u);
  }
  const std::string scroll = "<1=1.5s,2..-2=2t,-1=1.5s:";
  ASSERT_EQ(frames[2].rfind(scroll, 0), 0u);
  const std::string address = frames[2].substr(scroll.size());
  EXPECT_FALSE(address.empty());
  for (char c : address) EXPECT_FALSE(c >= 'a' && c <= 'z') << address;
  EXPECT_EQ(address.find(':'), std::string::npos);
  EXPECT_EQ(frames[3], "1s:\\T2h\\:\\T02m\\:\\T02s");
  // Differs from the frames on either side only in its first separator, '.' instead of ':'.
  EXPECT_EQ(frames[4], "1s:\\T2h\\.\\T02m\\:\\T02s");
  EXPECT_EQ(frames[5], "1s:\\T2h\\:\\T02m\\:\\T02s");

  // The radio text: a description for 60 s, then an attribution for 30 s, both
  // ending in the same address, which is the scrolled one in lower case.
  const std::vector<std::string> text = split_frames(kDefaultRdsRtText);
  ASSERT_EQ(text.size(), 2u);
  ASSERT_EQ(text[0].rfind("60s:", 0), 0u);
  ASSERT_EQ(text[1].rfind("30s:", 0), 0u);
  std::string lower_address = address;
  for (char& c : lower_address) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string& frame : text) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(frame.find(':'), 3u);  // no other ':' that would end the duration early
    // Must come before the subtraction below, which would wrap for a shorter frame and make substr
    // throw.
    ASSERT_GE(frame.size(), lower_address.size());
    EXPECT_EQ(frame.substr(frame.size() - lower_address.size()), lower_address);
  }
}

}  // namespace
}  // namespace orvalis
