// A settings record as the settings hold leaves it: for stage tests whose far
// values reach the stage the way every road delivers them, through that hold.
#pragma once

#include <memory>

#include "params/parameter_registry.h"
#include "records/engine_settings.h"

namespace orvalis::test {

// `record`, placed at `member` of fresh engine settings, after the hold.
template <typename Record>
Record held_by_settings_hold(const Record& record, Record EngineSettings::*member) {
  auto settings = std::make_unique<EngineSettings>();
  ParameterRegistry registry(*settings);
  (*settings).*member = record;
  registry.hold_settings(*settings);
  return (*settings).*member;
}

}  // namespace orvalis::test
