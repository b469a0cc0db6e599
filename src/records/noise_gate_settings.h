// Settings of the seven-band noise gate: the eight-slot form of the older
// multiband compressor's record layout. Slot 0 of every array is never read;
// slots 1..7 belong to bands 1..7.
//
// Plain data owned by the engine; read once per block on the block thread. No
// parameter is bound to any field: the registry binding derives
// `derived.band_level` from `NoisLevl` and `NoisLvl%d` (slot i =
// max(327.68 * total * level_i * 0.125, 0.1)); the other fields keep their
// construction values.
#pragma once

#include <cstdint>

namespace orvalis {

struct NoiseGateSettings {
  static constexpr int kSlots = 8;

  float recovery_speed[kSlots] = {0.00015f, 0.0000125f, 0.000075f, 0.00015f,
                                  0.00015f, 0.00015f,   0.00015f,  0.00015f};  // per sample
  float reduction_speed[kSlots] = {0.2f, 0.025f, 0.1f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f};  // per sample
  float clip_position[kSlots] = {1.5f, 20.0f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f};  // x band level
  std::uint8_t band_gain_on = 0;
  std::uint8_t band_gain_on_levels = 0;
  float level_bias = 1.0f;  // detector bias k
  float unused_float_1 = 1.0f;
  float unused_float_2 = 1.0f;
  float unused_float_3 = 0.0007f;
  std::uint8_t clip_on = 1;
  std::uint8_t refilter_all = 0;
  std::uint8_t upper_limit_on = 0;
  std::uint8_t unused_byte_1 = 0;
  float upper_limit_hz = 0.0f;  // read only when upper_limit_on
  float unused_float_4 = 1.0f;
  float unused_float_5 = 3.0f;
  float unused_float_6 = 1.0f;
  std::uint8_t unused_byte_2 = 1;
  std::uint8_t shape_on = 1;  // fourth-root band curves and re-synthesis of every band
  std::uint8_t unused_byte_3 = 1;
  float unused_float_7 = 0.3f;
  std::int32_t unused_int_1 = 0;
  float band_frequency[kSlots] = {};  // a change of slots 1..7 rebuilds the band tables
  float band_gain[kSlots] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  float unused_float_8 = 1.0f;
  std::int32_t unused_int_2 = 4;
  std::int32_t unused_int_3 = 7;

  // Written only by the binding of `NoisLevl` (13) and `NoisLvl%d` (218..224);
  // slot i follows band i like every array above.
  struct Derived {
    float band_level[kSlots] = {32.768f, 32.768f, 32.768f, 32.768f,
                                32.768f, 32.768f, 32.768f, 32.768f};  // 16-bit sample units
  };
  Derived derived;
};

}  // namespace orvalis
