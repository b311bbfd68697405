/*
 * Parses semantic version text into a Version and orders two Versions. parse_version peels the
 * build metadata off the end, then the pre-release identifiers, and then reads exactly three
 * dot-separated numbers from what is left. compare_versions compares major, minor and patch in
 * turn, then the pre-release list, then the build list. compare_identifiers is used for both
 * lists.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

namespace falavia::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Rejects empty text, any non-digit and a leading zero, so "0" passes but "01" fails. from_chars
  // then fails on values above 2^64-1, such as "18446744073709551616".
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return n;
}

// Splits on every dot. An empty part, as in "a..b" or after a trailing dot, fails
// valid_identifier. With numeric_strict, an all-digit part such as "01" fails too.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_strict) {
  std::vector<std::string> out;
  while (true) {
    auto dot = s.find('.');
    auto part = s.substr(0, dot);
    if (!valid_identifier(part)) return std::nullopt;
    if (numeric_strict && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Numeric identifiers compare numerically and rank below alphanumeric ones;
// a shorter list that is a prefix of a longer one ranks lower.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      // Compare as numbers without overflow: strip leading zeros, then length, then text.
      auto strip = [](const std::string& s) {
        auto p = s.find_first_not_of('0');
        return p == std::string::npos ? std::string_view() : std::string_view(s).substr(p);
      };
      auto x = strip(a[i]), y = strip(b[i]);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
      // Reached only when the values are equal but the zero padding differs, which build
      // identifiers allow. "7" ranks below "007" by its shorter text, so different texts never
      // tie.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
    } else if (an != bn) {
      return an ? -1 : 1;
    } else if (int c = a[i].compare(b[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // The build metadata after "+", then the pre-release part after "-".
  const struct {
    char mark;
    std::vector<std::string>* into;
    bool numeric_strict;
  } suffixes[] = {{'+', &v.build, false}, {'-', &v.pre, true}};
  // The '+' is searched first because build identifiers may hold '-'. For "1.0.0+b-5", all of
  // "b-5" stays build, and only "1.0.0" is searched for a pre-release.
  for (const auto& suffix : suffixes) {
    const auto at = text.find(suffix.mark);
    if (at == std::string_view::npos) continue;
    auto ids = parse_identifiers(text.substr(at + 1), suffix.numeric_strict);
    if (!ids) return std::nullopt;
    *suffix.into = std::move(*ids);
    text = text.substr(0, at);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases: 1.0.0 is greater than 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

std::string strip_v(std::string_view text) {
  // Drops every leading 'v', so "vv1.2.3" gives "1.2.3", and text made only of 'v's gives an empty
  // string.
  auto p = text.find_first_not_of('v');
  return p == std::string_view::npos ? std::string() : std::string(text.substr(p));
}

}  // namespace falavia::updater
