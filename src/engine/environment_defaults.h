// Start-up defaults taken from the environment: multicore use, the default
// settings file, and the default RDS texts.
//
// Read once on the main thread at start (the environment is not read again while
// audio runs). The functions taking the variables' values as arguments do the
// deciding; the others only read the environment and call them.
#pragma once

#include <string>

namespace orvalis {

inline constexpr char kDefaultSettingsFileName[] = "dsp_orvalis.ini";

// Whether the engine may use several processor cores. `number_of_processors` is
// the value of NUMBER_OF_PROCESSORS or null when it is not set: set and not
// exactly "1" allows it ("01" and "1 " allow it too); unset, the machine decides
// (`hardware_threads` above 1, as std::thread::hardware_concurrency reports it).
bool multicore_allowed(const char* number_of_processors, unsigned hardware_threads);
bool multicore_allowed_from_environment();

// "<folder>/dsp_orvalis.ini" with the folder from USERPROFILE, else HOME; the bare
// name when neither is set (or both are empty), i.e. the current folder. Any
// length: the path is never cut.
std::string default_settings_path(const char* user_profile, const char* home);
std::string default_settings_path_from_environment();

// Default RDS programme-service program, in the radio-text macro syntax: frames
// separated by '/', each "<duration>:<text>". Two station-name frames (8
// characters at most each), the station's web address scrolled, then three
// one-second clock frames (the middle one with '.' after the hours).
inline constexpr char kDefaultRdsPsText[] =
    "2s:QZ/2s:ORVALIS"
    "/<1=1.5s,2..-2=2t,-1=1.5s:WWW.ORVALIS.EXAMPLE"
    "/1s:\\T2h\\:\\T02m\\:\\T02s/1s:\\T2h\\.\\T02m\\:\\T02s/1s:\\T2h\\:\\T02m\\:\\T02s";

// Default RDS radio text: a description of the processor for 60 s, then an
// attribution for 30 s, both ending in the web address.
inline constexpr char kDefaultRdsRtText[] =
    "60s:QZ Orvalis broadcast audio processor - www.orvalis.example"
    "/30s:Processed with QZ Orvalis - www.orvalis.example";

}  // namespace orvalis
