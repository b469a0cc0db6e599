// How much faster than real time the engine runs with one stage switched on at a
// time, with the default road, and with every stage on; single- and multi-core.
//
// Usage: bench_stage_speed [seconds of programme] [only this case, "-" for all] [input rate, Hz]
//                          [programme file]
// A case is a switch name, or "default", "agc3bands", "bassprotection",
// "multiband9" (both multiband dynamics instances at nine bands), "limiters",
// "fmmultiplex", "fmchain" or "all". At 192,000 Hz the "fmchain" row gives the
// speed of an FM station's output: the FM stages, the limiters and the
// multiplex with stereo and RDS, held by the composite clipper.
// The programme is loud, clipped tones (the worst case of the declipper and the
// clippers) unless a file of raw 16-bit little-endian stereo samples at the
// input rate is given: real music, as bench/report.sh decodes it. The first
// `seconds` of it are used; a shorter file is used whole.
// Prints one row per case and use of the cores (single: one core; multi: the
// chain's workers inside each block; pipe: those and the pipelined engine, one
// block per group of stages at once): the switch, cores, real-time factor, ns per sample,
// and a hash of the output bytes with the engine's delay removed (the random
// state is seeded the same for every run, and RDS carries no wall-clock time):
// equal hashes show equal output, also between two builds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "core/fp_mode.h"
#include "core/random.h"
#include "engine/chain_table.h"
#include "engine/engine.h"
#include "support/stage_switches.h"

namespace {

using orvalis::Engine;
using orvalis::EngineSettings;

// The input rate: 44,100 Hz unless given.
float rate_hz = 44100.0f;

// Loud, clipped stereo tones with a little noise, the same on every run.
std::vector<float> programme(int frames) {
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  std::uint32_t state = 12345;
  for (int i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const double t = i / static_cast<double>(rate_hz);
    const double left = 20000.0 * std::sin(2.0 * std::numbers::pi * 441.0 * t) +
                        6000.0 * std::sin(2.0 * std::numbers::pi * 7000.0 * t);
    const double right = 18000.0 * std::sin(2.0 * std::numbers::pi * 97.0 * t) + 3000.0 * noise;
    x[2 * static_cast<std::size_t>(i)] = static_cast<float>(std::clamp(left, -16000.0, 16000.0));
    x[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(std::clamp(right, -16000.0, 16000.0));
  }
  return x;
}

// The first `frames` stereo frames of a raw 16-bit little-endian file, or fewer
// when the file is shorter; exits with a message when it cannot be read.
std::vector<float> programme_from_file(const char* path, int frames) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "bench_stage_speed: cannot open %s\n", path);
    std::exit(2);
  }
  std::vector<unsigned char> bytes(4 * static_cast<std::size_t>(frames));
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file) / 4 * 4;
  std::fclose(file);
  if (got == 0) {
    std::fprintf(stderr, "bench_stage_speed: %s holds no stereo frame\n", path);
    std::exit(2);
  }
  std::vector<float> x(got / 2);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  }
  return x;
}

using orvalis::test::kStageSwitches;
using Switch = orvalis::test::StageSwitch;

