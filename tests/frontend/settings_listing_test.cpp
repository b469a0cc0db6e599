// The settings summary of -v/-V: its exact text for the defaults, for every
// feature switched on, and for the choices between variants of one line; and the
// program printing it (also when quiet).

#include "frontend/settings_listing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "records/engine_settings.h"
#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Compares the printed settings summary with literal text, spacing and line order included. Three
// tests fill an EngineSettings in memory and pass it through listing_of, which captures what
// print_settings_listing writes: one leaves the defaults, one switches the features on, and one
// makes a small change per case and searches for the resulting line. A fourth checks the decibel
// helper by itself. The last two run the built program and read its standard error, so they also
// cover flag handling and settings file loading. The tests share only constant strings, so they
// can run in any order.
const std::string kRule = std::string(76, '-') + "\n";

// Each call uses its own console, so the returned text holds one listing and nothing from an
// earlier call.
std::string listing_of(const EngineSettings& settings) {
  test::Console console;
  print_settings_listing(settings, console.stream());
  return console.text();
}

// Built from kRule during start-up. Namespace-scope objects in one source file are initialised in
// order of definition, so kRule has to stay above this one. The closing rule is followed by an
// empty line, which belongs to the expected text.
const std::string kDefaultListing = kRule +
                                    "DECLIPPER:      OFF\n"
                                    "PRE AMP:       x1.00\n"
                                    "NOISE GATE:     OFF\n"
                                    "STEREO:         No_AZIMUTH, No_BOOST, No_STIMAGE\n"
                                    "AGC:            OFF\n"
                                    "PRE-EMPHASIS:   OFF\n"
                                    "MULTIBAND:      OFF\n"
                                    "BANDPASS:       OFF\n"
                                    "BASS BOOST:     OFF\n"
                                    "SINGLE BAND:    OFF\n"
                                    "PHASE ROTATION: OFF\n"
                                    "FINAL LIMITER:  OFF\n"
                                    "LOUDNESS:       OFF\n"
                                    "HARD LIMIT:     OFF\n"
                                    "DE-EMPHASIS:    OFF\n"
                                    "POST AMP:      x1.00\n" +
                                    kRule + "\n";

TEST(SettingsListing, DefaultsListEveryFeatureOff) { EXPECT_EQ(listing_of(EngineSettings{}), kDefaultListing); }

TEST(SettingsListing, EveryFeatureOnWithItsValues) {
  EngineSettings s;
  s.DcEnable = 1;
  s.MainPreA = 1.5f;
  s.NoisEnab = 1;
  s.NoisLevl = 0.5f;
  // The percentage printed for a band is its own level scaled by NoisLevl: band 1 gives 10.25 *
  // 0.5 = 5.125, shown as 5.1%, and band 7 gives 70.25 * 0.5 = 35.125, shown as 35.1%.
  for (int band = 1; band <= 7; ++band) s.NoisLvl[band] = 10.0f * static_cast<float>(band) + 0.25f;
  s.StAzimEn = 1;
  s.StBoosEn = 1;
  // The boost's strength and its "<x" limit sit in the multiband compressor's settings, while the
  // reverb protection flag has a struct of its own; all three end up on the STEREO line.
  s.multiband_compressor.StBoStr = 1.25f;
  s.multiband_compressor.StBoMxIn229 = 3.0f;
  s.stereo_boost_reverb.StBoRevb = 1;
  s.StImagEn = 1;
  s.AgEnable = 1;
  s.agc.AgTarget = 32768.0f;
  s.agc.AgRmPA1 = 1.3f;
  s.agc.AgBands = 3;
  s.FmPreOn = 1;
  s.preemphasis.emphasis_choice = 1;
  s.MbEnable = 1;
  // The equalize line takes both flags. With MbEnEq alone the listing goes straight from the
  // limits to BANDPASS, as a case in the variants test shows.
  s.multiband_compressor.MbEnEq = 1;
  s.multiband_compressor.MbEnEqBf = 1;
  for (int band = 1; band <= 10; ++band) s.multiband_compressor.MbEquB[band] = 0.25f * static_cast<float>(band);
  s.BpEnable = 1;
  // Frequencies are cut to whole hertz, not rounded: 30.7 is listed as 30.
  s.output_filter.highpass_hz = 30.7f;
  s.output_filter.lowpass_hz = 15000.0f;
  s.BbEnable = 1;
  s.bass_boost.BbStren = 2.5f;
  s.SiEnab = 1;
  s.SiAgc = 1;
  s.singleband_rms.SiAgMaxV = 25000.0f;
  s.PrEnable = 1;
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiAmp = 1.1f;
  // The listing adds 1 to this value, so 0.25 appears as x1.25; a value of 0 is listed as OFF.
  s.LdVal = 0.25f;
  s.HaEnab = 1;
  // Shows as DE-EMPHASIS ON because FmPreOn is set above; without it the line would read OFF.
  s.FmPreOut = 1;
  s.MainPosA = 0.8f;

  // The whole text is compared, so a change to a label, a column width or the line order fails
  // here even if every value is right. The decibel figures follow 6 log2(v / 87100): 32768 gives
  // -8.46 and 25000 gives -10.80.
  EXPECT_EQ(listing_of(s),
            kRule +
                "DECLIPPER:      ON\n"
                "PRE AMP:       x1.50\n"
                "NOISE GATE:     ON  remove below:  5.1% 10.1% 15.1% 20.1% 25.1% 30.1% 35.1%\n"
                "STEREO:         AZIMUTH, BOOST x1.25 <x3.00 ReverbProtect, ST.IMAGE\n"
                "AGC:            ON  target: 32768 (-8.46 dB RMS), clip: 130% (3 bands)\n"
                "PRE-EMPHASIS:   ON  75us (FM US)\n"
                "MULTIBAND:      ON  limit: 6270 7290 7290 7120 7120 6780 5420 3560 2200 1190\n"
                "                 equalize: 0.25 0.50 0.75 1.00 1.25 1.50 1.75 2.00 2.25 2.50\n"
                "BANDPASS:       ON  30-15000 Hz\n"
                "BASS BOOST:     ON  x2.50 (0-120 Hz)\n"
                "SINGLE BAND:    ON  target: 25000 (-10.80 dB RMS, AGC style)\n"
                "PHASE ROTATION: ON\n"
                "FINAL LIMITER:  ON  x1.10\n"
                "LOUDNESS:       ON  x1.25\n"
                "HARD LIMIT:     ON\n"
                "DE-EMPHASIS:    ON\n"
                "POST AMP:      x0.80\n" +
                kRule + "\n");
}

