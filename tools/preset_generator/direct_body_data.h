// The built-in presets that write engine values directly, read from their data
// files (direct_bodies/*.direct) and written out as C++ tables.
//
// A data file is read line by line; '#' starts a comment, blank lines are
// ignored. Before the rows:
//   body preset_direct_<category>_<entry>[_<word>]   the body's name (the file's name too)
//   base NAME                              the rows of body NAME come first
//   close sensitivities                    the clipper's mids and highs sensitivities scaled
//   close noise_gate_thresholds [BAND...]  the noise gate thresholds of these bands
//                                          (0 to 7; all eight without a list) recomputed
// then one line per value, in the order they are written (a later line for the
// same value replaces an earlier one), each value as the engine holds it:
//   NUMBER VALUE   the engine value bound to parameter NUMBER
//   FIELD VALUE    a value no parameter is bound to, named by its place in the
//                  engine settings ("multiband_compressor.MbUp_B[0]")
// The closing calls run once, after the last row, whether the body or its base
// asks for them. Anything the generator cannot read stops it with the file and
// line.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace preset_generator {

struct DirectRowData {
  std::string number;  // empty for a field row
  std::string field;   // the place in the engine settings, for a field row
  std::string value;   // a C++ float literal
};

struct DirectBodyData {
  std::string file_name;
  std::string name;
  std::string base;  // empty: none
  bool scale_sensitivities = false;
  unsigned noise_gate_bands = 0;  // bit n: band n's threshold recomputed
  std::vector<DirectRowData> rows;
};

inline constexpr int kNoiseGateBands = 8;

// Reads the data file `file_name` (its name without folder) from `in`; throws
// DataError at the first line it cannot take.
DirectBodyData read_direct_body(const std::string& file_name, std::istream& in);

// The C++ source of every body's table and of their index, each body with its
// base's rows in front of its own and both closing calls merged. Throws
// DataError for a base that names no body, or bases that lead back to the body.
std::string direct_bodies_source(const std::vector<DirectBodyData>& bodies);

}  // namespace preset_generator
