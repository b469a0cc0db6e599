// The files that the \R and \F macros of one text program name, read ahead on the
// thread that sets the text, so that expanding an entry on the audio thread never
// opens a file.
//
// Real-time contract: `load_for` opens and reads files and allocates; call it only
// from the control thread while no block runs. `find` neither allocates nor blocks
// and is what the audio thread uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvalis {

inline constexpr int kRdsTextCapacity = 8191;  // characters of a text, terminator excluded
inline constexpr int kRdsMacroFileLimit = 16;  // distinct files one text program may name

// Reads a regular file of at most `max_bytes` into `out` without ever waiting: the
// file is opened non-blocking and refused unless fstat calls it a regular file, so
// a FIFO or a device returns at once. Longer files are cut. False when the file is
// missing, unreadable or not a regular file.
bool read_macro_file(const std::string& name, std::string& out, std::size_t max_bytes);

class RdsMacroFiles {
 public:
  // Replaces the cache by the files named in `text` and in `previous` (the text
  // still being expanded), following \F insertions into the files they insert.
  // At most kRdsMacroFileLimit files, each cut to kRdsTextCapacity characters.
  void load_for(std::string_view text, std::string_view previous);

  // Contents of a cached file; null when it was missing or not a regular file.
  const std::string* find(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    std::string contents;
    bool readable = false;
  };
  void scan(std::string_view text, bool upper_case);
  bool find_entry_named(std::string_view name) const;
  std::vector<Entry> entries_;
};

// Copies `text` into `out` the way an inserted file enters the text: characters
// below 32 dropped, a..z raised to capitals when `upper_case`. Appends at most
// `room` characters and returns how many.
int append_file_characters(std::string_view text, bool upper_case, char* out, int room);

}  // namespace orvalis
