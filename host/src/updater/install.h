// Puts a verified package (gzip-compressed tar, one top-level folder) in place
// of the installed bundle: the folder that holds bin/falavia.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "updater/result.h"

namespace falavia::updater {

inline constexpr const char* kNoExtractPath = "Failed to determine updater package extract path.";
inline constexpr const char* kMoveRefused = "Failed to move the new app into place";

struct InstallEnv {
  // The running executable; empty means /proc/self/exe.
  std::filesystem::path exe_path;
  // Renames a folder; the default is rename(2). Injected by tests to fail.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> move;
  // Runs an argument vector with administrator rights (argv[0] is "pkexec")
  // and returns its exit status; the default spawns it and waits.
  std::function<int(const std::vector<std::string>& argv)> run_privileged;
  // Runs an ordinary argument vector; its outcome is ignored.
  std::function<void(const std::vector<std::string>& argv)> run;
};

// The installed bundle for an executable path, or nullopt when the executable
// does not sit in a folder named "bin".
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& exe);

// Unpacks `archive` into `dest` with the first path component of every entry
// dropped. Entries that would land outside `dest` (absolute paths, "..",
// links pointing out) fail the whole unpack.
Result<void> unpack(std::string_view archive, const std::filesystem::path& dest);

Result<void> install_package(std::string_view archive, const InstallEnv& env = {});

// Runs argv without a shell and waits; the exit status, or 127 if it could not start.
int spawn_and_wait(const std::vector<std::string>& argv);

}  // namespace falavia::updater
