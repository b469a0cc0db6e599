// Every built-in preset's sound, and each example settings file's, pinned by a
// fingerprint: the program runs each on one short generated programme, and the
// output's level in every third-octave band, of its mid and its side, over four
// time slices, is compared with the table kept in preset_fingerprints.txt beside
// this file, within the tolerance written there (with how it was measured). A
// change to what any preset gives shows here, on whichever stage path the
// preset reaches, even where no behaviour test reads that path.
//
// Bands more than kComparedRangeDb below the loudest band of their slice are
// not compared: there (the side of a mono preset, the bass below a high-pass)
// the last bits rule, and FFTW's choice of code alone moved them by up to
// 11 dB.
//
// A change of sound that is meant is written into the table by
// tools/regenerate_fingerprints.sh, in the commit that says why. With
// ORVALIS_FINGERPRINT_OUTPUT naming a file, each run appends its row there
// instead of comparing (that is how the script writes the table).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "frontend/test_support.h"
#include "presets/preset_catalogue.h"

namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;
using orvalis::test::read_file;
using orvalis::test::write_file;

constexpr double kSeconds = 3.0;
constexpr int kSlices = 4;
// Third-octave bands by their base-ten centres 10^(n/10): 31.6 Hz upwards,
// while the centre lies below 95 % of the rate's upper limit.
constexpr int kFirstBand = 15;
// Levels below this count as this: the 16-bit floor, where only the dither
// and the last bit move.
constexpr double kFloorDb = -100.0;
constexpr double kComparedRangeDb = 40.0;

struct FingerprintRun {
  std::string name;                    // as the table names it
  std::vector<std::string> arguments;  // besides the input and output files
  std::uint32_t rate_hz = 44100;
};

std::vector<FingerprintRun> fingerprint_runs() {
  std::vector<FingerprintRun> runs;
  orvalis::PresetCatalogue catalogue;
  catalogue.build(false);
  for (const orvalis::PresetCategory& category : catalogue.categories()) {
    for (const std::string& entry : category.entries) {
      // Headings and gaps of the listing, not presets.
      if (entry.empty() || entry.front() == '@') continue;
      const std::string name = category.name + "/" + entry;
      runs.push_back({name, {"-p", name}});
    }
  }
  runs.push_back({"examples/web-stream-44k.orv", {"-s", std::string(ORVALIS_EXAMPLES) + "/web-stream-44k.orv"}});
  runs.push_back({"examples/fm-station-192k.orv",
                  {"-s", std::string(ORVALIS_EXAMPLES) + "/fm-station-192k.orv", "-r", "192000"},
                  192000});
  return runs;
}

