/*
 * Turns the text of preset data files into C++ source in two stages. Reading checks one file by
 * itself and keeps its rows as text that is ready to paste into code; writing needs all bodies at
 * once, because a base is a name that can be looked up only when every file has been read. For
 * each body it follows the bases, merges their rows and closing calls, and prints one table, then
 * an index of all tables. Errors in either stage are thrown as DataError, so no source is returned
 * from bad input.
 */
#include "direct_body_data.h"

#include <map>
#include <sstream>

#include "generator_text.h"

namespace preset_generator {
namespace {

// One step of a field's place: an identifier, optionally indexed "[N]".
bool is_field_step(const std::string& step) {
  const auto bracket = step.find('[');
  if (bracket == std::string::npos) return is_identifier(step);
  // At least one digit must stand between the brackets: for "a[0]" 3 > 3 is false and the step
  // goes on, for "a[]" 3 > 2 refuses it.
  if (step.back() != ']' || bracket + 2 > step.size() - 1) return false;
  // A second index fails here, since in "a[0][1]" the inner "]" is no digit.
  for (std::size_t i = bracket + 1; i + 1 < step.size(); ++i) {
    if (step[i] < '0' || step[i] > '9') return false;
  }
  return is_identifier(step.substr(0, bracket));
}

// The place is pasted into generated code as a member access, so nothing but dotted steps may
// pass. An empty step, as in "a..b" or "a.", fails because an empty text is no identifier.
bool is_field_place(const std::string& place) {
  std::size_t start = 0;
  while (true) {
    const auto dot = place.find('.', start);
    if (!is_field_step(place.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// The name is used as a C++ variable and as the end of the kRows_ array's name, hence the
// identifier check besides the prefix.
bool is_direct_body_name(const std::string& name) {
  return name.rfind("preset_direct_", 0) == 0 && is_identifier(name);
}

// One body merged with its bases. The rows point into the bodies passed to direct_bodies_source,
// which must stay in place while this is used.
struct Resolved {
  std::vector<const DirectRowData*> rows;
  bool scale_sensitivities = false;
  unsigned noise_gate_bands = 0;
};

}  // namespace

DirectBodyData read_direct_body(const std::string& file_name, std::istream& in) {
  DirectBodyData out;
  out.file_name = file_name;
  const auto dot = file_name.rfind('.');
  const std::string stem = file_name.substr(0, dot);
  // The test for a missing dot must come first, because substr at npos would throw
  // std::out_of_range instead of a DataError.
  if (dot == std::string::npos || file_name.substr(dot) != ".direct" || !is_direct_body_name(stem)) {
    throw DataError{file_name + ": the name must be preset_direct_<category>_<entry>.direct"};
  }
  std::string body_name;
  bool noise_gate_closed = false;
  for_each_data_line(file_name, in, Comments::line_ends, [&](const std::string& where, const std::string& line) {
    std::string first, second, rest;
    split_row(line, first, second, rest);
    if (first == "body" || first == "base" || first == "close") {
      if (!out.rows.empty()) throw DataError{where + ": " + first + " must come before the rows"};
      if (first == "body" || first == "base") {
        if (!rest.empty() || !is_direct_body_name(second)) {
          throw DataError{where + ": " + first + " names one body, preset_direct_..."};
        }
        // Both keywords share the duplicate check: an accepted name is not empty, so a filled
        // target means an earlier line.
        std::string& target = first == "body" ? body_name : out.base;
        if (!target.empty()) throw DataError{where + ": a second " + first + " line"};
        target = second;
      } else if (second == "sensitivities" && rest.empty()) {
        if (out.scale_sensitivities) throw DataError{where + ": sensitivities closed twice"};
        out.scale_sensitivities = true;
      } else if (second == "noise_gate_thresholds") {
        if (noise_gate_closed) throw DataError{where + ": noise_gate_thresholds closed twice"};
        noise_gate_closed = true;
        std::istringstream bands(rest);
        for (std::string band_text; bands >> band_text;) {
          const int band = read_int(band_text, where);
          if (band < 0 || band >= kNoiseGateBands) throw DataError{where + ": the noise gate has no band " + band_text};
          // Bands collect as bits: "0 3" gives 1 + 8 = 9, and a band listed twice changes nothing.
          out.noise_gate_bands |= 1u << band;
        }
        // No list means every band: (1 << 8) - 1 = 255.
        if (rest.empty()) out.noise_gate_bands = (1u << kNoiseGateBands) - 1;
      } else {
        throw DataError{where + ": unknown closing call '" + trim(second + " " + rest) + "'"};
      }
      return;
    }
    if (second.empty() || !rest.empty()) throw DataError{where + ": a row is: NUMBER VALUE or FIELD VALUE"};
    DirectRowData row;
    if (first[0] >= '0' && first[0] <= '9') {
      // Called for its check alone, so that "12x" or a number too large for an int is refused; the
      // row keeps the text.
      read_int(first, where);
      row.number = first;
    } else if (is_field_place(first)) {
      row.field = first;
    } else {
      throw DataError{where + ": '" + first + "' is neither a parameter number nor a settings field"};
    }
    row.value = float_literal(second, where);
    out.rows.push_back(row);
  });
  // Also catches a file without a body line, as the stem cannot be empty here.
  if (body_name != stem) throw DataError{file_name + ": its body line must name " + stem};
  if (out.base == stem) throw DataError{file_name + ": the body is its own base"};
  // A body may consist of its base alone. One without a base needs rows, so every chain of bases
  // that ends contributes at least one and the generated array is not empty.
  if (out.rows.empty() && out.base.empty()) throw DataError{file_name + ": no rows"};
  out.name = stem;
  return out;
}

std::string direct_bodies_source(const std::vector<DirectBodyData>& bodies) {
  std::map<std::string, const DirectBodyData*> by_name;
  for (const DirectBodyData& body : bodies) by_name[body.name] = &body;
  std::string s;
  s += "// Generated from the direct-write bodies' data files by tools/preset_generator; edit the data files.\n";
  s += "#include \"presets/direct_body_table.h\"\n\n";
  s += "namespace orvalis {\nnamespace direct_bodies {\n\n";
  for (const DirectBodyData& body : bodies) {
    // The chain of bases, nearest last; each is known and none comes back.
    std::vector<const DirectBodyData*> chain{&body};
    while (!chain.back()->base.empty()) {
      const auto found = by_name.find(chain.back()->base);
      if (found == by_name.end()) {
        throw DataError{chain.back()->file_name + ": its base " + chain.back()->base + " is no body"};
      }
      // Without this check a loop of bases would keep the walk going for ever. With A based on B
      // and B on A, the chain {A, B} meets A again and stops.
      for (const DirectBodyData* seen : chain) {
        if (seen == found->second) throw DataError{body.file_name + ": its bases lead back to " + seen->name};
      }
      chain.push_back(found->second);
    }
    Resolved resolved;
    // Walks from the farthest base to the body itself, so that nearer rows come later and win. For
    // C on B on A the rows are A's, B's, then C's.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      for (const DirectRowData& row : (*it)->rows) resolved.rows.push_back(&row);
      resolved.scale_sensitivities = resolved.scale_sensitivities || (*it)->scale_sensitivities;
      resolved.noise_gate_bands |= (*it)->noise_gate_bands;
    }
    s += "constexpr DirectBodyRow kRows_" + body.name + "[] = {\n";
    for (const DirectRowData* row : resolved.rows) {
      if (row->field.empty()) {
        s += "    number_row(" + row->number + ", " + row->value + "),\n";
      } else {
        // The field row carries a lambda without captures that returns the field's address, so a
        // misspelt field shows up when the generated source is compiled.
        s += "    field_row([](EngineSettings& s) { return &s." + row->field + "; }, " + row->value + "),\n";
      }
    }
    s += "};\n";
    // A const at namespace scope is local to its source file by default; the extern declaration in
    // front gives the table external linkage.
    s += "extern const DirectBodyTable " + body.name + ";\n";
    s += "const DirectBodyTable " + body.name + "{\"" + body.name + "\", kRows_" + body.name + ", " +
         (resolved.scale_sensitivities ? "true" : "false") + ", " + std::to_string(resolved.noise_gate_bands) +
         "u};\n\n";
  }
  s += "}  // namespace direct_bodies\n\n";
  s += "namespace {\nconst DirectBodyTable* const kDirectBodies[] = {\n";
  for (const DirectBodyData& body : bodies) s += "    &direct_bodies::" + body.name + ",\n";
  // An array of unknown size needs an element. The span below is written with size 0 in this case,
  // so it does not cover the null pointer.
  if (bodies.empty()) s += "    nullptr,\n";
  s += "};\n}  // namespace\n\n";
  s += "std::span<const DirectBodyTable* const> direct_body_tables() { return {kDirectBodies, " +
       std::to_string(bodies.size()) + "}; }\n\n";
  s += "}  // namespace orvalis\n";
  return s;
}

}  // namespace preset_generator
