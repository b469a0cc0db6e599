/*
 * Finds language files, reads them into a key-to-text map and applies that map to the entries'
 * variants. A name from list_language_names() becomes a path through language_file_path(),
 * read_language_file() merges the file into the map, and translate_texts() is then called for each
 * entry to be changed. Reading does not clear the map, so keys of an earlier language remain
 * unless the caller empties it first. An empty map puts the built-in texts back.
 */
#include "params/language_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "params/text_format.h"

namespace orvalis {

namespace {

constexpr std::size_t kPathLength = 255;
constexpr std::size_t kShownLength = 127;  // characters of a shown variant
constexpr int kLinePiece = 512;            // fgets buffer: 511 characters and the terminator

bool has_orl_extension(std::string_view name) {
  // A name that is just ".orl" is refused, since removing the extension would leave nothing to
  // list.
  if (name.size() <= 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'o' && lower(tail[2]) == 'r' && lower(tail[3]) == 'l';
}

std::string platform_folder(std::string_view folder) {
  std::string mapped(folder);
  std::replace(mapped.begin(), mapped.end(), '\\', '/');
  return mapped;
}

std::string without_braces(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c != '{' && c != '}') result.push_back(c);
  }
  return result;
}

struct LabelParts {
  std::string label;  // text before the first '|', braced contents emptied
  std::string kept;   // the braced contents, concatenated
  bool has_format = false;
};

// The braces stay in the label and only their contents move to `kept`: "Gain {dB}|%.1f" gives
// label "Gain {}", kept "dB" and has_format true. The label is the lookup key, so a change here
// stops existing language files from matching.
LabelParts split_label(std::string_view variant) {
  LabelParts parts;
  bool in_braces = false;
  for (std::size_t i = 0; i < variant.size() && i < kShownLength; ++i) {
    const char c = variant[i];
    if (c == '|') {
      parts.has_format = true;
      break;
    }
    if (c == '{') in_braces = true;
    if (in_braces && c != '{' && c != '}') {
      parts.kept.push_back(c);
    } else {
      parts.label.push_back(c);
    }
    if (c == '}') in_braces = false;
  }
  return parts;
}

// The translation of variant k, when the file has one that addresses exactly
// this label and variant.
const std::string* find_translation(const Translations& translations, const std::string& label, int k) {
  std::string key = k == 0 ? label : label + "." + static_cast<char>('0' + k);
  auto found = translations.find(key);
  // Variant 0 may be written as "Gain" or "Gain.0"; the bare key wins when both exist.
  if (found == translations.end() && k == 0) found = translations.find(label + ".0");
  if (found == translations.end()) return nullptr;
  std::string_view name = found->first;
  int digit = 0;
  // The found key is split again because a label may itself end like a variant suffix. For label
  // "No.1" and k = 0, the key "No.1" reads as variant 1 of "No", so it is rejected.
  if (name.size() >= 3 && name[name.size() - 2] == '.') {
    digit = name.back() - '0';
    name.remove_suffix(2);
  }
  if (digit != k || name != label) return nullptr;
  return &found->second;
}

std::string fill_kept(std::string_view value, std::string_view kept) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only an adjacent pair is a placeholder: "Pegel {}" with kept "dB" becomes "Pegel dB", while
    // a lone brace is copied as it is.
    if (value[i] == '{' && i + 1 < value.size() && value[i + 1] == '}') {
      text += kept;
      ++i;
    } else {
      text.push_back(value[i]);
    }
  }
  if (text.size() > kShownLength) text.resize(kShownLength);
  return text;
}

}  // namespace

std::vector<std::string> list_language_names(std::string_view folder) {
  std::vector<std::string> names;
  const std::string mapped = platform_folder(folder);
  std::error_code error;
  // An empty folder is listed as "/", matching the "/name.orl" that language_file_path() builds
  // for it. The error code makes a folder that cannot be opened give an empty list instead of an
  // exception.
  std::filesystem::directory_iterator it(mapped.empty() ? std::string("/") : mapped, error);
  if (error) return names;
  for (const auto& file : it) {
    const std::string name = file.path().filename().string();
    if (!file.is_regular_file(error) || !has_orl_extension(name)) continue;
    names.push_back(name.substr(0, name.size() - 4));
  }
  // Directory order differs between file systems; the list is sorted so that a
  // language keeps its row from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

std::string language_file_path(std::string_view folder, std::string_view name) {
  std::string path = platform_folder(folder) + "/" + std::string(name) + ".orl";
  if (path.size() > kPathLength) path.resize(kPathLength);
  return path;
}

bool is_plain_language_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

void read_language_file(const std::string& path, Translations& translations) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) return;
  std::array<char, kLinePiece> piece{};
  while (std::fgets(piece.data(), kLinePiece, file.get()) != nullptr) {
    std::string_view line(piece.data());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Splits at the first '=', so the value may contain more of them. The rest of an overlong line
    // arrives as a separate piece and is handled like a line of its own: skipped without '=',
    // otherwise stored under its own key.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    translations.insert_or_assign(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
}

void translate_texts(Parameter& entry, const Translations& translations) {
  if (!entry.is_translated()) return;
  if (translations.empty()) {
    entry.restore_built_in_texts();
    return;
  }
  std::array<FixedText, kMaxVariants> shown{};
  // Start from the texts already set, then overwrite the registered variants with their originals
  // minus braces. A variant the file does not translate therefore shows its original text, not
  // that of the previous language.
  for (int i = 0; i < kMaxVariants; ++i) copy_text(shown[i].data(), kShownLength + 1, entry.translated_variant(i));
  int count = entry.variant_count();
  for (int i = 0; i < count; ++i) copy_text(shown[i].data(), kShownLength + 1, without_braces(entry.variant(i)));

  if (entry.variant_count() > 0 && !entry.variant(0).empty()) {
    const LabelParts parts = split_label(entry.variant(0));
    for (int k = 0; k < kMaxVariants; ++k) {
      const std::string* value = find_translation(translations, parts.label, k);
      if (value == nullptr) continue;
      std::string text = fill_kept(*value, parts.kept);
      const std::size_t label_length = text.size();
      if (parts.has_format) {
        const std::string_view registered = k < entry.variant_count() ? entry.variant(k) : std::string_view{};
        const std::size_t bar = registered.find('|');
        // The format comes from the registered variant k, not from the file. A variant without '|'
        // is taken as being all format.
        const std::string_view format = bar == std::string_view::npos ? registered : registered.substr(bar + 1);
        // The label is shortened, never the format: a 10-character format leaves 127 - 11 = 116
        // characters. The inner min keeps the unsigned subtraction from wrapping around for very
        // long formats.
        const std::size_t room = kShownLength - std::min(kShownLength, format.size() + 1);
        if (text.size() > room) text.resize(room);
        text += "|";
        text += format;
      }
      copy_text(shown[k].data(), kShownLength + 1, text);
      // An empty translation ends the list: with four variants, "Gain.2=" lowers the count to 2. A
      // non-empty one raises it to at least k + 1, and since k ascends, a later variant can extend
      // the list again.
      if (k > 0) count = label_length == 0 ? std::min(count, k) : std::max(count, k + 1);
    }
  }
  entry.set_translated(count, shown);
}

}  // namespace orvalis
