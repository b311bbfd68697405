/*
 * Turns a request target into an answer. request_path cuts the query and fragment, percent-decodes
 * the rest and repairs its UTF-8. respond tries that path as three keys in turn and takes the
 * first the source loads. content_type then names the bytes by their signature, and falls back to
 * the key's extension.
 */
#include "assets/resolve.h"

#include <array>
#include <cctype>
#include <utility>

#include "base/utf8.h"

namespace falavia::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%" followed by two hex digits becomes one byte. Any other "%" is copied as it is, such as
// "%zz" or one with fewer than two characters after it, and "+" stays "+". The result may hold any
// byte.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Only `s` is lowered, so every prefix passed in must already be lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// Markup recognised by its opening: optional BOM and white space, then a
// document type or one of the tags a page starts with, then a delimiter.
bool looks_like_html(std::string_view b) {
  if (starts_with(b, "\xEF\xBB\xBF")) b.remove_prefix(3);
  while (!b.empty() && std::isspace(static_cast<unsigned char>(b.front()))) b.remove_prefix(1);
  static constexpr std::array<std::string_view, 8> openings{
      "<!doctype html", "<html", "<head", "<body", "<script", "<title", "<!--", "<style"};
  for (std::string_view o : openings) {
    if (!starts_with_nocase(b, o)) continue;
    // A buffer that is exactly an opening, with nothing after it, ends the search as not markup.
    if (b.size() == o.size()) return false;
    const char next = b[o.size()];
    // The delimiter keeps longer tag names out: "<header>" passes "<head", but its next character
    // is 'e', so the loop goes on to the other openings.
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') return true;
  }
  return false;
}

bool is_mp3(std::string_view b) {
  if (starts_with(b, "ID3")) return true;
  if (b.size() < 2) return false;
  // Example: 0xFF 0xFB passes. 0xFB has the top three bits set, version bits 11 (not the reserved
  // 01) and layer bits 01, which is layer III.
  const auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
  // An MPEG audio frame sync: 11 set bits, a valid version and layer 1-3
  // (layer bits 00 belong to AAC's ADTS header instead).
  return b0 == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x18) != 0x08 && (b1 & 0x06) != 0;
}

// The type recognised from the first bytes, or empty.
std::string_view sniff(std::string_view b) {
  struct Magic {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  static constexpr std::array magics{
      Magic{0, "\x89PNG\r\n\x1A\n"sv, "image/png"sv},
      Magic{0, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
      Magic{0, "GIF87a"sv, "image/gif"sv},
      Magic{0, "GIF89a"sv, "image/gif"sv},
      Magic{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"sv},
      Magic{0, "wOFF"sv, "application/font-woff"sv},
      Magic{0, "wOF2"sv, "application/font-woff"sv},
      Magic{0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"sv},
      Magic{0, "OTTO"sv, "application/font-sfnt"sv},
      Magic{0, "OggS"sv, "audio/ogg"sv},
      Magic{0, "fLaC"sv, "audio/x-flac"sv},
      Magic{0, "%PDF"sv, "application/pdf"sv},
      Magic{0, "PK\x03\x04"sv, "application/zip"sv},
      Magic{0, "\x1F\x8B"sv, "application/gzip"sv},
  };
  for (const Magic& m : magics)
    if (b.size() >= m.offset + m.bytes.size() && b.substr(m.offset, m.bytes.size()) == m.bytes)
      return m.type;
  // A RIFF container names its form at bytes 8 to 11, after "RIFF" and a four-byte size. An
  // unknown form falls through to the later checks.
  if (b.size() >= 12 && starts_with(b, "RIFF")) {
    const std::string_view form = b.substr(8, 4);
    if (form == "WAVE") return "audio/x-wav";
    if (form == "WEBP") return "image/webp";
    if (form == "AVI ") return "video/x-msvideo";
  }
  // An ISO media file opens with a four-byte box size, so its "ftyp" tag sits at bytes 4 to 7.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return "video/mp4";
  if (is_mp3(b)) return "audio/mpeg";
  if (looks_like_html(b)) return "text/html";
  return {};
}

// The extension is taken after the last '.' of the last path segment, so "/a.b/c" has none and
// "x.tar.gz" gives "gz". It must match an entry exactly, case included. No dot gives
// application/octet-stream, and any other extension gives text/html.
std::string_view by_extension(std::string_view key) {
  const auto slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = name.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table{{
      {"css", "text/css"},        {"less", "text/css"},
      {"sass", "text/css"},       {"styl", "text/css"},
      {"csv", "text/csv"},        {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},  {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},       {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},   {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
  }};
  for (const auto& [e, type] : table)
    if (e == ext) return type;
  return "text/html";
}

}  // namespace

// Example: "/data/p%C3%A3o.mp3?x" becomes "data/pão.mp3". The trailing "/" is cut before decoding,
// and only one leading "/" is removed, so "//a" gives "/a". Both "/" and "" end empty and give
// index.html.
std::string request_path(std::string_view target) {
  const auto cut = target.find_first_of("?#");
  std::string_view raw = target.substr(0, cut);
  if (ends_with(raw, "/")) raw.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(raw));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string content_type(std::string_view key, std::string_view bytes) {
  // SVG skips sniffing: an SVG opening with a "<!--" comment would otherwise be taken as
  // text/html.
  if (!ends_with(key, ".svg")) {
    const std::string_view sniffed = sniff(bytes);
    if (!sniffed.empty()) return std::string(sniffed);
  }
  return std::string(by_extension(key));
}

AssetResponse respond(const AssetSource& source, std::string_view target) {
  const std::string path = request_path(target);
  // The order decides which key wins. For "docs" the keys are "/docs", then "/docs.html", then
  // "/docs/index.html".
  for (const std::string& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
    if (auto bytes = source.load(key)) {
      std::string type = content_type(key, *bytes);
      return {200, std::move(type), std::move(*bytes)};
    }
  }
  return {404, {}, {}};
}

}  // namespace falavia::assets
