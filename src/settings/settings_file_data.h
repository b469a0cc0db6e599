// The parsed form of a settings file and its line syntax, shared by the reader
// and the writer.
//
// A file is "[" section "]" lines and name "=" value lines of plain bytes: no
// character set, quoting, escaping or comments. A value is identified by the
// pair (section, settings name), compared as exact byte strings; the registry's
// numbers and keys never appear in a file. Both maps order their keys by plain
// byte comparison, which is the order the writer lists them in.
//
// One object per read or write, owned by that operation; not shared between
// threads.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace orvalis {

class SettingsFileData {
 public:
  using Names = std::map<std::string, std::string, std::less<>>;
  using Sections = std::map<std::string, Names, std::less<>>;

  // The stored text of (section, name), else a copy of `fallback`. Never adds
  // anything: an empty stored value and an absent one differ only by this.
  std::string get(std::string_view section, std::string_view name, std::string_view fallback) const;
  // The stored text of (section, name), or null when absent.
  const std::string* find(std::string_view section, std::string_view name) const;
  // A later store under the same pair replaces the earlier value.
  void set(std::string_view section, std::string_view name, std::string_view value);
  // The slot of (section, name), created empty when absent (the writer appends
  // a curve's further points to its first point's slot).
  std::string& slot(std::string_view section, std::string_view name);

  const Sections& sections() const { return sections_; }
  bool empty() const { return sections_.empty(); }

  // Every name that stood in a section line, with or without values under it
  // (the reader tells a settings file from other text by them).
  void note_section_line(std::string_view section) { section_lines_.emplace(section); }
  const std::set<std::string, std::less<>>& section_lines() const { return section_lines_; }

 private:
  Sections sections_;
  std::set<std::string, std::less<>> section_lines_;
};

// Longest chunk the reader takes as one line: longer lines are split into
// chunks of this many bytes, each handled as a line of its own.
inline constexpr std::size_t kSettingsLineChunk = 65535;

// The section-line case of parse_settings_line: the text after "[" up to the
// first "]" (the rest of the line ignored), or empty when there is no "]".
void set_current_section(std::string_view line, std::string& current_section);

// Applies one line: trailing CR and LF bytes removed (any number, any mix, so
// LF and CR LF files read alike), then a section line, a value line split at
// the first "=" with nothing trimmed, or a line that is ignored.
void parse_settings_line(std::string_view line, std::string& current_section, SettingsFileData& data);

// `text` without the UTF-8 byte-order mark it begins with, if any: editors on
// other systems write one before the first section line, which would otherwise
// read as no section line. Files written here carry none.
std::string_view without_byte_order_mark(std::string_view text);

// Parses a whole text, as the reader does from a file (lines end at LF; chunks
// of at most kSettingsLineChunk bytes; a leading byte-order mark skipped).
void parse_settings_text(std::string_view text, SettingsFileData& data);

// Reads the stream to its end (or to a read error) into `data`.
void read_settings_stream(std::FILE* file, SettingsFileData& data);

// The whole file text: per section in order its "[...]" line, then its
// "name=value" lines in order, each ended by "\n"; nothing else.
std::string format_settings_text(const SettingsFileData& data);

}  // namespace orvalis
