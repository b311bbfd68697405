#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "base/fd.h"
#include "base/lock.h"
#include "base/os_error.h"
#include "base/spawn.h"
#include "platform/system.h"

namespace falavia::updater {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The entry's path inside the bundle (first component dropped), or an error
// when it could leave the unpack folder. An empty result is the top folder.
Result<std::vector<std::string>> inner_path(const char* raw) {
  if (raw == nullptr) return fail("Unsafe entry in update package: an entry has no readable name");
  std::string_view path(raw);
  if (path.starts_with('/')) return fail("Unsafe entry in update package: `" + std::string(path) + "` is absolute");
  auto parts = components(path);
  for (const auto& p : parts) {
    if (p == "..") return fail("Unsafe entry in update package: `" + std::string(path) + "` leaves the bundle");
  }
  if (!parts.empty()) parts.erase(parts.begin());
  return parts;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path p = root;
  for (const auto& part : parts) p /= part;
  return p;
}

// A symbolic link's target, read from the folder that holds the link, must
// stay inside the bundle.
bool link_stays_inside(const std::vector<std::string>& link_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  long depth = static_cast<long>(link_path.size()) - 1;
  for (const auto& part : components(target)) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

// Each link is checked as it arrives, but links can still lead out together:
// "y" -> "d/x/.." once "d/x" -> "..", or a hard link that gives a link another
// folder. So once all entries are in place, every link is resolved for real.
std::optional<fs::path> link_leading_out(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code link_ec;
    if (!it->is_symlink(link_ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (link_ec) continue;
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, link_ec);
    if (link_ec) continue;  // a loop of links leads nowhere
    if (std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end()).first != root.end()) {
      return it->path();
    }
  }
  return std::nullopt;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

Result<void> archive_failure(archive* a, const char* what) {
  const char* reason = archive_error_string(a);
  return fail(std::string("Failed to unpack the update package (") + what + "): " + (reason ? reason : "unknown error"));
}

const char* type_name(unsigned type) {
  switch (type) {
    case AE_IFCHR: return "a character device";
    case AE_IFBLK: return "a block device";
    case AE_IFIFO: return "a FIFO";
    case AE_IFSOCK: return "a socket";
    default: return "of an unknown type";
  }
}

// The file an install makes and locks in the folder it unpacks into.
constexpr const char* kLockFile = ".falavia-lock";

// An install holds an advisory lock on every folder it works with (the
// installed bundle and the one it unpacks), so that recovery at another
// start leaves them alone, and a second install of the same bundle waits its
// turn. The lock is on a file opened for writing (on a network file system a
// lock is a record lock, which needs that): an app folder's marker, which
// every bundle has, or the lock file of a folder an install made (recovery
// takes that one for every folder it would remove).
FileLock lock_app(const fs::path& folder) { return FileLock(folder / kBundleMarker, false, 0644); }
FileLock lock_made(const fs::path& folder) { return FileLock(folder / kLockFile, true, 0644); }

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

// The exit status, with the failures of the start as an elevating program
// reports its own (127) and 128 + the signal that stopped it.
int run_and_wait(const std::vector<std::string>& argv) {
  const auto ended = spawn_and_wait(argv);
  if (!ended) return 127;
  return ended->signalled ? 128 + ended->code : ended->code;
}

bool default_can_write(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

// A folder the install made beside the bundle, removed when the install leaves
// (whatever it holds by then: the unpacked bundle, or the old one after the exchange).
struct Scratch {
  fs::path path;
  ~Scratch() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

bool is_regular_executable(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

bool holds_marker(const fs::path& folder) {
  struct stat st;
  return ::lstat((folder / kBundleMarker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_app(const fs::path& folder) { return holds_marker(folder) && is_regular_executable(folder / "bin/falavia"); }

bool is_leftover_name(const std::string& name) { return name.starts_with(kNewPrefix) || name.starts_with(kOldPrefix); }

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

void step(const InstallEnv& env, std::string_view name) {
  if (env.at_step) env.at_step(name);
}

// --- moving the new app in entry by entry ------------------------------------
// Where two folders cannot be exchanged, the bundle folder stays and the new
// app's entries are renamed into it one by one: a file over the old file in
// one step, folders on both sides merged, bin/falavia and then the marker
// after everything else. The bundle holds a runnable app at every step (the
// old one until bin/falavia moves, the new one after), so the app can always
// start; what only the old app had goes last. Before the first entry moves,
// the list of the new app's entries is written into the unpacked folder: an
// install stopped after that is finished from it at the next start.
constexpr const char* kMergeList = ".falavia-merge";

// Entries of the unpacked folder that belong to the install, not to the app.
bool is_install_file(const std::string& rel) {
  return rel == kLockFile || rel == kMergeList || rel == std::string(kMergeList) + ".tmp";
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

// Every entry of the tree under `root`, relative, without the install's own files.
std::vector<std::string> tree_entries(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it.depth() == 0 && is_install_file(rel)) continue;
    out.push_back(rel);
  }
  return out;
}

// The list, NUL-separated, put in place in one step and on disk before any entry moves.
Result<void> write_merge_list(const fs::path& fresh) {
  std::string text;
  for (const auto& rel : tree_entries(fresh)) text.append(rel).push_back('\0');
  const fs::path temp = fresh / (std::string(kMergeList) + ".tmp");
  {
    Fd f(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!f.valid()) return fail("Failed to write the update to disk: " + os_error_text(errno));
    if (auto r = write_all(f.get(), text); !r) return fail("Failed to write the update to disk: " + r.error());
    if (::fsync(f.get()) != 0) return fail("Failed to write the update to disk: " + os_error_text(errno));
  }
  if (::rename(temp.c_str(), (fresh / kMergeList).c_str()) != 0)
    return fail("Failed to write the update to disk: " + os_error_text(errno));
  if (auto r = sync_path(fresh, true); !r) return fail("Failed to write the update to disk: " + r.error());
  return {};
}

std::optional<std::set<std::string>> read_merge_list(const fs::path& fresh) {
  std::ifstream in(fresh / kMergeList, std::ios::binary);
  if (!in) return std::nullopt;
  std::set<std::string> listed;
  for (std::string rel; std::getline(in, rel, '\0');) listed.insert(rel);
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

// Writes the version the folder holds into its marker, keeping the rest of
// the marker's text; the new text replaces the old file in one step.
Result<void> record_version(const fs::path& folder, const std::string& version) {
  std::ifstream in(folder / kBundleMarker, std::ios::binary);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("version ")) text += line + "\n";
  }
  text += "version " + version + "\n";
  const fs::path temp = folder / (std::string(kBundleMarker) + ".new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return fail("Failed to mark the new app folder: cannot write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, folder / kBundleMarker, ec);
  if (ec) return fail("Failed to mark the new app folder: " + os_error_text(ec));
  return {};
}

std::optional<std::string> marker_version(const fs::path& bundle) {
  std::ifstream in(bundle / kBundleMarker, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("version ")) return line.substr(8);
  }
  return std::nullopt;
}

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
    fs::copy_file(bundle / kBundleMarker, fresh / kBundleMarker, ec);
    if (ec) return fail("Failed to mark the new app folder: " + os_error_text(ec));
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
    if (!listed) return fail("Failed to write the update to disk: cannot read " + (fresh / kMergeList).string());
    if (auto r = finish_merge(fresh, bundle, *listed, env); !r) {
      scratch.path.clear();
      return fail(std::string(kMoveRefused) + ": " + r.error() +
                  "; the app stays runnable and the update is finished at the next start");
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

// The bundle's folder is not ours to change: the bundle's own update helper,
// run with administrator rights, checks the package against its own key and
// does the whole install itself, so the tree keeps its owner.
Result<void> install_privileged(const Package& package, const fs::path& bundle, const InstallEnv& env) {
  std::error_code ec;
  fs::path helper = bundle / kHelperPath;
  if (!is_regular_executable(helper)) {
    return fail(std::string(kMoveRefused) + ": the app's folder needs administrator rights and the installed app "
                "has no update helper (" + helper.string() + "); the installed app is unchanged");
  }
  if (package.signature.empty()) {
    return fail(std::string(kMoveRefused) + ": the app's folder needs administrator rights; the installed app is unchanged");
  }
  // Checked where it is, and run from there: no link may send pkexec elsewhere.
  helper = fs::canonical(helper, ec);
  const auto check = env.check_privileged ? env.check_privileged : check_privileged_program;
  if (auto fit = ec ? Result<void>(fail(os_error_text(ec))) : check(helper); !fit) {
    return fail(std::string(kMoveRefused) + ": the app's folder needs administrator rights, and its update helper " +
                "is not one to run with them (" + fit.error() + "); the installed app is unchanged");
  }
  std::string templ = (fs::temp_directory_path(ec) / "falavia-update-XXXXXX").string();
  Fd file(::mkstemp(templ.data()));
  if (!file.valid()) return fail("Failed to keep the update for the administrator step: " + os_error_text(errno));
  Scratch kept{templ};
  if (auto r = write_all(file.get(), package.bytes); !r)
    return fail("Failed to keep the update for the administrator step: " + r.error());

  const auto argv =
      platform::as_administrator({helper.string(), "--install", templ, package.signature, package.version});
  const auto run_privileged = env.run_privileged ? env.run_privileged : run_and_wait;
  const int status = run_privileged(argv);
  if (status == 0) return {};
  if (platform::administrator_refused(status)) {
    return fail(std::string(kMoveRefused) +
                ": the administrator's permission was not given; the installed app is unchanged");
  }
  return fail(std::string(kMoveRefused) + ": the administrator step ended with status " + std::to_string(status) +
              "; the installed app is unchanged");
}

fs::path running_executable(const InstallEnv& env) {
  std::error_code ec;
  if (env.exe_path.empty()) {
    // Read once (first at start-up): after an update the running file is
    // deleted and the kernel names it by the old copy's temporary path.
    static const fs::path exe = [] {
      std::error_code read_ec;
      fs::path p = fs::read_symlink("/proc/self/exe", read_ec);
      return read_ec ? fs::path() : p;
    }();
    return exe;
  }
  // As /proc/self/exe gives it: every link resolved.
  fs::path exe = fs::weakly_canonical(env.exe_path, ec);
  return ec ? env.exe_path : exe;
}

}  // namespace

std::optional<fs::path> bundle_of(const fs::path& exe) {
  fs::path bin = exe.parent_path();
  if (bin.filename() != "bin" && bin.filename() != "libexec") return std::nullopt;
  fs::path bundle = bin.parent_path();
  if (bundle.empty() || bundle == bundle.root_path()) return std::nullopt;
  return bundle;
}

Result<fs::path> installed_bundle(const InstallEnv& env) {
  if (env.distro_package) {
    return fail(std::string(kNoExtractPath) +
                " This copy of Falavia was installed from your system's package, so its updates come with "
                "the system's software updates.");
  }
  const fs::path exe = running_executable(env);
  auto bundle = exe.empty() ? std::nullopt : bundle_of(exe);
  if (!bundle || !holds_marker(*bundle)) {
    const fs::path where = bundle ? *bundle : exe.parent_path();
    return fail(std::string(kNoExtractPath) + " This copy of Falavia runs from " + where.string() +
                ", which is not an app folder of its own (for example a build folder, or a shared folder "
                "such as /usr/local or ~/.local): an update would replace other programs' files, so nothing "
                "was changed. Install Falavia with `make install` or from a release package to update it "
                "from here, or download the new version from the web site.");
  }
  return *bundle;
}

std::optional<std::string> installed_version(const InstallEnv& env) {
  auto bundle = installed_bundle(env);
  if (!bundle) return std::nullopt;
  return marker_version(*bundle);
}

Result<void> check_privileged_program(const fs::path& program) {
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  if (ec) return fail(program.string() + ": " + os_error_text(ec));
  for (fs::path p = real;; p = p.parent_path()) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return fail(p.string() + ": " + os_error_text(errno));
    if (st.st_uid != 0) return fail(p.string() + " is not owned by root");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail(p.string() + " can be changed by others than root");
    if (p == p.root_path()) return {};
  }
}

Result<void> unpack(std::string_view bytes, const fs::path& dest, const UnpackLimits& limits,
                    const std::function<void(std::string_view)>& at_step) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("Failed to unpack the update package: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // No "..", and nothing written through a symbolic link. Absolute paths are
  // refused per entry below: the names handed to libarchive are absolute by
  // design (under the unpack folder), so its no-absolute-paths flag cannot be set.
  // Owners are not restored: run as root, the tree belongs to root.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_write_disk_set_standard_lookup(out.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return archive_failure(in.get(), "open");
  }

  std::error_code ec;
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return fail("Failed to unpack the update package: " + os_error_text(ec));

  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  auto too_big = [&] {
    return fail("Failed to unpack the update package: it unpacks to more than " +
                std::to_string(limits.max_bytes >> 20) + " MiB");
  };
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archive_failure(in.get(), "read");
    if (++entries > limits.max_entries) {
      return fail("Failed to unpack the update package: it holds more than " + std::to_string(limits.max_entries) +
                  " entries");
    }

    const char* name = archive_entry_pathname(entry);
    auto parts = inner_path(name);
    if (!parts) return fail(parts.error());
    const char* hardlink = archive_entry_hardlink(entry);
    const unsigned type = archive_entry_filetype(entry);
    // Devices, FIFOs and sockets have no place in an app (and would be made as root).
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return fail("Unsafe entry in update package: `" + std::string(name) + "` is " + type_name(type) +
                  ", not a file, folder or link");
    }
    if (parts->empty()) continue;  // the package's top folder is the unpack folder itself

    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared < 0) return too_big();
    // A hard link's data is written into the file it names: it counts too.
    if (hardlink || type == AE_IFREG) {
      total += static_cast<std::uint64_t>(declared);
      if (total > limits.max_bytes) return too_big();
    }

    if (hardlink) {
      auto target = inner_path(hardlink);
      if (!target) return fail(target.error());
      if (target->empty()) return fail("Unsafe entry in update package: `" + std::string(hardlink) + "` is not a file");
      archive_entry_set_hardlink(entry, join(root, *target).c_str());
    }
    if (const char* link = archive_entry_symlink(entry)) {
      if (!link_stays_inside(*parts, link)) {
        return fail("Unsafe entry in update package: the link `" + std::string(name) + "` points outside the bundle");
      }
    }
    // No set-user-id or set-group-id bits, nothing writable by others; the
    // owner can always read files and enter and change folders, so a later
    // update can remove them.
    const auto perm = archive_entry_perm(entry) & 0755;
    archive_entry_set_perm(entry, type == AE_IFDIR ? (perm | 0700) : (perm | 0400));
    archive_entry_set_pathname(entry, join(root, *parts).c_str());

    if (at_step) at_step("entry");
    r = archive_write_header(out.get(), entry);
    if (r < ARCHIVE_WARN) return archive_failure(out.get(), "write");
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (offset < 0 || static_cast<std::uint64_t>(offset) + size > static_cast<std::uint64_t>(declared)) {
          return too_big();
        }
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
          return archive_failure(out.get(), "write");
        }
      }
      if (r != ARCHIVE_EOF) return archive_failure(in.get(), "read");
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return archive_failure(out.get(), "write");
  }
  if (auto out_link = link_leading_out(root)) {
    return fail("Unsafe entry in update package: the link `" + out_link->lexically_relative(root).string() +
                "` points outside the bundle");
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return archive_failure(out.get(), "write");
  return {};
}

