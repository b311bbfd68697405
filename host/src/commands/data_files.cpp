#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <variant>

#include "app/os_error.h"
#include "app/paths.h"
#include "assets/utf8.h"
#include "commands/host_commands.h"

namespace falavia::commands {
namespace fs = std::filesystem;

std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  for (unsigned char c : path) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The data file for `filename`: nothing but a plain name inside the data
// directory is accepted, so no call reaches outside it.
std::variant<fs::path, std::string> data_file(const std::string& filename) {
  if (filename.empty() || filename == "." || filename == ".." ||
      filename.find('/') != std::string::npos || filename.find('\0') != std::string::npos)
    return std::string("path: not a plain file name: ") + quoted_path(filename);
  auto dir = app::data_dir();
  if (!dir) return std::string("path: unknown path");
  return *dir / filename;
}

std::string errno_text() { return os_error_text(errno); }

bool write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// --- temporary files ---------------------------------------------------------
// A write goes through `.<name>.XXXXXX` in the same folder. The writer holds
// an flock on it until the rename is done; a file of that pattern nobody holds
// was left by a writer that died (a crash, a power cut) and is removed before
// the next write of that data file. Another instance of the app writing at the
// same moment holds its lock, so its file is left alone.

bool is_temp_of(const std::string& entry, const std::string& filename) {
  const std::string prefix = "." + filename + ".";
  if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < entry.size(); i++) {
    const char c = entry[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void remove_stale_temps(const fs::path& dir, const std::string& filename, std::ostream& log) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!is_temp_of(name, filename)) continue;
    Fd fd(::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // being written, or no locks here
    if (::unlinkat(dfd, name.c_str(), 0) == 0)
      log << "[write_data_file] removed an unfinished write: " << quoted_path((dir / name).native())
          << std::endl;
  }
  ::closedir(d);
}

// A new temporary file for `path`, locked. A cleaner may remove the file in
// the moment between its creation and the lock; then another is made.
std::optional<std::pair<std::string, int>> locked_temp(const fs::path& path) {
  for (int attempt = 0; attempt < 5; attempt++) {
    std::string temp = (path.parent_path() / ("." + path.filename().native() + ".XXXXXX")).native();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Without lock support (some network file systems) the file is simply
    // never seen as stale: cleaners need the lock too.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return std::make_pair(temp, fd);
    ::close(fd);
  }
  errno = EEXIST;
  return std::nullopt;
}

// --- damaged files -----------------------------------------------------------
// A data file the page cannot use (cut short, garbled, of another shape) is
// what the page treats as empty, and its first save would replace it. Its
// bytes may still hold months of progress someone can recover by hand, so
// before that save they are kept beside it as `<name>.damaged-<UTC time>`.
// A file that cannot be read at all is not replaced: the page did not see
// it as empty but failed to read it, and stops its change (a save arriving
// anyway is refused).
//
// Checking costs a parse of the whole file. The page reads a data file before
// every change of it, so the check is made where the bytes are at hand
// already: when a read finds a file this process knows nothing of (the first
// read after start-up, or one after something else replaced the file). The
// verdict is remembered with the file's identity, and so is every file this
// process writes; a save only looks at the old file itself when it has not
// been read or written here in its present form.

struct Identity {
  dev_t dev;
  ino_t ino;
  off_t size;
  long mtime_s;
  long mtime_ns;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, static_cast<long>(st.st_mtim.tv_sec),
          static_cast<long>(st.st_mtim.tv_nsec)};
}

struct Verdict {
  Identity identity;
  bool healthy;
};

std::mutex known_mutex;
// Path -> the file last seen there by this process. Never destroyed, so that
// a command still running while the process ends finds it intact.
auto& known = *new std::map<std::string, Verdict>;

std::optional<bool> known_verdict(const std::string& path, const Identity& id) {
  std::lock_guard lock(known_mutex);
  const auto it = known.find(path);
  if (it == known.end() || !(it->second.identity == id)) return std::nullopt;
  return it->second.healthy;
}

void remember(const std::string& path, const Identity& id, bool healthy) {
  std::lock_guard lock(known_mutex);
  known[path] = {id, healthy};
}

// Whether the page can use a data file's bytes, judged as the page judges
// them: JSON, after one byte-order mark that the page skips too, whose top
// level is what the page reads from that file (an object for the app data
// document, an array for the word list); anything else it reads as empty.
// The parser takes a NUL byte for the end of its input; JSON never holds one.
bool is_usable(const std::string& filename, std::string_view bytes) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (bytes.starts_with(bom)) bytes.remove_prefix(bom.size());
  // The parser would skip a second mark, the page does not.
  if (bytes.starts_with(bom) || bytes.find('\0') != std::string_view::npos || !is_valid_utf8(bytes) ||
      !nlohmann::json::accept(bytes.begin(), bytes.end()))
    return false;
  const char top = bytes[bytes.find_first_not_of(" \t\r\n")];
  if (filename == "app_data.json") return top == '{';
  if (filename == "user_custom.json") return top == '[';
  return true;
}

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Whether `dir` already holds a kept copy of the file `st` (with `bytes`,
// when they could be read): the same inode, or the same content.
bool already_kept(const fs::path& dir, const std::string& filename, const struct stat& st,
                  const std::optional<std::string>& bytes) {
  const std::string prefix = filename + ".damaged-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().native();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat kept {};
    if (::lstat(entry.path().c_str(), &kept) != 0 || !S_ISREG(kept.st_mode)) continue;
    if (kept.st_dev == st.st_dev && kept.st_ino == st.st_ino) return true;
    if (!bytes || kept.st_size != st.st_size) continue;
    Fd fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string other;
    if (fd.get() >= 0 && read_all(fd.get(), other) && other == *bytes) return true;
  }
  return false;
}

