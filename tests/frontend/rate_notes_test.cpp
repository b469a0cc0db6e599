#include "frontend/rate_notes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// A multiplex the settings switch on, a rate, and the line a warning gives
// for them ("": none).
struct MultiplexCase {
  const char* what;
  MultiplexParts parts;
  float rate_hz;
  std::string line;
};

template <typename Warn>
void expect_lines(const std::vector<MultiplexCase>& cases, Warn warn) {
  for (const MultiplexCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::Console console;
    warn(c, console.stream());
    EXPECT_EQ(console.text(), c.line);
  }
}

// With -1 the FM multiplex is measured below 24 kHz and scaled whole: the
// line names what of it is measured and what the gain scales with the
// programme, as far as the rate in use makes each part; where nothing but
// the programme is made there is nothing to say.
TEST(NormalisedMultiplexWarning, NamesWhatIsMeasuredAndWhatIsScaled) {
  const std::string lead = "Warning: loudness normalisation (-1) measures only what lies below 24 kHz (the programme";
  const std::string with_pilot = lead + " and the 19 kHz pilot) and scales the whole FM multiplex by the gain found: ";
  const std::string without_pilot = lead + ") and scales the whole FM multiplex by the gain found: ";
  expect_lines({
      {"stereo and RDS", {true, true}, 192000.0f,
       with_pilot + "the pilot, the stereo subcarrier and RDS with the programme\n"},
      {"stereo only", {true, false}, 192000.0f,
       with_pilot + "the pilot and the stereo subcarrier with the programme\n"},
      {"RDS only: no pilot", {false, true}, 192000.0f, without_pilot + "RDS with the programme\n"},
      {"neither", {false, false}, 192000.0f, ""},
      // What the rate in use cannot carry is not made, so not scaled.
      {"stereo and RDS at 44.1 kHz: the pilot alone", {true, true}, 44100.0f,
       with_pilot + "the pilot with the programme\n"},
      {"stereo and RDS at exactly the rate RDS needs", {true, true}, 120000.0f,
       with_pilot + "the pilot and the stereo subcarrier with the programme\n"},
      {"RDS only, at a rate too low for it", {false, true}, 96000.0f, ""},
      {"stereo at a rate too low even for the pilot", {true, false}, 32000.0f, ""},
      // Each part needs a rate above its limit.
      {"stereo at exactly the rate the pilot needs", {true, false}, 38000.0f, ""},
      {"stereo just above it", {true, false}, 38001.0f, with_pilot + "the pilot with the programme\n"},
      {"stereo at exactly the rate the subcarrier needs", {true, false}, 114000.0f,
       with_pilot + "the pilot with the programme\n"},
      {"stereo just above it", {true, false}, 114001.0f,
       with_pilot + "the pilot and the stereo subcarrier with the programme\n"},
  }, [](const MultiplexCase& c, std::FILE* console) { warn_about_normalised_multiplex(c.parts, c.rate_hz, console); });
}

// The FM line says what the rate in use does not make, at the limits of the
// encoder: each part needs a rate above its own.
TEST(FmMultiplexRateWarning, NamesWhatIsNotMadeAtTheEncodersLimits) {
  const std::string stereo_line = "Warning: FM multiplex needs a sample rate above 114000 Hz (-r 192000); at ";
  const std::string rds_line = "Warning: FM multiplex needs a sample rate above 120000 Hz (-r 192000); at ";
  expect_lines({
      {"stereo at exactly the rate the pilot needs", {true, false}, 38000.0f,
       stereo_line + "38000 Hz the stereo subcarrier is not made, nor the 19 kHz pilot\n"},
      {"stereo just above it", {true, false}, 38001.0f,
       stereo_line + "38001 Hz the stereo subcarrier is not made, only the 19 kHz pilot\n"},
      {"stereo at exactly the rate the subcarrier needs", {true, false}, 114000.0f,
       stereo_line + "114000 Hz the stereo subcarrier is not made, only the 19 kHz pilot\n"},
      {"stereo just above it", {true, false}, 114001.0f, ""},
      {"RDS at exactly the rate it needs", {false, true}, 120000.0f, rds_line + "120000 Hz RDS is not made\n"},
      {"RDS just above it", {false, true}, 120001.0f, ""},
  }, [](const MultiplexCase& c, std::FILE* console) {
    warn_about_fm_multiplex_rate(PcmHeader{}, RateAdvice{c.rate_hz, c.parts, "in.raw"}, console);
  });
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
