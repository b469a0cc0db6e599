// Conversions of settings that older files hold under names or with meanings
// the present parameters no longer have. The reader runs them at fixed points:
// the first stereo half before it opens a file; the equaliser and AGC-band
// rules after parsing and before applying, so that a present value in the same
// file overrides what they derived; the rest after applying, so that they see
// the applied values. None prints anything.
#pragma once

#include "params/parameter_registry.h"
#include "records/engine_settings.h"
#include "settings/settings_file_data.h"

namespace orvalis {

// "Equalize before multiband-compression" said the opposite of MbEnEqBf.
void convert_legacy_equalize_before_multiband(ParameterRegistry& registry, const SettingsFileData& data);
// "Dual band" and "Third band" became the band count AgBands.
void convert_legacy_agc_band_switches(ParameterRegistry& registry, const SettingsFileData& data);
// Derives LdEnab, LdBsDeMx and the new flat-response amount when the file holds
// "Extra loudness" but lacks them.
void convert_legacy_extra_loudness(ParameterRegistry& registry, const SettingsFileData& data);
// The nine subtract amounts (2414 to 2422) are held positive now.
void convert_legacy_subtract_sign(ParameterRegistry& registry);
// StEnable on in the registry and the engine, before a file is read.
void convert_legacy_stereo_enable_before(ParameterRegistry& registry, EngineSettings& settings);
// A file that switched StEnable off switches its three parts off instead.
void convert_legacy_stereo_enable_after(ParameterRegistry& registry, EngineSettings& settings);

}  // namespace orvalis
