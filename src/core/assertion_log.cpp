#include "core/assertion_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "core/temp_folder.h"

namespace orvalis {

namespace {

constexpr char kLogLeaf[] = "/log";
constexpr char kLinePrefix[] = "Orvalis: ASSERT failed: ";
constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kLineCapacity = 1024;

// Appends as much of `text` as fits in `capacity` (keeping one byte back) and
// returns the new length.
std::size_t append(char* buffer, std::size_t length, std::size_t capacity, const char* text) {
  const std::size_t room = capacity - 1 - length;
  std::size_t count = std::strlen(text);
  if (count > room) count = room;
  std::memcpy(buffer + length, text, count);
  return length + count;
}

void write_all(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, data, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
}

}  // namespace

std::string assertion_log_path() { return system_temp_folder() + kLogLeaf; }

void report_assertion(bool condition, const char* check_text) {
  if (condition) return;
  char path[kPathCapacity];
  const std::size_t folder_length = copy_system_temp_folder(path, sizeof path - sizeof kLogLeaf);
  if (folder_length == 0) return;  // a temp folder path this long has no room for the log
  std::memcpy(path + folder_length, kLogLeaf, sizeof kLogLeaf);

  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[kLineCapacity];
  std::size_t length = append(line, 0, sizeof line, kLinePrefix);
  length = append(line, length, sizeof line, check_text ? check_text : "");
  line[length++] = '\n';  // append() kept this byte free
  // One write with O_APPEND: reports from several threads never interleave.
  write_all(fd, line, length);
  ::close(fd);
}

}  // namespace orvalis
