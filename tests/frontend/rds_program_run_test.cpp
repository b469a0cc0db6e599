// RDS as a receiver finds it in the built program's output: a WAVE file at
// 192 kHz run through a settings file that switches FM, stereo and RDS on. The
// program plans only the transforms its configuration asks for, so this is
// where an RDS filter left without its plan shows (a near-silent subcarrier
// that no receiver decodes), which an engine with every plan made up front
// cannot show.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "engine/rds_decoder.h"
#include "fm/rds_test_support.h"
#include "frontend/test_support.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::test::read_file;
using orvalis::test::write_file;

constexpr double kRate = 192000.0;
constexpr double kFullModulation = 32768.0;

// `seconds` of a mono 1 kHz tone at a quarter of full scale, as 16-bit stereo.
std::string tone_wave(double seconds) {
  std::vector<std::int16_t> words;
  const int frames = static_cast<int>(kRate * seconds);
  for (int i = 0; i < frames; ++i) {
    const auto x = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate)));
    words.push_back(x);
    words.push_back(x);
  }
  return orvalis::test::stereo_wave_bytes(orvalis::test::words_to_bytes(words), static_cast<std::uint32_t>(kRate));
}

// The left channel of a 16-bit stereo WAVE file with a 44-byte header.
std::vector<float> left_channel(const std::string& wave) {
  std::vector<float> left;
  if (wave.size() < 44) return left;
  const std::vector<std::int16_t> words = orvalis::test::bytes_to_words(wave.substr(44));
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) left.push_back(words[i]);
  return left;
}

struct BandReading {
  double rms = 0.0;
  double peak = 0.0;
};

// The part of `x` between low_hz and high_hz, cut by whole bins from stretches
// of 65,536 samples; RMS and peak are taken over the middle half of each
// stretch, away from the ringing of the cut at the stretch's ends.
BandReading band(const std::vector<float>& x, double low_hz, double high_hz) {
  constexpr int kOrder = 16;
  constexpr int kLength = 1 << kOrder;
  const orvalis::FftPlan* plan = orvalis::plan_for_order(kOrder);
  orvalis::AlignedArray<float> buffer = orvalis::make_aligned_array<float>(kLength + 2);
  const auto first_bin = static_cast<int>(std::ceil(low_hz * kLength / kRate));
  const auto last_bin = static_cast<int>(std::floor(high_hz * kLength / kRate));
  BandReading reading;
  double energy = 0.0;
  std::size_t count = 0;
  for (std::size_t start = 0; start + kLength <= x.size(); start += kLength / 2) {
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(start),
              x.begin() + static_cast<std::ptrdiff_t>(start + kLength), buffer.get());
    orvalis::fft_forward_in_place(buffer.get(), plan, nullptr);
    for (int k = 0; k <= kLength / 2; ++k) {
      if (k < first_bin || k > last_bin) buffer[2 * k] = buffer[2 * k + 1] = 0.0f;
    }
    orvalis::fft_inverse_in_place(buffer.get(), plan, nullptr);
    for (int i = kLength / 4; i < 3 * kLength / 4; ++i) {
      energy += static_cast<double>(buffer[i]) * buffer[i];
      reading.peak = std::max(reading.peak, std::fabs(static_cast<double>(buffer[i])));
      ++count;
    }
  }
  reading.rms = count > 0 ? std::sqrt(energy / static_cast<double>(count)) : 0.0;
  return reading;
}

class RdsProgramRun : public orvalis::test::WithFftPlans {
 protected:
  void SetUp() override { fs::create_directory(home_); }

  // Runs the program on in.wav at 192 kHz (the program takes the rate from its
  // command line, not from the file) with `settings` as its settings file;
  // returns the output file's bytes.
  std::string run_with_settings(const std::string& settings, orvalis::test::EnvironmentChanges environment = {}) {
    write_file(dir_ / "station.orv", settings);
    orvalis::test::ProgramStreams streams;
    streams.standard_error = (dir_ / "captured_stderr").string();
    environment.try_emplace("HOME", home_.string());
    const int status = orvalis::test::run_built_program({"-q", "-r", "192000", "in.wav", "out.wav", "-s", "station.orv"},
                                                        dir_.string(), environment, streams);
    EXPECT_EQ(status, 0) << read_file(streams.standard_error);
    return read_file(dir_ / "out.wav");
  }

  const orvalis::test::ScratchFolder folder_;
  const fs::path dir_ = folder_.path();
  const fs::path home_ = dir_ / "home";
};

