// Escaping of texts for the places the page writers put them: HTML text and
// attribute values, an unquoted address inside a style sheet's url(), and a
// single-quoted string of a script inside an HTML page. Each appends the
// escaped `text` to `out`; bytes from 0x80 up (UTF-8) pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace orvalis {

// & < > " ' become entities, so the text can neither start markup nor end a
// quoted attribute value.
void append_html_escaped(std::string& out, std::string_view text);

// Everything but letters, digits and "-._~:/?#@!$&*+,;=%" becomes a hexadecimal
// escape ("\\3c "), so the address can neither end the url() nor the style
// element.
void append_css_url_escaped(std::string& out, std::string_view text);

// Everything but letters, digits, blanks and "-._~:/?#@!$&*+,;=%()[]{}^|`"
// becomes "\\xHH", so the text can neither end the string nor the script
// element.
void append_script_string_escaped(std::string& out, std::string_view text);

}  // namespace orvalis
