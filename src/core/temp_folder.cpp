/*
 * Reads the folder from the environment in one helper that only measures the text, so the
 * std::string form and the heap-free copy give the same answer.
 */
#include "core/temp_folder.h"

#include <cstdlib>
#include <cstring>

namespace orvalis {

namespace {

// The folder's text and its length without trailing separators (a lone "/" stays).
const char* temp_folder_text(std::size_t& length) {
  const char* tmpdir = std::getenv("TMPDIR");
  const char* folder = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  length = std::strlen(folder);
  while (length > 1 && folder[length - 1] == '/') --length;
  return folder;
}

}  // namespace

std::string system_temp_folder() {
  std::size_t length = 0;
  const char* folder = temp_folder_text(length);
  return std::string(folder, length);
}

std::size_t copy_system_temp_folder(char* buffer, std::size_t capacity) {
  std::size_t length = 0;
  const char* folder = temp_folder_text(length);
  // The terminator needs room too: "/tmp" fits a capacity of 5, while 4 returns 0 with the buffer
  // untouched.
  if (length + 1 > capacity) return 0;
  std::memcpy(buffer, folder, length);
  buffer[length] = '\0';
  return length;
}

}  // namespace orvalis