// A short stereo programme with something for every stage: a kick and a bass
// line (the bass stages and the low bands), chords whose voices differ between
// the channels (the stereo stages), a snare and a hi-hat (the limiters' attack,
// the treble), a sibilant burst (the de-esser), a treble tone and a noise floor
// (the hiss filter); a quiet passage in the middle (the gates and the AGC's
// slow side). The noise is seeded: the same words on every machine.
std::vector<std::int16_t> programme_words(std::uint32_t rate_hz) {
  const double rate = rate_hz;
  const int frames = static_cast<int>(kSeconds * rate);
  std::uint32_t state = 20261216u;
  const auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<std::int32_t>(state)) / 2147483648.0;
  };
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  const double bass_notes[] = {55.0, 65.41, 73.42, 49.0};
  const double chord_roots[] = {220.0, 261.63, 293.66, 196.0};
  const double voice_ratios[] = {1.0, 1.26, 1.5};
  double kick_phase = 0.0;
  double bass_phase = 0.0;
  double voice_phase[3] = {0.0, 0.0, 0.0};
  double snare_low = 0.0;
  double last_noise = 0.0;
  std::vector<double> samples(2 * static_cast<std::size_t>(frames));
  double peak = 0.0;
  for (int i = 0; i < frames; ++i) {
    const double t = i / rate;
    const int bar = static_cast<int>(t / 0.75) % 4;
    const double gain = t >= 1.2 && t < 1.9 ? 0.1 : 1.0;
    const double kick_time = std::fmod(t, 0.5);
    kick_phase += kTwoPi * (45.0 + 80.0 * std::exp(-kick_time / 0.03)) / rate;
    const double kick = 0.55 * std::exp(-kick_time / 0.12) * std::sin(kick_phase);
    bass_phase += kTwoPi * bass_notes[bar] / rate;
    const double bass = 0.22 * (std::sin(bass_phase) + 0.4 * std::sin(2.0 * bass_phase) + 0.2 * std::sin(3.0 * bass_phase));
    const double snare_time = std::fmod(t + 0.25, 0.5);
    snare_low += 0.35 * (noise() - snare_low);
    const double snare = 0.3 * std::exp(-snare_time / 0.08) * (snare_low + 0.3 * std::sin(kTwoPi * 190.0 * t));
    const double n = noise();
    const double hat = 0.12 * std::exp(-std::fmod(t, 0.125) / 0.025) * (n - last_noise);
    last_noise = n;
    double chord_left = 0.0;
    double chord_right = 0.0;
    for (int v = 0; v < 3; ++v) {
      voice_phase[v] += kTwoPi * chord_roots[bar] * voice_ratios[v] / rate;
      for (int h = 1; h <= 8; ++h) {
        const double level = 0.05 / h;
        chord_left += level * std::sin(h * voice_phase[v]);
        chord_right += level * std::sin(h * voice_phase[v] + 0.9 * (v + 1));
      }
    }
    const double sibilance = t >= 2.0 && t < 2.4 ? 0.06 * std::sin(kTwoPi * 7000.0 * t) * noise() : 0.0;
    const double treble = 0.01 * std::sin(kTwoPi * 12000.0 * t);
    const double floor = 0.003 * noise();
    const double left = gain * (kick + 0.8 * bass + snare + 0.7 * hat + chord_left + sibilance + treble) + floor;
    const double right = gain * (kick + 0.6 * bass + snare + hat + chord_right + 0.8 * sibilance) + floor;
    samples[2 * static_cast<std::size_t>(i)] = left;
    samples[2 * static_cast<std::size_t>(i) + 1] = right;
    peak = std::max({peak, std::fabs(left), std::fabs(right)});
  }
  // Peaks at -3 dB of full scale.
  const double scale = 0.708 * 32767.0 / peak;
  std::vector<std::int16_t> words(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    words[i] = static_cast<std::int16_t>(std::lround(samples[i] * scale));
  }
  return words;
}

int band_count(std::uint32_t rate_hz) {
  int count = 0;
  while (std::pow(10.0, (kFirstBand + count) / 10.0) < 0.475 * rate_hz) ++count;
  return count;
}

double level_db(double power) { return std::max(kFloorDb, 10.0 * std::log10(std::max(power, 1e-30))); }

