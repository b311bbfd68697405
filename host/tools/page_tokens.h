// The build's values written into the shell page, shared by every build that
// ships the front end (the embedded asset set and the web site), so the page
// is filled in one way only.
//
//   fill_page(page, origin, deck_index)  replaces "@FALAVIA_VENDOR_ORIGIN@" by
//     origin and "@FALAVIA_DECK_FILES@" by deck_files_hint(deck_index).
//   deck_files_hint(index_text)          the deck files the shipped index names,
//     percent-encoded, separated by spaces; none for a missing (nullptr) or
//     unreadable index.
//
// Header-only: the tools that include it are built on their own, without a
// library of the host's.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace falavia::tools {

inline constexpr std::string_view kOriginToken = "@FALAVIA_VENDOR_ORIGIN@";
inline constexpr std::string_view kDeckFilesToken = "@FALAVIA_DECK_FILES@";
inline constexpr std::string_view kDeckIndexKey = "/data/flashcards/index.json";

inline void replace_all(std::string& text, std::string_view token, const std::string& value) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

// `text` percent-encoded for a URL: letters, digits, "-._~" and the
// characters in `also` stay as they are, every other byte is %XX.
inline std::string percent_encoded(const std::string& text, const char* also = "") {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || (c != 0 && std::strchr(also, ch) != nullptr);
    if (plain) {
      out += ch;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// For the page to ask for the deck files together with the index instead of
// after it: letters, digits and "-._~" stay as they are. The page still reads
// the index itself, which decides what is shown.
inline std::string deck_files_hint(const std::string* index_text) {
  std::string out;
  if (index_text == nullptr) return out;
  const auto index = nlohmann::json::parse(*index_text, nullptr, false);
  if (!index.is_object() || !index.contains("decks") || !index["decks"].is_array()) return out;
  for (const auto& entry : index["decks"]) {
    if (!entry.is_object() || !entry.contains("file") || !entry["file"].is_string()) continue;
    if (!out.empty()) out += ' ';
    out += percent_encoded(entry["file"].get<std::string>());
  }
  return out;
}

inline void fill_page(std::string& page, const std::string& origin, const std::string* deck_index) {
  replace_all(page, kOriginToken, origin);
  replace_all(page, kDeckFilesToken, deck_files_hint(deck_index));
}

}  // namespace falavia::tools
