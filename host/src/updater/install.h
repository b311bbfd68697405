// Puts a verified package (gzip-compressed tar, one top-level folder) in place
// of the installed bundle: the folder of the app's own that holds bin/falavia
// and the bundle marker, and nothing else is ever replaced.
//
// The new bundle is unpacked beside the installed one (same file system),
// checked, flushed to disk and exchanged with it in one step, so at every
// moment the bundle's path holds either the old app or the new one. Only then
// is the old copy removed; whatever an interrupted install leaves behind is
// finished or undone at the next start, or for a folder that needs
// administrator rights by the privileged helper's next run (recover_bundle).
// Where the file
// system cannot exchange two folders, the new app's entries are moved into
// the bundle folder one by one, bin/falavia after the rest, so that the
// bundle holds a runnable app at every step (the old one, then the new one)
// and the app can always start to finish the install.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace falavia::updater {

inline constexpr const char* kNoExtractPath = "Failed to determine updater package extract path.";
inline constexpr const char* kMoveRefused = "Failed to move the new app into place";
// The file that marks a folder as the app's own bundle (written by the install
// rules). Its line "version <version>" records the version the folder holds,
// which is newer than the running one while an update waits for a restart.
inline constexpr const char* kBundleMarker = FALAVIA_BUNDLE_MARKER;
// The privileged step's program, inside the bundle.
inline constexpr const char* kHelperPath = "libexec/falavia-update-helper";
// Names of the folders an install makes beside the bundle.
inline constexpr const char* kNewPrefix = ".falavia-new-";
inline constexpr const char* kOldPrefix = ".falavia-old-";

#ifdef FALAVIA_DISTRO_PACKAGE
inline constexpr bool kBuiltForDistroPackage = true;
#else
inline constexpr bool kBuiltForDistroPackage = false;
#endif

// What an unpacked package may hold. A real bundle is a few files of some
// tens of MiB; these stop an archive that unpacks to far more.
struct UnpackLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
};

struct InstallEnv {
  // The running executable; empty means /proc/self/exe (links resolved).
  std::filesystem::path exe_path;
  // This build came from a distribution package: its updates come with the system's.
  bool distro_package = kBuiltForDistroPackage;
  UnpackLimits limits;
  // Exchanges two folders in one step; the default is renameat2(RENAME_EXCHANGE).
  // Injected by tests to fail or to be unsupported.
  std::function<std::error_code(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
  // Whether this process may create and rename entries in a folder; the default asks access(2).
  std::function<bool(const std::filesystem::path& folder)> can_write;
  // Runs the argument vector that asks for administrator rights
  // (platform::as_administrator) and returns its exit status; the default
  // spawns it and waits.
  std::function<int(const std::vector<std::string>& argv)> run_privileged;
  // Whether a program may be run with administrator rights (failing with why
  // not); the default is check_privileged_program. Injected by tests, whose
  // bundles lie in temporary folders.
  std::function<Result<void>(const std::filesystem::path& program)> check_privileged;
  // Called before every step that changes the disk; tests stop the process there.
  std::function<void(std::string_view step)> at_step;
};

// A verified package and what its signature was checked against; the
// privileged step checks the same again with its own key before it unpacks,
// and never installs an older version.
struct Package {
  std::string_view bytes;
  std::string signature;  // Base64 of the .minisig text
  std::string version;    // recorded in the new bundle's marker; empty: the package's marker stays
};

// The installed bundle for an executable path (the folder above its bin/ or
// libexec/ folder), or nullopt when the executable sits in no such folder.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& exe);

// The bundle an update may replace: the running executable's, when it holds
// the marker and the build is not a distribution package's. Otherwise a text
// telling the learner how this copy was installed.
Result<std::filesystem::path> installed_bundle(const InstallEnv& env = {});

// Unpacks `archive` into `dest` with the first path component of every entry
// dropped. Entries that would land outside `dest` (absolute paths, "..",
// links pointing out), entries that are not files, folders or links, and
// archives past `limits` fail the whole unpack.
Result<void> unpack(std::string_view archive, const std::filesystem::path& dest, const UnpackLimits& limits = {},
                    const std::function<void(std::string_view)>& at_step = {});

// The version the installed bundle's marker records, when this copy is an
// installed bundle whose marker records one.
std::optional<std::string> installed_version(const InstallEnv& env = {});

// Whether `program` may be run with administrator rights, failing with why
// not: it and every folder above it must belong to root and be writable by
// nobody else, or whoever can change them would have their code run as root.
Result<void> check_privileged_program(const std::filesystem::path& program);

// Installs verified package bytes; a bundle whose folder this process cannot
// change is refused (the privileged step needs the signature: see Package).
Result<void> install_package(std::string_view archive, const InstallEnv& env = {});
Result<void> install_package(const Package& package, const InstallEnv& env = {});

// Finishes or undoes an interrupted install of `bundle`: restores a missing
// bundle from the old copy, finishes moving a new app in entry by entry when
// that had begun, and removes the folders an install left beside it.
// Folders an install in progress holds are left alone. Fails, saying where
// things stand, when a folder this process cannot change holds an
// interrupted install (the privileged helper finishes it when it next runs),
// and when a list of entries to move in is not the new app's whole tree
// (it lacks bin/falavia or the marker): nothing is moved from it.
Result<void> recover_bundle(const std::filesystem::path& bundle, const InstallEnv& env = {});

// recover_bundle for the running executable's bundle (env.exe_path); does
// nothing for a copy that is not an installed bundle. Called once at
// start-up, and by the privileged helper before it installs.
Result<void> recover_interrupted_update(const InstallEnv& env = {});

// Whether this process may create and rename entries in `folder` (access(2)).
bool default_can_write(const std::filesystem::path& folder);

}  // namespace falavia::updater
