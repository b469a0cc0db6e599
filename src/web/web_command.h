// Commands from the settings pages. A command is a list of pieces joined by
// "&", each a parameter number, "=" and a value text; the value text is read by
// the class of the parameter's entry (a slider position, an on/off integer,
// hexadecimal or decimal digits, a choice's row, a URL-encoded text) and stored
// through the entry's setter. CommandApplier (command_applier.h) applies the
// pieces and answers with the records of what changed.
//
// Values from a browser are never trusted: positions are limited to [0, 1]
// (NaN and infinities change nothing), integers to their entry's range, choice
// rows to the shown list, digit texts saturate instead of overflowing, and a
// text that would make the radio-text encoder read files, or that holds a
// character the 8-bit text cannot hold, is refused whole. A command
// of more than kMaxCommandPieces pieces (http_request.h) changes nothing: a
// piece on another entry than the one before it runs a round of the state
// updates, the layout refresh and the copy of the registry (the first of a
// command whole, the later ones where the entry's change can reach).
//
// Server thread only; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis {

class Parameter;

// Decoded characters a text value keeps; the rest is dropped.
inline constexpr std::size_t kMaxDecodedText = 32768;
// The settings file the program polls for new settings: naming it from a
// browser would let a page make the processor read any file it names.
inline constexpr int kPolledSettingsFileName = 2805;

enum class WebValueResult : std::uint8_t {
  applied,       // converted and handed to the setter (which stores only a change)
  refused,       // the value text was not acceptable; nothing stored
  unknown_type,  // the web interface sets no value of this class
};

// Converts `value` by the type code of `entry` and stores it. `scratch` holds
// a decoded text while it is stored.
WebValueResult set_from_web(Parameter& entry, std::string_view value, std::string& scratch);

// The number of the digits in `text` (base 16 or 10): characters before the
// first digit are skipped, digits are read up to the first other character.
// Saturates at INT32_MAX; nullopt when the text holds no digit.
std::optional<std::int32_t> read_digits(std::string_view text, int base);

// The slider position of `text` (as atof reads it) limited to [0, 1]; nullopt
// for a NaN or an infinity.
std::optional<float> read_position(std::string_view text);

// Decodes a URL-encoded text into `out`: "%" and two characters make one byte
// from their hexadecimal values (other characters count as 0), "%" with one
// last character makes "?", a final "%" stays; "%u" (or "%U") and four
// hexadecimal digits make the character of that code; at most
// kMaxDecodedText characters, and a decoded NUL ends the text. False, with
// `out` empty, when a "%u" escape names a character above 0xFF, which the
// 8-bit text cannot hold, or is not followed by four hexadecimal digits.
bool decode_web_text(std::string_view text, std::string& out);

// True when `text` holds a radio-text macro that reads a file: a backslash
// that is not itself escaped, followed by R, r, F or f.
bool carries_file_macro(std::string_view text);

}  // namespace orvalis
