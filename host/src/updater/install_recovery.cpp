// An interrupted install finished or undone (recover_bundle in install.h):
// a missing bundle comes back from the old copy, an entry-by-entry install
// that had begun is finished from its list, and the folders an install left
// beside the bundle go. Folders an install in progress holds are left alone.
#include "updater/install_parts.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/fd.h"

namespace falavia::updater {
using namespace detail;

namespace detail {

static bool is_leftover_name(const std::string& name) { return name.starts_with(kNewPrefix) || name.starts_with(kOldPrefix); }

// The folders an install made beside `bundle`, by name.
std::vector<fs::path> leftovers_beside(const fs::path& bundle) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(bundle.parent_path(), ec)) {
    std::error_code type_ec;
    if (is_leftover_name(e.path().filename().string()) && e.is_directory(type_ec) && !e.is_symlink(type_ec)) {
      out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace detail

Result<void> recover_bundle(const fs::path& bundle, const InstallEnv& env) {
  std::error_code ec;
  auto leftovers = leftovers_beside(bundle);
  if (leftovers.empty()) return {};
  const auto can_write = env.can_write ? env.can_write : default_can_write;
  if (!can_write(bundle.parent_path())) {
    // Only the bundle's helper, run with administrator rights, may touch it;
    // the next install through it finishes this first.
    return fail("An update of the app in " + bundle.string() + " was interrupted, and its folder needs "
                "administrator rights to finish it: the next update installed from the app finishes it (or undoes "
                "it) first. Until then the app runs as it is.");
  }
  if (!fs::exists(fs::symlink_status(bundle, ec))) {
    // Stopped between the two renames (or by an older version, which kept the
    // bundle as current_app inside its folder): the old copy goes back.
    for (const auto& folder : leftovers) {
      if (!folder.filename().string().starts_with(kOldPrefix)) continue;
      for (const fs::path& candidate : {folder, folder / "current_app"}) {
        if (!is_app(candidate)) continue;
        const FileLock lock = lock_app(candidate);
        if (!lock.held()) continue;
        if (::rename(candidate.c_str(), bundle.c_str()) == 0) {
          (void)sync_path(bundle.parent_path(), true);
          break;
        }
      }
      if (fs::exists(bundle, ec)) break;
    }
  }
  // Only beside a bundle of the app's own: everything else is not ours to remove.
  if (!holds_marker(bundle)) return {};
  std::string left;
  for (const auto& folder : leftovers) {
    const FileLock lock = lock_made(folder);
    if (!lock.held()) continue;  // an install in progress holds it
    // An install that had begun to move the new app in is finished; one
    // stopped again on the way stays for the next start. A list that cannot
    // be the new app's whole tree is never finished from: the folder and the
    // bundle stay as they are.
    if (fs::exists(fs::symlink_status(folder / kMergeList, ec))) {
      const auto listed = read_merge_list(folder);
      if (!listed) {
        left += (left.empty() ? "" : "; ") + listed.error();
        continue;
      }
      if (auto r = finish_merge(folder, bundle, *listed, env); !r) {
        left += (left.empty() ? "" : "; ") + r.error();
        continue;
      }
    }
    fs::remove_all(folder, ec);
  }
  if (!left.empty()) {
    return fail("An interrupted update of the app in " + bundle.string() + " could not be finished and was left as "
                "it is (" + left + ")");
  }
  return {};
}

Result<void> recover_interrupted_update(const InstallEnv& env) {
  if (env.distro_package) return {};
  // Also fixes where this process was started from (see running_executable).
  const fs::path exe = running_executable(env);
  if (exe.empty()) return {};
  if (auto bundle = bundle_of(exe)) return recover_bundle(*bundle, env);
  return {};
}

}  // namespace falavia::updater