// One change to the default settings and the text it must produce. The text may run past a line
// break to prove what comes next, as the band limits case does by ending in "BANDPASS:".
struct VariantCase {
  const char* name;
  std::function<void(EngineSettings&)> change;
  std::string line;  // the line that must appear
};

TEST(SettingsListing, ChoosesBetweenTheVariantsOfALine) {
  // Whole numbers are truncated: 27.9 us is listed as 27, and a clip share of 1.004 as 100%. The
  // band limit of 99999.9 becomes 99999, whose five digits use up the column's padding, so it
  // joins the 2200 before it as "220099999"; rounding would have given 100000. The out-of-range
  // cases matter because converting such a float straight to int is undefined in C++, so the
  // listing has to limit the value first.
  const std::vector<VariantCase> cases = {
      {"azimuth needs a limit", [](EngineSettings& s) { s.StAzimEn = 1; s.stereo_image_a.StAzLim = 0.0f; },
       "STEREO:         No_AZIMUTH, No_BOOST, No_STIMAGE\n"},
      {"azimuth needs a speed", [](EngineSettings& s) { s.StAzimEn = 1; s.stereo_image_a.StAzSpd = 0.0f; },
       "STEREO:         No_AZIMUTH, No_BOOST, No_STIMAGE\n"},
      {"boost without reverb protection", [](EngineSettings& s) { s.StBoosEn = 1; },
       "STEREO:         No_AZIMUTH, BOOST x1.00 <x3.00 NoReverbProtect, No_STIMAGE\n"},
      {"50 us", [](EngineSettings& s) { s.FmPreOn = 1; }, "PRE-EMPHASIS:   ON  50us (FM Europe)\n"},
      {"any other time selector is 75 us", [](EngineSettings& s) { s.FmPreOn = 1; s.preemphasis.emphasis_choice = 7; },
       "PRE-EMPHASIS:   ON  75us (FM US)\n"},
      {"FM pre-emphasis before the lossy-compression one",
       [](EngineSettings& s) { s.FmPreOn = 1; s.LoEnab = 1; }, "PRE-EMPHASIS:   ON  50us (FM Europe)\n"},
      {"lossy-compression pre-emphasis", [](EngineSettings& s) { s.LoEnab = 1; s.LoTime = 27.9f; },
       "PRE-EMPHASIS:   ON  27us (lossy compression protection)\n"},
      {"de-emphasis needs the pre-emphasis", [](EngineSettings& s) { s.FmPreOut = 1; }, "DE-EMPHASIS:    OFF\n"},
      {"band limits without the equaliser line",
       [](EngineSettings& s) { s.MbEnable = 1; s.multiband_compressor.MbEnEq = 1; s.multiband_compressor.MbMaxB[10] = 99999.9f; },
       "MULTIBAND:      ON  limit: 6270 7290 7290 7120 7120 6780 5420 3560 220099999\nBANDPASS:"},
      {"peak-style single band", [](EngineSettings& s) { s.SiEnab = 1; }, "SINGLE BAND:    ON  x1.50 limit: 32767\n"},
      {"loudness at 0 is off", [](EngineSettings& s) { s.LdVal = 0.0f; }, "LOUDNESS:       OFF\n"},
      {"AGC target truncated", [](EngineSettings& s) { s.AgEnable = 1; s.agc.AgTarget = 87100.9f; s.agc.AgRmPA1 = 1.004f; },
       "AGC:            ON  target: 87100 (0.00 dB RMS), clip: 100% (2 bands)\n"},
      // A file may hold any float: a whole number beyond the int range is
      // listed at the range's end.
      {"time above the int range", [](EngineSettings& s) { s.LoEnab = 1; s.LoTime = 3.4028235e38f; },
       "PRE-EMPHASIS:   ON  2147483647us (lossy compression protection)\n"},
      {"time below the int range", [](EngineSettings& s) { s.LoEnab = 1; s.LoTime = -1e30f; },
       "PRE-EMPHASIS:   ON  -2147483648us (lossy compression protection)\n"},
      {"AGC clip share above the int range",
       [](EngineSettings& s) { s.AgEnable = 1; s.agc.AgTarget = 87100.9f; s.agc.AgRmPA1 = 1e30f; },
       "AGC:            ON  target: 87100 (0.00 dB RMS), clip: 2147483647% (2 bands)\n"},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh defaults for each case, so no case depends on what an earlier one switched on.
    EngineSettings s;
    c.change(s);
    const std::string text = listing_of(s);
    // A substring search, so the label at the start and the line break at the end of the expected
    // text are what make the match exact. The full listing is printed on failure.
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

TEST(SettingsListing, DecibelsRmsFollowSixDecibelsPerDoubling) {
  // The approximation of 20 log10(v / 87,100) by 6 log2(v / 87,100), in single
  // precision at the end.
  for (const float level : {87100.0f, 43550.0f, 32768.0f, 25000.0f, 1.0f, 1e6f}) {
    SCOPED_TRACE(level);
    // The tolerance grows with the distance from 87,100, since single-precision rounding error
    // grows with the size of the result. At level 1 the logarithm is about -16.4 and the result
    // about -98.5 dB, which allows roughly 0.00035; at 87,100 itself the allowance is 0.00002.
    EXPECT_NEAR(listing_db_rms(level), 6.0 * std::log2(level / 87100.0), 2e-5 * (1.0 + std::fabs(std::log2(level / 87100.0))));
  }
  // Half of the reference level against a plain -6, so this check does not lean on the formula
  // used in the loop.
  EXPECT_NEAR(listing_db_rms(43550.0f), -6.0f, 1e-5f);
}

TEST(SettingsListing, ProgramPrintsItForBothFlagsEvenWhenQuiet) {
  const test::ScratchFolder folder;
  test::write_file(folder.file("in.raw"), std::string(400, '\0'));
  for (const char* flag : {"-v", "-V"}) {
    SCOPED_TRACE(flag);
    test::ProgramStreams streams;
    streams.standard_error = folder.file("err.txt");
    // An assertion that ends the test, so the output of a failed run is not compared. Both flags
    // write to the same err.txt, and the comparison below expects it to hold the current run's
    // text alone.
    ASSERT_EQ(test::run_built_program({"-q", flag, "in.raw", "out.raw", "-s", ""}, folder.path(), {}, streams), 0);
    const std::string text = test::read_file(streams.standard_error);
    // -V frames the settings step with its rules; quiet leaves only those and the listing.
    const std::string expected = std::string(flag) == "-V"
                                     ? "VERBOSE INFO:\n" + std::string(76, '=') + "\n" + std::string(76, '=') + "\n\n" +
                                           kDefaultListing
                                     : kDefaultListing;
    // Equality rather than a search: a stray message printed despite -q fails the test.
    EXPECT_EQ(text, expected);
  }
}

// The listing shows a value as the settings file stored it, also where the
// stages read it held at its slider's end (the pre amplifier's 40).
TEST(SettingsListing, ProgramListsAStoredValueBeyondItsSliderAsStored) {
  const test::ScratchFolder folder;
  test::write_file(folder.file("in.raw"), std::string(400, '\0'));
  // Ten times the slider's end, so the stored and the held value print differently: x400.00
  // against x40.00.
  test::write_file(folder.file("far.orv"), "[Common]\nPre amplifier=400\n");
  test::ProgramStreams streams;
  streams.standard_error = folder.file("err.txt");
  ASSERT_EQ(test::run_built_program({"-q", "-v", "in.raw", "out.raw", "-s", "far.orv"}, folder.path(), {}, streams), 0);
  const std::string text = test::read_file(streams.standard_error);
  // Searches for the one line, as the rest of the listing is not under test here. The line break
  // after the number rules out a longer one.
  EXPECT_NE(text.find("PRE AMP:       x400.00\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace orvalis
