// Interface-language files: "<folder>/<name>.orl", lines key=value, where the
// key is an entry's label (variant 0's text before "|", braced parts emptied)
// optionally followed by ".<variant digit>", and the value the translated
// label, in which "{}" stands for the braced text kept from the original.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "params/parameter.h"

namespace orvalis {

using Translations = std::map<std::string, std::string, std::less<>>;

// Names (without ".orl") of the language files in `folder`, sorted.
std::vector<std::string> list_language_names(std::string_view folder);

// The file path of language `name`: the folder with '\' turned into '/',
// then "/", the name and ".orl"; cut at 255 characters.
std::string language_file_path(std::string_view folder, std::string_view name);

// True for a name that can only name a file inside the language folder.
bool is_plain_language_name(std::string_view name);

// Reads key=value lines into `translations` (later lines win); lines are read
// in pieces of at most 511 characters. A file that does not open adds nothing.
void read_language_file(const std::string& path, Translations& translations);

// Rewrites the entry's shown variants from `translations` (nothing when the
// entry is not translated).
void translate_texts(Parameter& entry, const Translations& translations);

}  // namespace orvalis