// The subcarrier carries the RDS level the settings ask for (its envelope peaks
// at that share of full modulation), and a receiver reads PI, PS and radio
// text without a block error: with the default chain at a latency of 4096
// samples, and with the clip stage on at 1024.
TEST_F(RdsProgramRun, ReceiverReadsTheStationAtTheRdsLevelFromTheOutputFile) {
  struct Case {
    const char* name;
    const char* latency;
    const char* clip_stage;
    double rds_percent;
  };
  const Case cases[] = {
      {"default chain, latency 4096", "4096", "0", 4.5},
      {"clip stage, latency 1024", "1024", "1", 6.0},
  };
  write_file(dir_ / "in.wav", tone_wave(6.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string settings = std::string("[Common]\n") + "Latency (samples)=" + c.latency + "\n" +
                                 "Extra loudness - Enabled=" + c.clip_stage + "\n" +
                                 "[FM Transmitter]\n"
                                 "Enabled=1\n"
                                 "Stereo encoder enabled=1\n"
                                 "RDS encoder enabled=1\n"
                                 "RDS signal volume=" + std::to_string(c.rds_percent) + "\n"
                                 "RDS PI=23063\n"
                                 "RDS ClockTime Enabled=0\n"
                                 "RDS PS text=ORVALIS\n"
                                 "RDS RadioText text=HELLO FROM ORVALIS\n";
    const std::vector<float> composite = left_channel(run_with_settings(settings));
    ASSERT_GT(composite.size(), static_cast<std::size_t>(5.0 * kRate));

    // RDS fills 57 kHz +- 2.4 kHz; the programme and the pilot leave the band
    // empty. The envelope peaks at the level; a biphase signal on a
    // double-sideband carrier has about half its peak as RMS.
    const double level = 0.01 * c.rds_percent * kFullModulation;
    const BandReading rds = band(composite, 54000.0, 60000.0);
    std::printf("RDS band: peak %.1f, RMS %.1f for a level of %.1f\n", rds.peak, rds.rms, level);
    EXPECT_NEAR(rds.peak, level, 0.05 * level);
    EXPECT_GT(rds.rms, 0.4 * level);
    EXPECT_LT(rds.rms, 0.6 * level);

    orvalis::test::RdsDecoder decoder;
    decoder.decode(composite, kRate);
    ASSERT_GT(decoder.groups().size(), 50u);  // about 11.4 groups per second
    EXPECT_EQ(decoder.block_errors(), 0);
    for (const auto& g : decoder.groups()) ASSERT_EQ(g.blocks[0], 0x5A17);
    const std::vector<orvalis::test::RdsDecoder::PsSeen> ps = decoder.ps_sequence();
    ASSERT_FALSE(ps.empty());
    for (const auto& seen : ps) EXPECT_EQ(seen.text, "ORVALIS ");
    EXPECT_EQ(decoder.radio_text().substr(0, 18), "HELLO FROM ORVALIS");
  }
}

// A clock-time group as a receiver reads it, and where it started.
struct ClockTimeSeen {
  double seconds;
  int modified_julian_day;
  int hour;
  int minute;
  int half_hour_offset;  // signed
};

std::vector<ClockTimeSeen> clock_times(const orvalis::test::RdsDecoder& decoder, double tuned_in_seconds) {
  std::vector<ClockTimeSeen> seen;
  for (const auto& g : decoder.groups()) {
    if ((g.blocks[1] >> 11) != 8) continue;  // 4A
    const orvalis::test::RdsClockTime t = orvalis::test::rds_clock_time(g.blocks[1], g.blocks[2], g.blocks[3]);
    seen.push_back({tuned_in_seconds + static_cast<double>(g.sample) / kRate, t.mjd, t.hour, t.minute,
                    t.offset_half_hours});
  }
  return seen;
}

// A seeded run reads no clock: its RDS clock starts at 2000-01-01 00:00 UTC
// with no local offset and advances with the samples, so that a run in
// another time zone, started in another second, gives the same bytes, and a
// minute of samples in, its clock-time group says 00:01 of that day.
TEST_F(RdsProgramRun, ASeededRunSendsItsOwnClockWhateverTheZoneAndTheHour) {
  write_file(dir_ / "in.wav", tone_wave(61.5));
  const std::string settings =
      "[FM Transmitter]\n"
      "Enabled=1\n"
      "Stereo encoder enabled=1\n"
      "RDS encoder enabled=1\n"
      "RDS PI=23063\n"
      "RDS ClockTime Enabled=1\n"
      "RDS PS text=ORVALIS\n";
  const struct {
    const char* zone;
  } runs[] = {{"UTC0"}, {"NZST-12NZDT,M9.5.0,M4.1.0/3"}};
  std::string first;
  std::time_t first_started = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.zone);
    // Each run starts in a later second of the wall clock than the one before.
    while (std::time(nullptr) == first_started) std::this_thread::yield();
    const std::time_t started = std::time(nullptr);
    const std::string output = run_with_settings(settings, {{"TZ", std::string(run.zone)}});
    if (first.empty()) {
      first = output;
      first_started = started;
      // A receiver tuned in from the 57th second on.
      const std::vector<float> composite = left_channel(output);
      constexpr double kTunedIn = 57.0;
      const auto from = static_cast<std::ptrdiff_t>(kTunedIn * kRate);
      ASSERT_GT(composite.size(), static_cast<std::size_t>(61.0 * kRate));
      orvalis::test::RdsDecoder decoder;
      decoder.decode(std::vector<float>(composite.begin() + from, composite.end()), kRate);
      EXPECT_EQ(decoder.block_errors(), 0);
      const std::vector<ClockTimeSeen> seen = clock_times(decoder, kTunedIn);
      // The next minute's group goes out as its second 0 begins (groups are
      // 104 bits of 1187.5 a second).
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_NEAR(seen[0].seconds, 60.0, 0.2);
      EXPECT_EQ(seen[0].modified_julian_day, 51544);  // 2000-01-01
      EXPECT_EQ(seen[0].hour, 0);
      EXPECT_EQ(seen[0].minute, 1);
      EXPECT_EQ(seen[0].half_hour_offset, 0);
    } else {
      EXPECT_TRUE(output == first) << "the seeded output differs";
    }
  }
}

}  // namespace ORVALIS_FILE_NAMESPACE
