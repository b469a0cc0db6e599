/*
 * Turns environment values into the multicore switch and the settings path; the deciding functions
 * use their arguments alone.
 */
#include "engine/environment_defaults.h"

#include <cstdlib>
#include <cstring>
#include <thread>

namespace orvalis {

bool multicore_allowed(const char* number_of_processors, unsigned hardware_threads) {
  // A set but empty value differs from "1", so it allows multicore.
  if (number_of_processors != nullptr) return std::strcmp(number_of_processors, "1") != 0;
  // hardware_concurrency may return 0 for an unknown count, which disallows multicore.
  return hardware_threads > 1;
}

bool multicore_allowed_from_environment() {
  return multicore_allowed(std::getenv("NUMBER_OF_PROCESSORS"), std::thread::hardware_concurrency());
}

std::string default_settings_path(const char* user_profile, const char* home) {
  // An empty variable is treated as unset: it would otherwise put the file in "/".
  const char* folder = nullptr;
  if (user_profile != nullptr && user_profile[0] != '\0') {
    folder = user_profile;
  } else if (home != nullptr && home[0] != '\0') {
    folder = home;
  }
  if (folder == nullptr) return kDefaultSettingsFileName;
  std::string path(folder);
  // Added unconditionally: "/home/" gives "/home//dsp_orvalis.ini".
  path += '/';
  path += kDefaultSettingsFileName;
  return path;
}

std::string default_settings_path_from_environment() {
  // The returned string owns its copy, so later environment changes cannot affect it.
  return default_settings_path(std::getenv("USERPROFILE"), std::getenv("HOME"));
}

}  // namespace orvalis
