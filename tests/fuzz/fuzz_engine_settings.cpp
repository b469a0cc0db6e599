// A settings file run through the engine: the file is loaded as `-s` loads it
// (the registry reads it and copies it into the engine's settings, the engine
// takes the station data and the derived AGC level, the registry copies back),
// then every stage is switched on, and the engine processes a few short blocks
// of a fixed, sounding stereo programme. A finding is an output sample that is
// not finite, or an output that is silent from the end of the engine's delay
// on while the programme sounds, unless the file asked for silence (below).
//
// Input: the file's bytes.
//
// Cost per input. The registry is built once and put back from a snapshot before
// each input, as the settings-file target does. The engine has no way back to
// its construction state short of being built again, and being built is cheap
// (its buffers are mapped, not cleared, and most are never touched at this
// size), so each input gets a fresh engine: nothing one input leaves in a stage
// can change what the next one does. The random state is seeded the same for
// every input, and the worker threads stay idle (the multicore path is off),
// so an input gives the same result on every run.
//
// Geometry. The block order is held to at most 11: the bass AGC and the post
// filter need 11, the convolver's low-latency form runs below 11 and stays
// reachable through a file's 9 or 10. The input rate is the lowest at which the
// engine decimates by four, so the multiplex runs at four times the internal
// rate with RDS possible. The programme is long enough for the engine's delay
// and kBlocksAfterDelay blocks more.
//
// Every stage on: each stage switch is set after the load, so a file cannot
// switch a stage off. The two switches that take another stage's place keep the
// file's value: the third multiband dynamics replaces the older multiband
// compressor, and Singleband Compressor 2 the classic single-band compressor;
// switching them on would keep the stages they replace from ever running. The
// final limiter and its pre-limiter are switched on as well.
//
// Silence a file may ask for, which is not flagged: an input gain, a post
// amplification, the final limiter's pre-amplification or the BS412 input
// amplification of (nearly) zero, any "output only the difference" switch (a
// stage that changes little leaves little difference), an output level of
// (nearly) zero in Singleband Compressor 2, the Post Agc Compressor or the third
// multiband dynamics (the stage's whole output or every band of it), and an
// output filter whose high-pass lies at or above its low-pass (the band-pass
// passes nothing). Not a number and infinities in any of these are not
// asked-for silence.
//
// With ORVALIS_FUZZ_PRINT_LEVEL set, each input prints the output's peak after
// the delay and the delay, to check a seed or a finding by hand.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/aligned_memory.h"
#include "core/fft_plan_table.h"
#include "core/fp_mode.h"
#include "core/random.h"
#include "engine/engine.h"
#include "params/parameter_registry.h"
#include "params/registry_snapshot.h"
#include "records/engine_settings.h"
#include "settings/settings_file_reader.h"
#include "support/stage_switches.h"

namespace {

using orvalis::Engine;
using orvalis::EngineSettings;

// The lowest input rate at which the engine decimates by four (126 kHz and up).
constexpr float kRateHz = 128000.0f;
constexpr int kMaxOrder = 11;
constexpr int kBlocksAfterDelay = 2;
constexpr std::uint32_t kRandomSeed = 1;
// Below one step of 16-bit output.
constexpr float kSilentPeak = 1.0f;
constexpr float kSilentGain = 1e-4f;  // -80 dB

bool near_zero(float gain) { return std::fabs(gain) < kSilentGain; }

bool band_output_silenced(const orvalis::BandSettings& band) { return near_zero(band.output_level); }

// Whether the file itself asks for an output that may be silent (see the top).
bool silence_asked_for(const EngineSettings& s) {
  if (near_zero(s.MainPreA) || near_zero(s.MainPosA)) return true;
  if (near_zero(s.final_limiter.FiLiAmp) || near_zero(s.bs412.B412Amp)) return true;
  // The output filter is switched on below whatever the file says.
  if (s.output_filter.highpass_hz >= s.output_filter.lowpass_hz) return true;
  for (const std::uint8_t difference : {s.StImDiff, s.PACDiff, s.MbDiff, s.Mb3Enab2177, s.SiDiff, s.Si2Diff,
                                        s.NoisDiff, s.FmHiDiff, s.bass_boost.BbDiff, s.final_limiter.FiLiDiff}) {
    if (difference != 0) return true;
  }
  if (band_output_silenced(s.post_agc_band) || band_output_silenced(s.singleband2_band)) return true;
  if (near_zero(s.mb3.output_level)) return true;
  const int bands = std::clamp(s.mb3.band_count, 1, static_cast<int>(std::size(s.mb3.bands)));
  bool every_band_silenced = true;
  for (int b = 0; b < bands; ++b) every_band_silenced = every_band_silenced && band_output_silenced(s.mb3.bands[b]);
  return every_band_silenced;
}

void switch_every_stage_on(EngineSettings& s) {
  const std::uint8_t mb3 = s.Mb3Enab;
  const std::uint8_t singleband2 = s.Si2Enab;
  for (const orvalis::test::StageSwitch& sw : orvalis::test::kStageSwitches) s.*sw.field = 1;
  s.Mb3Enab = mb3 != 0 ? 1 : 0;
  s.Si2Enab = singleband2 != 0 ? 1 : 0;
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiPrOn = 1;
}

// Loud tones, a different pair on each channel, with a little noise: every
// band of the dynamics and both the sum and the difference carry signal.
std::vector<float> programme(int frames) {
  std::vector<float> x(2 * static_cast<std::size_t>(frames));
  std::uint32_t state = 12345;
  for (int i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    const double t = i / static_cast<double>(kRateHz);
    const double w = 2.0 * std::numbers::pi * t;
    x[2 * static_cast<std::size_t>(i)] =
        static_cast<float>(9000.0 * std::sin(w * 441.0) + 3000.0 * std::sin(w * 5300.0) + 500.0 * noise);
    x[2 * static_cast<std::size_t>(i) + 1] =
        static_cast<float>(8000.0 * std::sin(w * 97.0) + 2500.0 * std::sin(w * 2900.0) + 500.0 * noise);
  }
  return x;
}

class Fixture {
 public:
  Fixture() {
    orvalis::enable_flush_to_zero();
    // A transform without its plan gives zeros in place of a stage's signal:
    // a finding in every build, not only in one with assertions.
    orvalis::set_missing_plan_handler([](int order) {
      std::fprintf(stderr, "FFT of order %d without its plan\n", order);
      std::abort();
    });
    // The registry starts from the values a freshly built engine holds, as the
    // program's does.
    orvalis::AlignedObject<Engine> engine = orvalis::make_aligned_object<Engine>();
    registry_ = std::make_unique<orvalis::ParameterRegistry>(engine->settings);
    built_ = std::make_unique<orvalis::RegistrySnapshot>(*registry_);
    descriptor_ = memfd_create("engine-settings", 0);
    if (descriptor_ < 0) std::abort();
    name_ = "/proc/self/fd/" + std::to_string(descriptor_);
    console_ = std::fopen("/dev/null", "w");
    if (console_ == nullptr) std::abort();
    print_level_ = std::getenv("ORVALIS_FUZZ_PRINT_LEVEL") != nullptr;
  }

