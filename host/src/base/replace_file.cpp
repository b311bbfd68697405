#include "base/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd.h"
#include "base/lock.h"
#include "base/os_error.h"

namespace falavia {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path
constexpr std::size_t kSuffix = 6;

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[kSuffix] = {};
  // A short read only makes a name more likely taken; O_EXCL tells.
  (void)getrandom(random, sizeof random, 0);
  std::string out;
  for (unsigned char byte : random) out.push_back(kChars[byte % (sizeof kChars - 1)]);
  return out;
}

void remove_stale(const fs::path& dir, const std::string& filename, const ReplaceHooks& hooks) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!is_replacement_temp(name, filename)) continue;
    Fd fd(::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Being written, or no locks here.
    if (lock_exclusive(fd.get(), false) != LockState::held) continue;
    if (::unlinkat(dfd, name.c_str(), 0) == 0 && hooks.on_stale_removed) hooks.on_stale_removed(dir / name);
  }
  ::closedir(d);
}

struct NewFile {
  fs::path path;
  Fd fd;
};

// A new file beside `target`, locked. A cleaner may remove it in the moment
// between its creation and the lock; then another is made. Created 0666 so
// the kernel applies the umask.
Result<NewFile> locked_new_file(const fs::path& target) {
  const std::string prefix = "." + target.filename().native() + ".";
  for (int attempt = 0; attempt < 100; attempt++) {
    fs::path path = target.parent_path() / (prefix + random_suffix());
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    // Without lock support (some network file systems) the file is simply
    // never seen as stale: cleaners need the lock too.
    (void)lock_exclusive(fd.get(), true);
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) return NewFile{std::move(path), std::move(fd)};
  }
  return fail(os_error_text(EEXIST));
}

}  // namespace

bool is_replacement_temp(std::string_view entry, std::string_view filename) {
  const std::size_t prefix = filename.size() + 2;
  if (entry.size() != prefix + kSuffix || entry[0] != '.' || entry.substr(1, filename.size()) != filename ||
      entry[prefix - 1] != '.')
    return false;
  for (std::size_t i = prefix; i < entry.size(); i++)
    if (!is_name_char(entry[i])) return false;
  return true;
}

Result<fs::path> replacement_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0; hops < kMaxLinks; hops++) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;  // made where the link leads, as a write through it would
      return fail(os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) return fail(os_error_text(ec));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return path;
}

Result<struct stat> replace_file(const fs::path& path, std::string_view bytes, const ReplaceHooks& hooks) {
  const auto resolved = replacement_target(path);
  if (!resolved) return fail(resolved.error());
  const fs::path& target = *resolved;
  struct stat old {};
  bool exists = ::lstat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return fail(os_error_text(errno));
  if (exists && S_ISLNK(old.st_mode)) exists = false;  // a loop of links: the link goes
  else if (exists && !S_ISREG(old.st_mode)) return fail("not a regular file");

  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  remove_stale(dir, target.filename().native(), hooks);
  auto made = locked_new_file(target);
  if (!made) return fail(made.error());
  const fs::path temp = made->path;
  Fd& fd = made->fd;
  // The lock lives on in this second handle until the rename is done; the
  // first is closed before, so that a failing close is seen.
  const Fd lock(::dup(fd.get()));
  const auto failed = [&](const std::string& reason) -> Result<struct stat> {
    ::unlink(temp.c_str());
    return fail(reason);
  };
  // The owner can always read and write it: a mode that shut the learner out
  // (000) is not carried on, nor are privileges a copy has no business with.
  if (exists && ::fchmod(fd.get(), (old.st_mode & 0777) | S_IRUSR | S_IWUSR) != 0)
    return failed(os_error_text(errno));
  if (auto w = write_all(fd.get(), bytes); !w) return failed(w.error());
  if (::fsync(fd.get()) != 0) return failed(os_error_text(errno));
  struct stat mine {};
  if (::fstat(fd.get(), &mine) != 0) return failed(os_error_text(errno));
  if (auto c = fd.close(); !c) return failed(c.error());
  if (hooks.before_rename) {
    if (auto r = hooks.before_rename(target); !r) return failed(r.error());
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(os_error_text(errno));
  // The rename itself must reach the disk too.
  (void)sync_path(dir, true);
  return mine;
}

}  // namespace falavia