// Keeps the old file's bytes under a new name, never over an existing file:
// a second name for the same file where the file system allows it, else a
// copy.
void keep_damaged(const fs::path& path, const struct stat& st, const std::optional<std::string>& bytes,
                  std::ostream& log) {
  const fs::path dir = path.parent_path();
  const std::string filename = path.filename().native();
  if (already_kept(dir, filename, st, bytes)) return;
  const std::string stamp = utc_stamp();
  for (int n = 0; n < 100; n++) {
    const fs::path kept = dir / (filename + ".damaged-" + stamp + (n ? "-" + std::to_string(n) : ""));
    bool done = ::link(path.c_str(), kept.c_str()) == 0;
    int err = errno;
    if (!done && err == EEXIST) continue;
    if (!done && bytes) {
      Fd fd(::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      err = errno;
      if (fd.get() < 0 && err == EEXIST) continue;
      if (fd.get() >= 0) {
        done = write_all(fd.get(), *bytes) && ::fsync(fd.get()) == 0 && fd.close() == 0;
        err = errno;
        if (!done) ::unlink(kept.c_str());
      }
    }
    // The save goes ahead either way: the page has already read the file as
    // empty, and refusing would lose every answer from now on instead.
    if (done)
      log << "[write_data_file] kept the damaged old file as " << quoted_path(kept.native()) << std::endl;
    else
      log << "[write_data_file] could not keep the damaged old file: " << os_error_text(err) << std::endl;
    return;
  }
}

// Before `path` is replaced: keeps it if it is damaged. Returns the error
// number of a read that failed (the file must then stay), else 0.
int keep_if_damaged(const fs::path& path, std::ostream& log) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return 0;
  const std::optional<bool> verdict = known_verdict(path.native(), identity_of(st));
  if (verdict == true) return 0;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  std::string bytes;
  if (!read_all(fd.get(), bytes)) return errno;
  if (!verdict && is_usable(path.filename().native(), bytes)) return 0;
  keep_damaged(path, st, bytes, log);
  return 0;
}

}  // namespace

Outcome read_data_file(const std::string& filename, std::ostream& log) {
  auto target = data_file(filename);
  if (auto* err = std::get_if<std::string>(&target)) return Outcome::failure(*err);
  const fs::path& path = std::get<fs::path>(target);
  log << "[read_data_file] path: " << quoted_path(path.native()) << std::endl;

  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Outcome::failure("read: " + errno_text());
  std::string contents;
  if (!read_all(fd.get(), contents)) return Outcome::failure("read: " + errno_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      !known_verdict(path.native(), identity_of(st)))
    remember(path.native(), identity_of(st), is_usable(filename, contents));
  if (!is_valid_utf8(contents)) return Outcome::failure("read: stream did not contain valid UTF-8");
  return Outcome::success(std::move(contents));
}

// Replaces the file atomically: the new text goes to a temporary file in the
// same folder, reaches the disk, and is renamed over the old one; a failure
// at any point leaves the old content as it was.
Outcome write_data_file(const std::string& filename, const std::string& contents,
                        std::ostream& log) {
  auto target = data_file(filename);
  if (auto* err = std::get_if<std::string>(&target)) return Outcome::failure(*err);
  const fs::path& path = std::get<fs::path>(target);
  log << "[write_data_file] path: " << quoted_path(path.native()) << std::endl;

  const fs::path dir = path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Outcome::failure("create dir: " + os_error_text(ec.value()));

  remove_stale_temps(dir, filename, log);
  auto made = locked_temp(path);
  if (!made) return Outcome::failure("write: " + errno_text());
  const std::string temp = made->first;
  Fd fd(made->second);
  // The lock lives on in this second handle until the rename is done; the
  // first is closed before, so that a failing close is seen.
  Fd lock(::dup(fd.get()));
  const auto fail = [&](int code) {
    ::unlink(temp.c_str());
    return Outcome::failure("write: " + os_error_text(code));
  };
  // Keep the mode an in-place write would have had: the old file's, or the
  // usual 0666 less the umask for a new one. The owner can always read and
  // write it: a mode that shut the learner out (000) is not carried on.
  struct stat old {};
  mode_t mode;
  if (::stat(path.c_str(), &old) == 0) {
    mode = (old.st_mode & 07777) | S_IRUSR | S_IWUSR;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (!write_all(fd.get(), contents)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  struct stat mine {};
  if (::fstat(fd.get(), &mine) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (const int unreadable = keep_if_damaged(path, log)) return fail(unreadable);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  remember(path.native(), identity_of(mine), true);
  // The rename itself must reach the disk too.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
  return Outcome::success();
}

}  // namespace falavia::commands
