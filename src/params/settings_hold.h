// The one place where every bound number (float and integer entries bound to
// an engine value; not switches, choices, texts or curves) is held to the
// range its row declares before any stage reads it. Every road that writes
// the engine's settings ends with hold(): a settings file and a web command
// (through the copy to the engine), a built-in preset (value sets, direct
// bodies and variant steps alike). The engine itself writes only values it
// derives, never a bound one, so a rate change keeps what the hold left.
//
// What was read stays as read: an out-of-range value is written to the engine
// at its end and its stored value kept here, so the copy back into the
// registry (exports, the web panel) and the listing give the stored value.
// In-range values are never written, so their bytes never change. A value
// the hold wrote counts as stored as long as the settings still hold exactly
// what was written there; any other value found there is a new stored value.
// What is kept is kept by place, so it holds as well for a copy of the
// settings (the web server's, handed to the engine between blocks).
//
// The range is compared in the entry's units (the binding's transform
// applied) and the end written back through it; a value that is not a number
// takes the low end. The exceptions of settings_hold_exceptions.h widen or
// open an end.
//
// Main thread, no block running (the copies' own contract).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "params/engine_binding.h"
#include "records/engine_settings.h"

namespace orvalis {

class Parameter;
class ParameterRegistry;
struct EntryRow;

// The bound of one entry in its own units; either end may be open (infinite).
struct HeldBound {
  double low = 0.0;
  double high = 0.0;
};

// The bound the hold keeps entry `entry` (registered from `row`) within, its
// exception applied; nullopt for an entry the hold leaves alone (not a bound
// number).
std::optional<HeldBound> held_bound(const Parameter& entry, const EntryRow& row);

// `entry_value` held within `bound`; NaN gives the low end, or the high end
// where the low end is open.
double held_value(double entry_value, const HeldBound& bound);

class SettingsHold {
 public:
  // Holds every bound number of `settings` within its bound, keeping the
  // stored value of each one it changes.
  void hold(ParameterRegistry& registry, EngineSettings& settings);

  // The stored value, in the engine's form, of the value at `binding`/`band`
  // when the hold changed it and the engine still holds the held value;
  // nullptr otherwise.
  const double* stored_engine_value(const EngineBinding& binding, const EngineSettings& settings, int band) const;

  // The value at `binding`/`band` is about to be written by the registry: the
  // value written will be the stored one.
  void forget(const EngineBinding& binding, const EngineSettings& settings, int band);
  // Every value of `settings` is about to be written anew (a preset's reset).
  void forget_all() { held_.clear(); }

  // `held` with every value the hold changed given back its stored value:
  // what the listing shows.
  EngineSettings stored_settings(const EngineSettings& held) const;

  // The values held now (for tests and the listing): their count.
  std::size_t held_count() const { return held_.size(); }

 private:
  struct Held {
    std::ptrdiff_t place = 0;  // byte offset in the settings
    BoundType type = BoundType::none;
    double stored = 0.0;       // engine form
    double held = 0.0;         // engine form, as the engine holds it
  };
  Held* find(std::ptrdiff_t place);
  const Held* find(std::ptrdiff_t place) const;
  void hold_one(const EngineBinding& binding, EngineSettings& settings, int band, const HeldBound& bound);

  std::vector<Held> held_;
};

}  // namespace orvalis
