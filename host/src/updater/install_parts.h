// The pieces the install's files share (install.h is the public side):
// the locks an install takes, what makes a folder the app, the test hooks,
// and each job's entry point.
//
// The install in files, one job each:
//   install.cpp             which folder is the bundle; install_package picks the way in
//   install_unpack.cpp      the package unpacked safely into a folder
//   install_exchange.cpp    unpack beside the bundle and exchange the folders in one step
//   install_merge.cpp       where no exchange exists: the entries moved in one by one
//   install_privileged.cpp  a folder the learner cannot change: the helper run as administrator
//   install_recovery.cpp    an interrupted install finished or undone
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock.h"
#include "updater/install.h"

namespace falavia::updater::detail {
namespace fs = std::filesystem;

// The file an install makes and locks in the folder it unpacks into.
inline constexpr const char* kLockFile = ".falavia-lock";
// The list of the new app's entries an entry-by-entry install works from.
inline constexpr const char* kMergeList = ".falavia-merge";

// An install holds an advisory lock on every folder it works with (the
// installed bundle and the one it unpacks), so that recovery at another
// start leaves them alone, and a second install of the same bundle waits its
// turn. The lock is on a file opened for writing (on a network file system a
// lock is a record lock, which needs that): an app folder's marker, which
// every bundle has, or the lock file of a folder an install made (recovery
// takes that one for every folder it would remove).
inline FileLock lock_app(const fs::path& folder) { return FileLock(folder / kBundleMarker, false, 0644); }
inline FileLock lock_made(const fs::path& folder) { return FileLock(folder / kLockFile, true, 0644); }

// A folder (or file) the install made, removed when the install leaves
// (whatever it holds by then: the unpacked bundle, or the old one after the exchange).
struct Scratch {
  fs::path path;
  Scratch() = default;
  explicit Scratch(fs::path p) : path(std::move(p)) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

inline bool is_regular_executable(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

inline bool holds_marker(const fs::path& folder) {
  struct stat st;
  return ::lstat((folder / kBundleMarker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool is_app(const fs::path& folder) {
  return holds_marker(folder) && is_regular_executable(folder / "bin/falavia");
}

inline void step(const InstallEnv& env, std::string_view name) {
  if (env.at_step) env.at_step(name);
}

// install.cpp: the version a bundle's marker records; recording one (the new
// text replaces the marker in one step); the running executable as
// /proc/self/exe gives it.
std::optional<std::string> marker_version(const fs::path& bundle);
Result<void> record_version(const fs::path& folder, const std::string& version);
fs::path running_executable(const InstallEnv& env);

// install_exchange.cpp: the whole install where this process may change the
// bundle's folder.
Result<void> install_here(const Package& package, const fs::path& bundle, const InstallEnv& env);

// install_privileged.cpp: the whole install by the bundle's helper, run with
// administrator rights.
Result<void> install_privileged(const Package& package, const fs::path& bundle, const InstallEnv& env);

// install_recovery.cpp: the folders an install made beside `bundle`, by name.
std::vector<fs::path> leftovers_beside(const fs::path& bundle);

// install_merge.cpp. Entries of the unpacked folder that belong to the
// install, not to the app.
bool is_install_file(const std::string& rel);
// The list of `fresh`'s entries, on disk before any entry moves; fails when
// the folder cannot be walked whole.
Result<void> write_merge_list(const fs::path& fresh);
// The list an install wrote; fails when there is none, or when it lacks the
// entries every app has (bin/falavia, the marker): finishing from it would
// empty the bundle.
Result<std::set<std::string>> read_merge_list(const fs::path& fresh);
// Moves the rest of `fresh` into `bundle`, then removes what the new app does not have.
Result<void> finish_merge(const fs::path& fresh, const fs::path& bundle, const std::set<std::string>& listed,
                          const InstallEnv& env);

}  // namespace falavia::updater::detail