// Per slice: the mid's band levels, then the side's (dB of full scale).
std::vector<double> fingerprint(const std::vector<std::int16_t>& words, std::uint32_t rate_hz) {
  // Bins of at most 5.9 Hz, so that the lowest band holds two.
  int order = 1;
  while ((1 << order) < rate_hz / 5.9) ++order;
  const int size = 1 << order;
  orvalis::FftPlanTable::require_orders(order, order);
  const orvalis::FftPlan* plan = orvalis::plan_for_order(order);
  const orvalis::AlignedArray<float> buffer = orvalis::make_aligned_array<float>(static_cast<std::size_t>(size) + 2);
  std::vector<double> window(static_cast<std::size_t>(size));
  double window_power = 0.0;
  for (int k = 0; k < size; ++k) {
    window[static_cast<std::size_t>(k)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / size);
    window_power += window[static_cast<std::size_t>(k)] * window[static_cast<std::size_t>(k)];
  }
  const int bands = band_count(rate_hz);
  // Each band's bins [first, end), found once: the bins whose frequency lies
  // within a tenth of a decade around its centre.
  std::vector<std::pair<int, int>> band_bins;
  for (int band = 0; band < bands; ++band) {
    const double centre = std::pow(10.0, (kFirstBand + band) / 10.0);
    const double low = centre * std::pow(10.0, -0.05);
    const double high = centre * std::pow(10.0, 0.05);
    int first_bin = size / 2;
    int end_bin = 1;
    for (int bin = 1; bin < size / 2; ++bin) {
      const double hz = static_cast<double>(bin) * rate_hz / size;
      if (hz < low || hz >= high) continue;
      first_bin = std::min(first_bin, bin);
      end_bin = bin + 1;
    }
    band_bins.emplace_back(first_bin, end_bin);
  }
  const std::size_t frames = words.size() / 2;
  const std::size_t slice_frames = frames / kSlices;
  std::vector<double> cells;
  for (int slice = 0; slice < kSlices; ++slice) {
    const std::size_t first = static_cast<std::size_t>(slice) * slice_frames;
    std::vector<double> power[2] = {std::vector<double>(static_cast<std::size_t>(bands)),
                                    std::vector<double>(static_cast<std::size_t>(bands))};
    int windows = 0;
    for (std::size_t start = first; start + static_cast<std::size_t>(size) <= first + slice_frames;
         start += static_cast<std::size_t>(size) / 2, ++windows) {
      for (int channel = 0; channel < 2; ++channel) {
        for (int k = 0; k < size; ++k) {
          const std::size_t at = 2 * (start + static_cast<std::size_t>(k));
          const double left = words[at] / 32768.0;
          const double right = words[at + 1] / 32768.0;
          const double x = channel == 0 ? 0.5 * (left + right) : 0.5 * (left - right);
          buffer[static_cast<std::size_t>(k)] = static_cast<float>(x * window[static_cast<std::size_t>(k)]);
        }
        orvalis::fft_forward_in_place(buffer.get(), plan, nullptr);
        for (int band = 0; band < bands; ++band) {
          const auto [first_bin, end_bin] = band_bins[static_cast<std::size_t>(band)];
          for (int bin = first_bin; bin < end_bin; ++bin) {
            const double re = buffer[2 * static_cast<std::size_t>(bin)];
            const double im = buffer[2 * static_cast<std::size_t>(bin) + 1];
            power[channel][static_cast<std::size_t>(band)] += re * re + im * im;
          }
        }
      }
    }
    // A full-scale sine gives its mean square, -3 dB, in its band.
    const double normaliser = 2.0 / (static_cast<double>(size) * window_power * std::max(windows, 1));
    for (int channel = 0; channel < 2; ++channel) {
      for (const double p : power[channel]) cells.push_back(level_db(p * normaliser));
    }
  }
  return cells;
}

// What cell `at` of a fingerprint at `rate_hz` stands for, for messages.
std::string cell_name(std::size_t at, std::uint32_t rate_hz) {
  const auto bands = static_cast<std::size_t>(band_count(rate_hz));
  const std::size_t in_slice = at % (2 * bands);
  std::ostringstream name;
  name << "slice " << at / (2 * bands) + 1 << ", " << (in_slice < bands ? "mid" : "side") << " band "
       << std::lround(std::pow(10.0, (kFirstBand + static_cast<int>(in_slice % bands)) / 10.0)) << " Hz";
  return name.str();
}

struct FingerprintTable {
  double tolerance_db = -1.0;  // negative: none given
  std::map<std::string, std::vector<double>> rows;
};

// "tolerance_db <dB>", then one row a run: its name, a tab, its cells.
const FingerprintTable& stored_table() {
  static const FingerprintTable table = [] {
    FingerprintTable read;
    std::istringstream lines(read_file(ORVALIS_FINGERPRINT_TABLE));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == '#') continue;
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) {
        std::istringstream words(line);
        std::string key;
        if (words >> key && key == "tolerance_db") words >> read.tolerance_db;
        continue;
      }
      std::istringstream cells(line.substr(tab + 1));
      std::vector<double>& row = read.rows[line.substr(0, tab)];
      for (double cell = 0.0; cells >> cell;) row.push_back(cell);
    }
    return read;
  }();
  return table;
}

const char* output_table() {
  const char* named = std::getenv("ORVALIS_FINGERPRINT_OUTPUT");
  return named != nullptr && *named != '\0' ? named : nullptr;
}

class PresetFingerprint : public ::testing::TestWithParam<FingerprintRun> {};

