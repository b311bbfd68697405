// The install where this process may change the bundle's folder: the new
// bundle unpacked beside the installed one, checked, flushed to disk and
// exchanged with it in one step (renameat2 RENAME_EXCHANGE), so the bundle's
// path holds the old app or the new one at every moment; then the old copy
// goes. A file system without the exchange hands over to install_merge.cpp.
#include "updater/install_parts.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd.h"
#include "base/os_error.h"
#include "base/replace_file.h"

namespace falavia::updater {
using namespace detail;
namespace {

// Every file and folder of the unpacked tree on disk before it becomes the
// bundle, so that a power cut after the exchange cannot leave empty files.
Result<void> flush_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec)) continue;  // written with its folder
    bool folder = it->is_directory(type_ec);
    if (!folder && !it->is_regular_file(type_ec)) continue;
    if (auto r = sync_path(it->path(), folder); !r) return fail("Failed to write the update to disk: " + r.error());
  }
  if (ec) return fail("Failed to write the update to disk: " + os_error_text(ec));
  if (auto r = sync_path(root, true); !r) return fail("Failed to write the update to disk: " + r.error());
  return {};
}

std::error_code default_exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    return {errno, std::generic_category()};
  return {};
}



}  // namespace

namespace detail {

// Unpack beside the bundle, check, flush, exchange, remove the old copy.
Result<void> install_here(const Package& package, const fs::path& bundle, const InstallEnv& env) {
  const fs::path parent = bundle.parent_path();
  const FileLock bundle_lock = lock_app(bundle);
  if (bundle_lock.state() == LockState::busy)
    return fail("Another update of this app is being installed; the installed app is unchanged");
  if (!bundle_lock.held())
    return fail("Failed to lock the app's folder: " + bundle_lock.error() + "; the installed app is unchanged");

  std::string templ = (parent / (std::string(kNewPrefix) + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) {
    return fail("Failed to create a folder beside the app: " + os_error_text(errno));
  }
  Scratch scratch{templ};
  const fs::path fresh = scratch.path;
  const FileLock fresh_lock = lock_made(fresh);

  step(env, "unpack");
  if (auto r = unpack(package.bytes, fresh, env.limits, env.at_step); !r) return r;
  // Only an app replaces the app.
  if (!is_regular_executable(fresh / "bin/falavia")) {
    return fail("The update package holds no runnable app (bin/falavia is missing or not executable); "
                "the installed app is unchanged");
  }
  std::error_code ec;
  if (!holds_marker(fresh)) {
    // Packages made before the marker existed: the folder stays the app's own.
    // A link in the marker's place goes first: the marker is written into
    // the folder itself, never through a link to another of the app's files.
    ::unlink((fresh / kBundleMarker).c_str());
    const Fd in(::open((bundle / kBundleMarker).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    auto text = in.valid() ? read_all(in.get()) : Result<std::string>(fail(os_error_text(errno)));
    if (text) {
      if (auto r = replace_file(fresh / kBundleMarker, *text); !r) text = fail(r.error());
    }
    if (!text) return fail("Failed to mark the new app folder: " + text.error());
  }
  if (!package.version.empty()) {
    if (auto r = record_version(fresh, package.version); !r) return r;
  }
  // The new bundle keeps the installed one's permissions (its top folder has no entry of its own).
  fs::permissions(fresh, fs::status(bundle, ec).permissions(), ec);

  step(env, "flush");
  if (auto r = flush_tree(fresh); !r) return r;

  step(env, "exchange");
  const auto exchange = env.exchange ? env.exchange : default_exchange;
  const fs::path old = parent / (std::string(kOldPrefix) + fresh.filename().string().substr(std::string(kNewPrefix).size()));
  if (auto e = exchange(fresh, bundle)) {
    if (e != std::errc::invalid_argument && e != std::errc::function_not_supported) {
      return fail(std::string(kMoveRefused) + ": " + os_error_text(e) + "; the installed app is unchanged");
    }
    // A file system without the exchange: the entries move in one by one.
    step(env, "commit");
    if (auto r = write_merge_list(fresh); !r) return r;
    // From here on the install is finished, now or at the next start.
    const auto listed = read_merge_list(fresh);
    if (!listed) return fail("Failed to write the update to disk: " + listed.error());
    if (auto r = finish_merge(fresh, bundle, *listed, env); !r) {
      scratch.path.clear();
      return fail(std::string(kMoveRefused) + ": " + r.error() +
                  "; the app stays runnable and the update is finished at the next start (of the app, or of the "
                  "administrator step where the app's folder needs administrator rights)");
    }
  } else {
    step(env, "exchanged");
    // The lock file made for the unpack is not part of the app.
    ::unlink((bundle / kLockFile).c_str());
    // The scratch name now holds the previous app; name it for what it is.
    if (::rename(fresh.c_str(), old.c_str()) == 0) scratch.path = old;
  }
  (void)sync_path(parent, true);

  step(env, "remove-old");
  fs::remove_all(scratch.path, ec);
  scratch.path.clear();

  // A new modification time, so that the system notices the change; its outcome is ignored.
  (void)::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  return {};
}

}  // namespace detail

}  // namespace falavia::updater
