// The install where two folders cannot be exchanged: the new app's entries
// move into the bundle folder one by one, from a list written (and flushed)
// before the first one moves, so that an interrupted install can be finished
// from it. The bundle holds a runnable app at every step.
#include "updater/install_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/os_error.h"
#include "base/replace_file.h"

namespace falavia::updater {
using namespace detail;

namespace detail {

// --- moving the new app in entry by entry ------------------------------------
// Where two folders cannot be exchanged, the bundle folder stays and the new
// app's entries are renamed into it one by one: a file over the old file in
// one step, folders on both sides merged, bin/falavia and then the marker
// after everything else. The bundle holds a runnable app at every step (the
// old one until bin/falavia moves, the new one after), so the app can always
// start; what only the old app had goes last. Before the first entry moves,
// the list of the new app's entries is written into the unpacked folder: an
// install stopped after that is finished from it at the next start.

bool is_install_file(const std::string& rel) {
  // The list's temporary name of older versions, too.
  return rel == kLockFile || rel == kMergeList || rel == std::string(kMergeList) + ".tmp" ||
         is_replacement_temp(rel, kMergeList);
}

// Moved after everything else, in this order.
const std::vector<std::string>& moved_last() {
  static const std::vector<std::string> names = {"bin/falavia", kBundleMarker};
  return names;
}

bool is_moved_last(const std::string& rel) {
  return std::find(moved_last().begin(), moved_last().end(), rel) != moved_last().end();
}

Result<void> merge_into(const fs::path& from, const fs::path& to, const std::string& rel, const InstallEnv& env);

// Moves the entry `from` to `to`, replacing what is there: in one step, but
// where a folder meets a folder (merged) or a file (removed first).
Result<void> move_entry(const fs::path& from, const fs::path& to, const std::string& rel, const InstallEnv& env) {
  struct stat src {};
  struct stat dst {};
  if (::lstat(from.c_str(), &src) != 0) return fail(os_error_text(errno));
  const bool replaces = ::lstat(to.c_str(), &dst) == 0;
  if (replaces && S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
    if (auto r = merge_into(from, to, rel, env); !r) return r;
    ::chmod(to.c_str(), src.st_mode & 07777);
    ::rmdir(from.c_str());  // still holds an entry moved last: removed with the folder
    return {};
  }
  step(env, "move");
  if (replaces && (S_ISDIR(src.st_mode) || S_ISDIR(dst.st_mode))) {
    std::error_code ec;
    fs::remove_all(to, ec);
    if (ec) return fail(os_error_text(ec));
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

// Moves every entry of the folder `from` into the folder `to` but those moved last.
Result<void> merge_into(const fs::path& from, const fs::path& to, const std::string& rel, const InstallEnv& env) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(from, ec)) names.push_back(e.path().filename().string());
  if (ec) return fail(os_error_text(ec));
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string inner = rel.empty() ? name : rel + "/" + name;
    if ((rel.empty() && is_install_file(name)) || is_moved_last(inner)) continue;
    if (auto r = move_entry(from / name, to / name, inner, env); !r) return r;
  }
  (void)sync_path(to, true);
  (void)sync_path(from, true);
  return {};
}

// Every entry of the tree under `root`, relative, without the install's own
// files. A walk cut short would list too little, and finishing from too
// short a list removes what the new app needs: it fails instead.
Result<std::vector<std::string>> tree_entries(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it.depth() == 0 && is_install_file(rel)) continue;
    out.push_back(rel);
  }
  if (ec) return fail(os_error_text(ec));
  return out;
}

// Every app has these; a list without them is not one to finish from.
Result<void> check_merge_list(const std::set<std::string>& listed) {
  for (const char* rel : {"bin/falavia", kBundleMarker}) {
    if (!listed.count(rel)) return fail("the list of the new app's files lacks " + std::string(rel));
  }
  return {};
}

// The list, NUL-separated, put in place in one step and on disk before any entry moves.
Result<void> write_merge_list(const fs::path& fresh) {
  const auto entries = tree_entries(fresh);
  if (!entries) return fail("Failed to write the update to disk: " + entries.error());
  std::string text;
  for (const auto& rel : *entries) text.append(rel).push_back('\0');
  if (auto r = check_merge_list(std::set<std::string>(entries->begin(), entries->end())); !r)
    return fail("Failed to write the update to disk: " + r.error());
  // Whatever a package put under the list's name goes, a link above all:
  // the list is written into the folder itself, never through a link.
  ::unlink((fresh / kMergeList).c_str());
  if (auto r = replace_file(fresh / kMergeList, text); !r) return fail("Failed to write the update to disk: " + r.error());
  return {};
}

Result<std::set<std::string>> read_merge_list(const fs::path& fresh) {
  const fs::path file = fresh / kMergeList;
  const Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail("cannot read " + file.string() + ": " + os_error_text(errno));
  const auto text = read_all(fd.get());
  if (!text) return fail("cannot read " + file.string() + ": " + text.error());
  std::set<std::string> listed;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    listed.emplace(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (auto r = check_merge_list(listed); !r) return fail(file.string() + ": " + r.error());
  return listed;
}

// Moves the rest of `fresh` into `bundle`, then removes what the new app does not have.
Result<void> finish_merge(const fs::path& fresh, const fs::path& bundle, const std::set<std::string>& listed,
                          const InstallEnv& env) {
  if (auto r = merge_into(fresh, bundle, "", env); !r) return r;
  for (const auto& rel : moved_last()) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(fresh / rel, ec))) continue;  // moved before a stop
    if (auto r = move_entry(fresh / rel, bundle / rel, rel, env); !r) return r;
    (void)sync_path((bundle / rel).parent_path(), true);
  }
  step(env, "prune");
  std::vector<fs::path> gone;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(bundle, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (listed.count(it->path().lexically_relative(bundle).string())) continue;
    gone.push_back(it->path());
    it.disable_recursion_pending();
  }
  if (ec) return fail(os_error_text(ec));
  for (const auto& p : gone) {
    fs::remove_all(p, ec);
    if (ec) return fail(os_error_text(ec));
  }
  (void)sync_path(bundle, true);
  return {};
}

}  // namespace detail

}  // namespace falavia::updater
