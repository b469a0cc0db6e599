// Hands the station data of `EngineSettings::rds` to the RDS encoder. Each
// accessor is called only for a value that differs from what was last handed
// over (or, at construction, from what the encoder holds), so an unchanged
// copy of the settings leaves the encoder alone: its text programs are not
// restarted and files named in text macros are read only when a text changed.
//
// Control thread, between blocks: the text setters allocate and read files,
// so this never runs inside the block loop. After the encoder's own reset()
// call capture() to learn its state again.
#pragma once

#include <memory>

#include "records/rds_settings.h"

namespace orvalis {

class RdsEncoder;

class RdsStationUpdate {
 public:
  explicit RdsStationUpdate(RdsEncoder& encoder);
  ~RdsStationUpdate();
  RdsStationUpdate(const RdsStationUpdate&) = delete;
  RdsStationUpdate& operator=(const RdsStationUpdate&) = delete;

  // Reads the encoder's station data through its getters as the last applied state.
  void capture();
  // Calls the setter of every value that changed; returns how many it called.
  int apply(const RdsSettings& settings);
  // Stores the first group builder's flags and alternative frequencies again
  // through the setters, so that every builder that carries one holds the
  // first builder's value. Not counted in setter_calls(): no value changes.
  void restore_builders();
  // Setter calls since construction.
  long long setter_calls() const { return setter_calls_; }
  const RdsSettings& applied() const { return *applied_; }

 private:
  RdsEncoder& encoder_;
  std::unique_ptr<RdsSettings> applied_;  // 16 KB of texts: kept off the caller's stack
  long long setter_calls_ = 0;
};

}  // namespace orvalis
