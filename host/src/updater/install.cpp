#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

extern char** environ;

namespace falavia::updater {
namespace fs = std::filesystem;
namespace {

std::string io_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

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

// A fresh folder beside `near` when its parent is writable (so the bundle
// moves by rename, without copying across file systems), else in the temp folder.
Result<fs::path> make_temp_dir(const fs::path& near, const char* prefix) {
  std::error_code ec;
  for (const fs::path& base : {near.parent_path(), fs::temp_directory_path(ec)}) {
    if (base.empty()) continue;
    std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
    if (char* made = mkdtemp(templ.data())) return fs::path(made);
  }
  return fail("Failed to create a temporary folder: " + io_error(std::error_code(errno, std::generic_category())));
}

// Removes a temporary folder when the install leaves, unless told to keep it.
struct TempDir {
  fs::path path;
  bool keep = false;
  ~TempDir() {
    if (path.empty() || keep) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::error_code default_move(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

// The numbered backups ("<bundle>.~N~") that mv --backup=numbered makes.
std::vector<fs::path> numbered_backups(const fs::path& bundle) {
  std::vector<fs::path> out;
  std::error_code ec;
  const std::string prefix = bundle.filename().string() + ".~";
  for (const auto& e : fs::directory_iterator(bundle.parent_path(), ec)) {
    auto name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with("~")) out.push_back(e.path());
  }
  return out;
}

}  // namespace

std::optional<fs::path> bundle_of(const fs::path& exe) {
  fs::path bin = exe.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  fs::path bundle = bin.parent_path();
  if (bundle.empty() || bundle == bundle.root_path()) return std::nullopt;
  return bundle;
}

int spawn_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (args.size() < 2 || posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Result<void> unpack(std::string_view bytes, const fs::path& dest) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("Failed to unpack the update package: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // No "..", and nothing written through a symbolic link. Absolute paths are
  // refused per entry below: the names handed to libarchive are absolute by
  // design (under the unpack folder), so its no-absolute-paths flag cannot be set.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_write_disk_set_standard_lookup(out.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return archive_failure(in.get(), "open");
  }

  std::error_code ec;
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return fail("Failed to unpack the update package: " + io_error(ec));

  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return archive_failure(in.get(), "read");

    auto parts = inner_path(archive_entry_pathname(entry));
    if (!parts) return fail(parts.error());
    if (parts->empty()) continue;  // the package's top folder is the unpack folder itself

    if (const char* link = archive_entry_hardlink(entry)) {
      auto target = inner_path(link);
      if (!target) return fail(target.error());
      if (target->empty()) return fail("Unsafe entry in update package: `" + std::string(link) + "` is not a file");
      archive_entry_set_hardlink(entry, join(root, *target).c_str());
    }
    if (const char* link = archive_entry_symlink(entry)) {
      if (!link_stays_inside(*parts, link)) {
        return fail("Unsafe entry in update package: the link `" + std::string(archive_entry_pathname(entry)) +
                    "` points outside the bundle");
      }
    }
    archive_entry_set_pathname(entry, join(root, *parts).c_str());

    r = archive_write_header(out.get(), entry);
    if (r < ARCHIVE_WARN) return archive_failure(out.get(), "write");
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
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
  std::error_code ec;
  fs::path exe = env.exe_path.empty() ? fs::read_symlink("/proc/self/exe", ec) : env.exe_path;
  auto found = ec ? std::nullopt : bundle_of(exe);
  if (!found) return fail(kNoExtractPath);
  const fs::path bundle = *found;
  auto move = env.move ? env.move : default_move;
  auto run_privileged = env.run_privileged ? env.run_privileged : spawn_and_wait;

  // One folder to hold the installed bundle aside, one to unpack the new one.
  auto backup_dir = make_temp_dir(bundle, ".falavia-old-");
  if (!backup_dir) return fail(backup_dir.error());
  TempDir backup{*backup_dir};
  auto unpack_dir = make_temp_dir(bundle, ".falavia-new-");
  if (!unpack_dir) return fail(unpack_dir.error());
  TempDir unpacked{*unpack_dir};

  const fs::path fresh = unpacked.path / "app";
  fs::create_directory(fresh, ec);
  if (ec) return fail(io_error(ec));
  if (auto r = unpack(archive_bytes, fresh); !r) return r;
  // The new bundle keeps the installed one's permissions (its top folder has no entry of its own).
  fs::permissions(fresh, fs::status(bundle, ec).permissions(), ec);

  const fs::path aside = backup.path / "current_app";
  if (auto moved = move(bundle, aside); moved) {
    if (moved != std::errc::permission_denied && moved != std::errc::operation_not_permitted) {
      return fail(io_error(moved));
    }
    // The bundle's folder is not ours to change: an administrator moves the new
    // bundle in, keeping the old one as "<bundle>.~N~" until it is in place.
    auto before = numbered_backups(bundle);
    int status = run_privileged({"pkexec", "/bin/mv", "-T", "--backup=numbered", "--", fresh.string(), bundle.string()});
    if (status != 0) return fail(kMoveRefused);
    for (const auto& b : numbered_backups(bundle)) {
      if (std::find(before.begin(), before.end(), b) == before.end()) {
        (void)run_privileged({"pkexec", "/bin/rm", "-rf", "--", b.string()});
      }
    }
  } else {
    fs::remove_all(bundle, ec);
    if (auto placed = move(fresh, bundle); placed) {
      // Never leave the learner without an app: put the old bundle back.
      if (auto restored = move(aside, bundle); restored) {
        backup.keep = true;
        return fail(io_error(placed) + "; the previous app could not be put back and is kept at " + aside.string());
      }
      return fail(io_error(placed));
    }
  }

  if (env.run) {
    env.run({"touch", "--", bundle.string()});
  } else {
    (void)spawn_and_wait({"touch", "--", bundle.string()});
  }
  return {};
}

}  // namespace falavia::updater