Result<void> install_package(std::string_view archive_bytes, const InstallEnv& env) {
  return install_package(Package{archive_bytes, {}, {}}, env);
}

Result<void> install_package(const Package& package, const InstallEnv& env) {
  auto bundle = installed_bundle(env);
  if (!bundle) return fail(bundle.error());
  const auto can_write = env.can_write ? env.can_write : default_can_write;
  if (!can_write(bundle->parent_path())) return install_privileged(package, *bundle, env);
  return install_here(package, *bundle, env);
}

void recover_bundle(const fs::path& bundle) {
  std::error_code ec;
  auto leftovers = leftovers_beside(bundle);
  if (leftovers.empty()) return;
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
  if (!holds_marker(bundle)) return;
  for (const auto& folder : leftovers) {
    const FileLock lock = lock_made(folder);
    if (!lock.held()) continue;  // an install in progress holds it
    // An install that had begun to move the new app in is finished; one
    // stopped again on the way stays for the next start.
    if (auto listed = read_merge_list(folder)) {
      if (!finish_merge(folder, bundle, *listed, {})) continue;
    }
    fs::remove_all(folder, ec);
  }
}

void recover_interrupted_update(const InstallEnv& env) {
  if (env.distro_package) return;
  // Also fixes where this process was started from (see running_executable).
  const fs::path exe = running_executable(env);
  if (exe.empty()) return;
  if (auto bundle = bundle_of(exe)) recover_bundle(*bundle);
}

}  // namespace falavia::updater
