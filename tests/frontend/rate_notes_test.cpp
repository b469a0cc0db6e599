#include "frontend/rate_notes.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// With -1 the FM multiplex is measured below 24 kHz and scaled whole: the
// line names what of it is measured and what the gain scales with the
// programme, as far as the rate in use makes each part; where nothing but
// the programme is made there is nothing to say.
TEST(NormalisedMultiplexWarning, NamesWhatIsMeasuredAndWhatIsScaled) {
  const std::string lead = "Warning: loudness normalisation (-1) measures only what lies below 24 kHz (the programme";
  const std::string with_pilot = lead + " and the 19 kHz pilot) and scales the whole FM multiplex by the gain found: ";
  const std::string without_pilot = lead + ") and scales the whole FM multiplex by the gain found: ";
  struct Case {
    const char* what;
    MultiplexParts parts;
    float rate_hz;
    std::string line;  // empty: none
  };
  const Case cases[] = {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Console console;
    warn_about_normalised_multiplex(c.parts, c.rate_hz, console.stream());
    EXPECT_EQ(console.text(), c.line);
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
}  // namespace orvalis