  void run(const std::uint8_t* data, std::size_t size) {
    built_->restore(*registry_);
    orvalis::AlignedObject<Engine> engine = orvalis::make_aligned_object<Engine>();
    orvalis::seed_random(kRandomSeed);
    load(*engine, data, size);

    EngineSettings& s = engine->settings;
    const bool silence_allowed = silence_asked_for(s);
    switch_every_stage_on(s);
    if (!(s.GlobLate >= orvalis::kMinBlockOrder && s.GlobLate <= kMaxOrder)) s.GlobLate = kMaxOrder;
    s.derived.multicore_allowed = 0;

    // The delay and the block length follow from the settings: the first
    // reconfiguration tells them before any sample goes in.
    engine->reconfigure(kRateHz);
    const int delay = engine->output_delay();
    const int block = engine->derived.hop * engine->derived.decimation_factor * s.derived.channel_count;
    const int samples = delay + kBlocksAfterDelay * block;
    if (static_cast<int>(input_.size()) < samples) input_ = programme(samples / 2 + 1);

    output_.assign(input_.begin(), input_.begin() + samples);
    for (int c = 0; c < samples; ++c) {
      engine->process_sample(&output_[c], kRateHz, (c & 0x7FF) == 0, c & 1);
    }

    float peak = 0.0f;
    for (int c = 0; c < samples; ++c) {
      const float y = output_[c];
      if (!std::isfinite(y)) {
        std::fprintf(stderr, "output sample %d of %d is %g\n", c, samples, y);
        std::abort();
      }
      if (c >= delay) peak = std::max(peak, std::fabs(y));
    }
    if (print_level_) std::fprintf(stderr, "peak %g after a delay of %d of %d samples\n", peak, delay, samples);
    if (peak < kSilentPeak && !silence_allowed) {
      std::fprintf(stderr, "output silent after the delay: peak %g over samples %d..%d\n", peak, delay, samples);
      std::abort();
    }
  }

 private:
  // As the program loads `-s`.
  void load(Engine& engine, const std::uint8_t* data, std::size_t size) {
    if (ftruncate(descriptor_, 0) != 0 || pwrite(descriptor_, data, size, 0) != static_cast<ssize_t>(size)) {
      std::abort();
    }
    orvalis::load_settings_file(engine.settings, *registry_, name_, false, console_);
    engine.apply_settings();
    if (registry_->derived_level_pending) {
      registry_->derived_level_pending = false;
      engine.update_derived_level();
    }
    registry_->sync_from_engine(engine.settings);
  }

  std::unique_ptr<orvalis::ParameterRegistry> registry_;
  std::unique_ptr<orvalis::RegistrySnapshot> built_;
  int descriptor_ = -1;
  std::string name_;
  std::FILE* console_ = nullptr;
  bool print_level_ = false;
  std::vector<float> input_;
  std::vector<float> output_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  fixture.run(data, size);
  return 0;
}
