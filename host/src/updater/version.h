// Semantic versions (major.minor.patch[-pre][+build]) and their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace falavia::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

// Strict parse; no leading "v" (callers strip it), no leading zeros in the
// numeric parts or numeric pre-release identifiers.
std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0. Pre-release ranks below the release; when everything else is
// equal the build metadata decides (none ranks lowest), so two different
// version texts never compare equal.
int compare_versions(const Version& a, const Version& b);

// The manifest's version text without any leading "v" characters.
std::string strip_v(std::string_view text);

}  // namespace falavia::updater
