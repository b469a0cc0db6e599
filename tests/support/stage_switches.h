// Every stage switch of the engine settings, by its key, for the test and the
// benchmark that walk the stages one at a time and all together.
#pragma once

#include <cstdint>

#include "records/engine_settings.h"

namespace orvalis::test {

struct StageSwitch {
  const char* name;
  std::uint8_t EngineSettings::*field;
};

inline constexpr StageSwitch kStageSwitches[] = {
    {"StAzimEn", &EngineSettings::StAzimEn}, {"StImagEn", &EngineSettings::StImagEn},
    {"StBoosEn", &EngineSettings::StBoosEn}, {"AgEnable", &EngineSettings::AgEnable},
    {"PACEnab", &EngineSettings::PACEnab},   {"MbEnable", &EngineSettings::MbEnable},
    {"EqOn", &EngineSettings::EqOn},         {"PhEqOn", &EngineSettings::PhEqOn},
    {"Mb3Enab2176", &EngineSettings::Mb3Enab2176}, {"Mb3Enab", &EngineSettings::Mb3Enab},
    {"SiEnab", &EngineSettings::SiEnab},     {"Si2Enab", &EngineSettings::Si2Enab},
    {"NoisEnab", &EngineSettings::NoisEnab}, {"BpEnable", &EngineSettings::BpEnable},
    {"FmPreOn", &EngineSettings::FmPreOn},   {"FmHiEnab", &EngineSettings::FmHiEnab},
    {"BbEnable", &EngineSettings::BbEnable}, {"PrEnable", &EngineSettings::PrEnable},
    {"AbEnab", &EngineSettings::AbEnab},     {"DcEnable", &EngineSettings::DcEnable},
    {"HaEnab", &EngineSettings::HaEnab},     {"FmEnab", &EngineSettings::FmEnab},
    {"LoEnab", &EngineSettings::LoEnab},     {"LdEnab", &EngineSettings::LdEnab},
    {"OvEnab", &EngineSettings::OvEnab},     {"AmAsymOn", &EngineSettings::AmAsymOn},
    {"SiAgc", &EngineSettings::SiAgc},       {"LdBsPrEn", &EngineSettings::LdBsPrEn},
    {"B412On", &EngineSettings::B412On},
};

// Every stage switch on, the final limiter and its pre-limiter with them.
inline void switch_every_stage_on(EngineSettings& s) {
  for (const StageSwitch& sw : kStageSwitches) s.*sw.field = 1;
  s.final_limiter.FiLiEnab = 1;
  s.final_limiter.FiLiPrOn = 1;
}

}  // namespace orvalis::test