TEST_P(PresetFingerprint, SoundsAsTheTableRecords) {
  const FingerprintRun& run = GetParam();
  const orvalis::test::ScratchFolder folder;
  const fs::path dir = folder.path();
  fs::create_directory(dir / "home");
  write_file(dir / "home" / "dsp_orvalis.ini", "");
  write_file(dir / "in.wav", orvalis::test::stereo_wave_bytes(
                                 orvalis::test::words_to_bytes(programme_words(run.rate_hz)), run.rate_hz));
  std::vector<std::string> arguments = {"in.wav", "out.wav", "-q"};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  orvalis::test::ProgramStreams streams;
  streams.standard_error = (dir / "stderr").string();
  ASSERT_EQ(orvalis::test::run_built_program(arguments, dir.string(),
                                             {{"HOME", (dir / "home").string()}, {"USERPROFILE", std::nullopt}},
                                             streams),
            0)
      << read_file(dir / "stderr");
  const std::string output = read_file(dir / "out.wav");
  ASSERT_GT(output.size(), 44u);
  const std::vector<double> cells =
      fingerprint(orvalis::test::bytes_to_words(output.substr(44)), run.rate_hz);

  if (const char* table_file = output_table()) {
    std::ofstream out(table_file, std::ios::app);
    out << run.name << '\t';
    char text[32];
    for (std::size_t i = 0; i < cells.size(); ++i) {
      std::snprintf(text, sizeof text, "%s%.3f", i == 0 ? "" : " ", cells[i]);
      out << text;
    }
    out << '\n';
    ASSERT_TRUE(out.good()) << table_file;
    return;
  }

  const FingerprintTable& table = stored_table();
  ASSERT_GE(table.tolerance_db, 0.0) << "no tolerance_db in " << ORVALIS_FINGERPRINT_TABLE;
  const auto row = table.rows.find(run.name);
  ASSERT_NE(row, table.rows.end()) << run.name << " has no row in " << ORVALIS_FINGERPRINT_TABLE
                                   << ": run tools/regenerate_fingerprints.sh";
  ASSERT_EQ(row->second.size(), cells.size()) << run.name;
  const std::vector<double>& recorded = row->second;
  const std::size_t per_slice = 2 * static_cast<std::size_t>(band_count(run.rate_hz));
  std::size_t worst = 0;
  double worst_difference = 0.0;
  int outside = 0;
  for (std::size_t first = 0; first + per_slice <= cells.size(); first += per_slice) {
    const double loudest = *std::max_element(recorded.begin() + static_cast<std::ptrdiff_t>(first),
                                             recorded.begin() + static_cast<std::ptrdiff_t>(first + per_slice));
    for (std::size_t i = first; i < first + per_slice; ++i) {
      if (std::max(cells[i], recorded[i]) < loudest - kComparedRangeDb) continue;
      const double difference = std::fabs(cells[i] - recorded[i]);
      if (difference > table.tolerance_db) ++outside;
      if (difference > worst_difference) {
        worst_difference = difference;
        worst = i;
      }
    }
  }
  EXPECT_EQ(outside, 0) << run.name << " no longer sounds as the table records: " << outside << " of "
                        << cells.size() << " cells differ by more than " << table.tolerance_db
                        << " dB; the most at " << cell_name(worst, run.rate_hz) << ", " << recorded[worst]
                        << " dB recorded, " << cells[worst]
                        << " dB now. A change of sound that is meant: tools/regenerate_fingerprints.sh";
}

std::string test_name(const ::testing::TestParamInfo<FingerprintRun>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char c : info.param.name) {
    name += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryPresetAndExample, PresetFingerprint, ::testing::ValuesIn(fingerprint_runs()),
                         test_name);

// The table holds one row for each run and no other: a preset added, renamed
// or removed is written into it too.
TEST(PresetFingerprintTable, HoldsARowForEachRunAndNoOther) {
  if (output_table() != nullptr) GTEST_SKIP() << "the table is being written";
  std::set<std::string> runs;
  for (const FingerprintRun& run : fingerprint_runs()) runs.insert(run.name);
  std::set<std::string> rows;
  for (const auto& [name, cells] : stored_table().rows) rows.insert(name);
  std::vector<std::string> without_row;
  std::set_difference(runs.begin(), runs.end(), rows.begin(), rows.end(), std::back_inserter(without_row));
  std::vector<std::string> stale;
  std::set_difference(rows.begin(), rows.end(), runs.begin(), runs.end(), std::back_inserter(stale));
  EXPECT_TRUE(without_row.empty()) << without_row.size() << " runs without a row, the first " << without_row.front();
  EXPECT_TRUE(stale.empty()) << stale.size() << " rows of no run, the first " << stale.front();
}

}  // namespace ORVALIS_FILE_NAMESPACE
