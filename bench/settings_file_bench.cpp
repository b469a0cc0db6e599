// Reading and writing the whole settings file: every run with a settings file
// pays the read once at start, every export the write. Both must stay well
// under 5 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "params/parameter_registry.h"
#include "settings/settings_file_reader.h"
#include "settings/settings_file_writer.h"

namespace {

std::string bench_file_name() {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/orvalis_settings_bench_" + std::to_string(getpid()) +
         ".orv";
}

// Read, apply every value, convert and copy into the engine's settings.
void BM_ReadWholeSettingsFile(benchmark::State& state) {
  orvalis::EngineSettings settings;
  orvalis::ParameterRegistry registry(settings);
  const std::string name = bench_file_name();
  orvalis::save_settings_file(registry, name, true);
  std::FILE* null_stream = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvalis::load_settings_file(settings, registry, name, false, null_stream));
  }
  std::fclose(null_stream);
  std::remove(name.c_str());
}
BENCHMARK(BM_ReadWholeSettingsFile)->Unit(benchmark::kMicrosecond);

// Collect, format and replace the file through ".NEW" and ".bak".
void BM_WriteWholeSettingsFile(benchmark::State& state) {
  const orvalis::EngineSettings settings;
  orvalis::ParameterRegistry registry(settings);
  const std::string name = bench_file_name();
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvalis::save_settings_file(registry, name, true));
  }
  std::remove(name.c_str());
}
BENCHMARK(BM_WriteWholeSettingsFile)->Unit(benchmark::kMicrosecond);

}  // namespace
