#include "fm/rds_macro_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvalis {

bool read_macro_file(const std::string& name, std::string& out, std::size_t max_bytes) {
  out.clear();
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  out.resize(max_bytes);
  std::size_t filled = 0;
  while (filled < max_bytes) {
    const ssize_t got = ::read(fd, out.data() + filled, max_bytes - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  out.resize(filled);
  return true;
}

int append_file_characters(std::string_view text, bool upper_case, char* out, int room) {
  int written = 0;
  for (const char c : text) {
    if (written >= room) break;
    const auto code = static_cast<unsigned char>(c);
    if (code < 32) continue;
    out[written++] = (upper_case && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return written;
}

void RdsMacroFiles::load_for(std::string_view text, std::string_view previous) {
  entries_.clear();
  scan(text, false);
  scan(previous, false);
}

const std::string* RdsMacroFiles::find(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) return entry.readable ? &entry.contents : nullptr;
  }
  return nullptr;
}

bool RdsMacroFiles::find_entry_named(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) return true;
  }
  return false;
}

// Walks the text as the expander does: a backslash always takes the next character
// with it, so "\\R" is no macro; a name counts only with its closing quote.
void RdsMacroFiles::scan(std::string_view text, bool upper_case) {
  std::string transformed;
  if (upper_case) {
    transformed.resize(text.size());
    transformed.resize(static_cast<std::size_t>(
        append_file_characters(text, true, transformed.data(), static_cast<int>(text.size()))));
    text = transformed;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '\\' || pos + 1 >= text.size()) {
      ++pos;
      continue;
    }
    const char x = text[pos + 1];
    pos += 2;
    if (x != 'R' && x != 'r' && x != 'F' && x != 'f') continue;
    if (pos < text.size() && text[pos] == 'D') ++pos;
    if (pos >= text.size() || text[pos] != '"') continue;
    const std::size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos) break;
    const std::string name(text.substr(pos + 1, close - pos - 1));
    pos = close + 1;
    if (find_entry_named(name)) continue;
    if (static_cast<int>(entries_.size()) >= kRdsMacroFileLimit) continue;
    Entry entry;
    entry.name = name;
    entry.readable = read_macro_file(name, entry.contents, kRdsTextCapacity);
    entries_.push_back(std::move(entry));
    // Only an inserted file's macros are expanded, so only its names are followed;
    // the depth is bounded by the file limit, and a file met again is not re-read.
    if ((x == 'F' || x == 'f') && entries_.back().readable) {
      const std::string contents = entries_.back().contents;
      scan(contents, x == 'F');
    }
  }
}

}  // namespace orvalis
