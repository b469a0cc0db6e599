// Type codes of the registry entries. The web interface and the copy passes
// switch on them; codes 6, 13, 15, 29 and 32 belong to no class.
#pragma once

#include <cstdint>

namespace orvalis {

enum class TypeCode : std::int32_t {
  base = 0,
  empty = 1,
  boolean = 2,
  floating = 3,
  decibel = 4,
  ratio = 5,
  integer = 7,
  hex_integer = 8,
  decimal_integer = 9,
  choice = 10,
  menu_button = 11,
  preset_button = 12,
  heading = 14,
  text = 16,
  curve = 17,
  level_meter = 18,
  dual_meter = 19,
  placeholder = 20,
  waveform_display = 21,
  curve_display = 22,
  linked_waveform_display = 23,
  phase_rotator_display = 24,
  azimuth_display = 25,
  graph = 26,
  mpx_meter = 27,
  output_scope = 28,
  action_button = 30,
  fm_hiss_display = 31,
  message_box = 33,
  status_range = 35,
  status_text = 36,
  status_number = 37,
  status_flag = 38,
  panel = 39,
  column_break = 40,
  scope_marker = 41,
  reference = 42,
  gap = 43,
  rf_spectrum = 44,
};

}  // namespace orvalis