// Cases that set more than one switch or a switch inside a settings record.
struct Setup {
  const char* name;
  void (*apply)(EngineSettings&);
};
void final_limiter_on(EngineSettings& s) {
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiPrOn = 1;
}
const Setup kSetups[] = {
    {"FiLiPrOn", final_limiter_on},
    {"limiters", [](EngineSettings& s) {
       final_limiter_on(s);
       s.HaEnab = 1;
       s.OvEnab = 1;
     }},
    // The AGC in three bands with both parts of its bass and highs pre-stage.
    {"agc3bands", [](EngineSettings& s) {
       s.AgEnable = 1;
       s.agc.AgBands = 3;
       s.agc.AgSepBOn = 1;
       s.agc.AHSepHOn = 1;
     }},
    // Both multiband dynamics instances with all nine bands.
    {"multiband9", [](EngineSettings& s) {
       s.Mb3Enab = 1;
       s.Mb3Enab2176 = 1;
       s.mb3.band_count = 9;
       s.nd.band_count = 9;
     }},
    // The multiplex alone: pilot, stereo subcarrier and RDS on the default road.
    {"fmmultiplex", [](EngineSettings& s) {
       s.FmEnab = 1;
       s.FmEncSte = 1;
       s.FmEncRds = 1;
     }},
    // An FM station: pre-emphasis, hiss filter, limiters, BS412 and the multiplex
    // with stereo and RDS; at four times the internal rate the composite clipper
    // holds the multiplex's peaks.
    {"fmchain", [](EngineSettings& s) {
       final_limiter_on(s);
       s.FmEnab = 1;
       s.FmEncSte = 1;
       s.FmEncRds = 1;
       s.FmPreOn = 1;
       s.FmHiEnab = 1;
       s.HaEnab = 1;
       s.LdEnab = 1;
       s.B412On = 1;
       s.AgEnable = 1;
       s.COMPOS = 1;
     }},
    // The bass protection runs only together with the Dorededi Zededod switch.
    {"bassprotection", [](EngineSettings& s) {
       s.LdBsPrEn = 1;
       s.LdEnab = 1;
     }},
    // Each multiband dynamics instance alone with all nine bands ("mb3_9",
    // "nd_9"), and "mb3_9_mixed".
    {"mb3_9", [](EngineSettings& s) {
       s.Mb3Enab = 1;
       s.mb3.band_count = 9;
     }},
    {"nd_9", [](EngineSettings& s) {
       s.Mb3Enab2176 = 1;
       s.nd.band_count = 9;
     }},
    // The nine-band multiband dynamics uncoupled, with the detection types and
    // look-ahead (none or some) varied over the bands.
    {"mb3_9_mixed", [](EngineSettings& s) {
       s.Mb3Enab = 1;
       s.mb3.band_count = 9;
       s.mb3.coupling = 0.0f;
       const int types[3] = {0, 1, 4};
       for (int i = 0; i < 9; ++i) {
         s.mb3.bands[i].detection_type = types[i % 3];
         s.mb3.bands[i].lookahead_ms = i % 2 == 0 ? 2.0f : 0.0f;
         s.mb3.bands[i].channel_separation = i % 4 == 0 ? 1.0f : 0.3f;
         s.mb3.bands[i].fast_attack_on = i % 3 == 1 ? 1 : 0;
       }
     }},
};

// FNV-1a over the bytes of the output.
std::uint64_t output_hash(const std::vector<float>& output) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(output.data());
  for (std::size_t i = 0; i < output.size() * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// Seconds to run the whole programme through a new engine set up by `setup`
// (construction and planning are not timed).
double run_seconds(const std::vector<float>& input, const std::function<void(EngineSettings&)>& setup,
                   bool pipelined, std::uint64_t* hash, bool* program_pipelines) {
  // Aligned like the program's engine: the FFT plans chosen depend on buffer alignment.
  auto engine = orvalis::make_aligned_object<Engine>();
  // After construction, which seeds from the clock: every process then gives the
  // same bytes for the same case, so hashes compare across builds.
  orvalis::seed_random(1);
  setup(engine->settings);
  // RDS carries the wall-clock time twice: the clock-time group, sent when a
  // minute turns (a run that spans the turn differs from one that does not, more
  // often the slower the machine), and the clock frames of the default station
  // name, which show the seconds. Both go, so that the hash depends on the audio
  // path alone.
  engine->settings.rds.FmRdsClo = 0;
  std::snprintf(engine->settings.rds.FmRdsPS, sizeof engine->settings.rds.FmRdsPS, "%s",
                "2s:QZ/2s:ORVALIS/<1=1.5s,2..-2=2t,-1=1.5s:WWW.ORVALIS.EXAMPLE");
  engine->apply_settings();
  engine->set_pipelined(pipelined);
  std::vector<float> buffer = input;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t c = 0; c < buffer.size(); ++c) {
    engine->process_sample(&buffer[c], rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
  }
  const auto stop = std::chrono::steady_clock::now();
  // The hash covers the output as the program writes it: the engine's delay
  // dropped from the front and its tail run out with silence, so that engines
  // of different delays that give the same audio hash alike.
  const std::size_t delay = std::min<std::size_t>(static_cast<std::size_t>(engine->output_delay()), buffer.size());
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(delay));
  for (std::size_t i = 0; i < delay; ++i) {
    const std::size_t c = input.size() + i;
    float zero = 0.0f;
    engine->process_sample(&zero, rate_hz, (c & 0x7FF) == 0, static_cast<int>(c & 1));
    buffer.push_back(zero);
  }
  *hash = output_hash(buffer);
  *program_pipelines = orvalis::pipeline_pays(engine->settings, engine->derived, engine->derived.active_block_order);
  return std::chrono::duration<double>(stop - start).count();
}

