#include "params/text_format.h"

#include <cstdio>
#include <cstring>

namespace orvalis {

namespace {

// Classifies one conversion starting after its '%'; returns the characters it
// spans (0 when it is refused) and its argument kind, or kind unset for "%%".
struct Conversion {
  std::size_t length = 0;
  bool takes_argument = false;
  FormatArg kind = FormatArg::integer;
};

Conversion read_conversion(std::string_view rest) {
  std::size_t i = 0;
  if (i < rest.size() && rest[i] == '%') return {1, false, FormatArg::integer};
  while (i < rest.size() && std::strchr("-+ #0", rest[i]) != nullptr) ++i;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  }
  // Only modifiers that keep the promoted argument type are allowed: h and hh
  // for int, l for double (no effect there).
  int h_count = 0;
  int l_count = 0;
  while (i < rest.size() && (rest[i] == 'h' || rest[i] == 'l')) {
    (rest[i] == 'h' ? h_count : l_count)++;
    ++i;
  }
  if (i >= rest.size()) return {};
  const char c = rest[i];
  Conversion conversion{i + 1, true, FormatArg::integer};
  if (std::strchr("diouxXc", c) != nullptr) {
    if (l_count > 0 || h_count > 2) return {};
    conversion.kind = FormatArg::integer;
  } else if (std::strchr("fFeEgGaA", c) != nullptr) {
    if (h_count > 0 || l_count > 1) return {};
    conversion.kind = FormatArg::floating;
  } else if (c == 's') {
    if (h_count > 0 || l_count > 0) return {};
    conversion.kind = FormatArg::text;
  } else {
    return {};  // %n, %p, '*', '$' and anything unknown
  }
  return conversion;
}

// The registrations print thousands of per-band keys and names with "%d",
// "%02d" or "%03d"; those are written here without the C library's formatter.
// Returns false for any other form, which then goes to snprintf.
bool write_simple_int(char* dst, std::size_t size, std::string_view format, int value) {
  std::size_t out = 0;
  const auto put = [&](char c) {
    if (out + 1 < size) dst[out++] = c;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      put(format[i]);
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == '%') {
      put('%');
      continue;
    }
    bool zero_pad = false;
    if (i < format.size() && format[i] == '0') {
      zero_pad = true;
      ++i;
    }
    int width = 0;
    while (i < format.size() && format[i] >= '1' && format[i] <= '9' && width < 10) width = width * 10 + (format[i++] - '0');
    if (i >= format.size() || format[i] != 'd') return false;
    char digits[12];
    int count = 0;
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude > 0);
    const int shown = count + (value < 0 ? 1 : 0);
    if (!zero_pad) {
      for (int pad = shown; pad < width; ++pad) put(' ');
    }
    if (value < 0) put('-');
    if (zero_pad) {
      for (int pad = shown; pad < width; ++pad) put('0');
    }
    while (count > 0) put(digits[--count]);
  }
  if (size > 0) dst[out] = '\0';
  return true;
}

}  // namespace

bool format_fits(std::string_view format, std::initializer_list<FormatArg> args) {
  const FormatArg* next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    const Conversion conversion = read_conversion(format.substr(i + 1));
    if (conversion.length == 0) return false;
    if (conversion.takes_argument) {
      if (next == args.end() || *next != conversion.kind) return false;
      ++next;
    }
    i += conversion.length;
  }
  return true;
}

void copy_text(char* dst, std::size_t size, std::string_view text) {
  if (size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n > 0) std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// The arguments are checked by format_fits right before each call, so the
// non-literal formats below are safe.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

void format_int(char* dst, std::size_t size, const char* format, int value) {
  if (format_fits(format, {FormatArg::integer})) {
    if (!write_simple_int(dst, size, format, value)) std::snprintf(dst, size, format, value);
  } else {
    copy_text(dst, size, format);
  }
}

void format_double(char* dst, std::size_t size, const char* format, double value) {
  if (format_fits(format, {FormatArg::floating})) {
    std::snprintf(dst, size, format, value);
  } else {
    copy_text(dst, size, format);
  }
}

void format_two_doubles(char* dst, std::size_t size, const char* format, double first, double second) {
  if (format_fits(format, {FormatArg::floating, FormatArg::floating})) {
    std::snprintf(dst, size, format, first, second);
  } else {
    copy_text(dst, size, format);
  }
}

void format_text(char* dst, std::size_t size, const char* format, const char* text) {
  if (format_fits(format, {FormatArg::text})) {
    std::snprintf(dst, size, format, text);
  } else {
    copy_text(dst, size, format);
  }
}

#pragma GCC diagnostic pop

}  // namespace orvalis
