#include "core/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

constexpr char kEllipsis[] = "\xE2\x80\xA6";

// A text from a file is quoted whole up to 60 bytes; a longer one shows its
// first 60 bytes, escaped as every text is, then the ellipsis inside the
// quotes and its length in bytes after them. The cut counts the file's bytes,
// not the characters their escapes take.
TEST(PrintableExcerpt, CutsALongTextAfterItsFirstSixtyBytes) {
  const std::string sixty(60, 'a');
  const std::string escapes(60, '\x1b');
  const std::string shown_escapes = [] {
    std::string shown;
    for (int i = 0; i < 60; ++i) shown += "\\x1B";
    return shown;
  }();
  struct Case {
    const char* what;
    std::string text;
    const char* quote;
    std::string shown;
  };
  const Case cases[] = {
      {"empty", "", "\"", "\"\""},
      {"sixty bytes whole", sixty, "\"", "\"" + sixty + "\""},
      {"sixty-one bytes cut", sixty + "b", "\"", "\"" + sixty + kEllipsis + "\" (61 bytes)"},
      {"ten thousand bytes", std::string(10000, '7'), "\"", "\"" + std::string(60, '7') + kEllipsis + "\" (10000 bytes)"},
      {"sixty control bytes whole", escapes, "\"", "\"" + shown_escapes + "\""},
      {"control bytes cut by bytes", escapes + "\x7F\r", "\"", "\"" + shown_escapes + kEllipsis + "\" (62 bytes)"},
      {"quote and backslash escaped", "a\"b\\c", "\"", "\"a\\x22b\\x5Cc\""},
      {"unquoted", sixty + "xyz", "", sixty + kEllipsis + " (63 bytes)"},
      // Bytes beyond ASCII are shown as numbers, so the one ellipsis marks the cut.
      {"an ellipsis in the text", std::string(kEllipsis), "\"", "\"\\xE2\\x80\\xA6\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printable_excerpt(c.text, c.quote), c.shown);
  }
}

}  // namespace
}  // namespace orvalis