// How the cores are used: one, the chain's workers inside each block, or the
// workers and the pipeline (two blocks at once).
enum class Cores { single, multi, pipelined };

void report(const char* name, Cores cores, const std::vector<float>& input,
            const std::function<void(EngineSettings&)>& setup) {
  const bool multicore = cores != Cores::single;
  const auto with_cores = [&](EngineSettings& s) {
    setup(s);
    s.GlobMCor = multicore ? 1 : 0;
    s.derived.multicore_allowed = multicore ? 1 : 0;
  };
  // Best of three: the least disturbed run.
  double best = 1e30;
  std::uint64_t hash = 0;
  bool program_pipelines = false;
  for (int i = 0; i < 3; ++i) {
    best = std::min(best, run_seconds(input, with_cores, cores == Cores::pipelined, &hash, &program_pipelines));
  }
  const double seconds_of_audio = static_cast<double>(input.size()) / 2.0 / rate_hz;
  const double ns_per_sample = best * 1e9 / static_cast<double>(input.size());
  const char* cores_name = cores == Cores::single ? "single" : cores == Cores::multi ? "multi" : "pipe";
  // On the pipe rows: whether a multicore file run of the program pipelines
  // this case (it does only where the chain table's costs say it pays).
  const char* program = cores != Cores::pipelined ? "" : program_pipelines ? "  file runs pipelined" : "  file runs not";
  std::printf("%-12s %-6s %10.1f x %10.1f ns/sample  %016llx%s\n", name, cores_name, seconds_of_audio / best,
              ns_per_sample, static_cast<unsigned long long>(hash), program);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  // "-" (or nothing) for every case.
  const std::string only = argc > 2 && std::string(argv[2]) != "-" ? argv[2] : "";
  if (argc > 3) rate_hz = static_cast<float>(std::atof(argv[3]));
  // As the program does: denormals cost time, and every thread must round alike.
  orvalis::enable_flush_to_zero();
  const int frames = static_cast<int>(seconds * rate_hz);
  const std::vector<float> input = argc > 4 ? programme_from_file(argv[4], frames) : programme(frames);
  std::printf("%-12s %-6s %12s %20s  %s\n", "stage", "cores", "real time", "per sample", "output hash");
  for (Cores cores : {Cores::single, Cores::multi, Cores::pipelined}) {
    if (only.empty() || only == "default") report("default", cores, input, [](EngineSettings&) {});
    for (const Switch& sw : kStageSwitches) {
      if (!only.empty() && only != sw.name) continue;
      report(sw.name, cores, input, [&](EngineSettings& s) { s.*sw.field = 1; });
    }
    for (const Setup& setup : kSetups) {
      if (only.empty() || only == setup.name) report(setup.name, cores, input, setup.apply);
    }
    if (only.empty() || only == "all") {
      report("all", cores, input, [](EngineSettings& s) {
        for (const Switch& sw : kStageSwitches) s.*sw.field = 1;
        final_limiter_on(s);
      });
    }
  }
  // Estimated plans run some transforms far slower: say which the figures had
  // (a case may have planned no transform at all, so every order is made here).
  orvalis::FftPlanTable::create();
  std::printf("FFT plans: %s\n", orvalis::FftPlanTable::plans_from_built_in_wisdom()
                                      ? "timed, from the built-in wisdom"
                                      : "estimated by FFTW (no built-in wisdom for this processor)");
  orvalis::FftPlanTable::destroy();
  return 0;
}
