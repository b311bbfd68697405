#include <dirent.h>
#include <fcntl.h>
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

#include "app/paths.h"
#include "base/fd.h"
#include "base/lock.h"
#include "base/os_error.h"
#include "base/utf8.h"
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

// The data file for `filename`: nothing but a plain name inside the data
// directory is accepted, so no call reaches outside it.
Result<fs::path> data_file(const std::string& filename) {
  if (filename.empty() || filename == "." || filename == ".." ||
      filename.find('/') != std::string::npos || filename.find('\0') != std::string::npos)
    return fail("path: not a plain file name: " + quoted_path(filename));
  auto dir = app::data_dir();
  if (!dir) return fail("path: unknown path");
  return *dir / filename;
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
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Being written, or no locks here.
    if (lock_exclusive(fd.get(), false) != LockState::held) continue;
    if (::unlinkat(dfd, name.c_str(), 0) == 0)
      log << "[write_data_file] removed an unfinished write: " << quoted_path((dir / name).native())
          << std::endl;
  }
  ::closedir(d);
}

struct TempFile {
  std::string path;
  Fd fd;
};

// A new temporary file for `path`, locked. A cleaner may remove the file in
// the moment between its creation and the lock; then another is made.
Result<TempFile> locked_temp(const fs::path& path) {
  for (int attempt = 0; attempt < 5; attempt++) {
    std::string temp = (path.parent_path() / ("." + path.filename().native() + ".XXXXXX")).native();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return fail(os_error_text(errno));
    // Without lock support (some network file systems) the file is simply
    // never seen as stale: cleaners need the lock too.
    (void)lock_exclusive(fd.get(), true);
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) return TempFile{std::move(temp), std::move(fd)};
  }
  return fail(os_error_text(EEXIST));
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
    if (!fd.valid()) continue;
    if (const auto other = read_all(fd.get()); other && *other == *bytes) return true;
  }
  return false;
}

// A copy of the old bytes, on disk before the old file may go.
Result<void> write_copy(Fd& fd, const std::string& bytes) {
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return fd.close();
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
    Result<void> done;
    if (::link(path.c_str(), kept.c_str()) != 0) {
      if (errno == EEXIST) continue;
      done = fail(os_error_text(errno));
      if (bytes) {
        Fd fd(::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid() && errno == EEXIST) continue;
        done = fd.valid() ? write_copy(fd, *bytes) : fail(os_error_text(errno));
        if (fd.valid() && !done) ::unlink(kept.c_str());
      }
    }
    // The save goes ahead either way: the page has already read the file as
    // empty, and refusing would lose every answer from now on instead.
    if (done)
      log << "[write_data_file] kept the damaged old file as " << quoted_path(kept.native()) << std::endl;
    else
      log << "[write_data_file] could not keep the damaged old file: " << done.error() << std::endl;
    return;
  }
}

// Before `path` is replaced: keeps it if it is damaged. Fails with the reason
// a read failed: a file that cannot be read must stay.
Result<void> keep_if_damaged(const fs::path& path, std::ostream& log) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  const std::optional<bool> verdict = known_verdict(path.native(), identity_of(st));
  if (verdict == true) return {};
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error_text(errno));
  const auto bytes = read_all(fd.get());
  if (!bytes) return fail(bytes.error());
  if (!verdict && is_usable(path.filename().native(), *bytes)) return {};
  keep_damaged(path, st, *bytes, log);
  return {};
}

}  // namespace

Result<std::string> read_data_file(const std::string& filename, std::ostream& log) {
  const auto path = data_file(filename);
  if (!path) return fail(path.error());
  log << "[read_data_file] path: " << quoted_path(path->native()) << std::endl;

  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("read: " + os_error_text(errno));
  auto contents = read_all(fd.get());
  if (!contents) return fail("read: " + contents.error());
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      !known_verdict(path->native(), identity_of(st)))
    remember(path->native(), identity_of(st), is_usable(filename, *contents));
  if (!is_valid_utf8(*contents)) return fail("read: stream did not contain valid UTF-8");
  return contents;
}

// Replaces the file atomically: the new text goes to a temporary file in the
// same folder, reaches the disk, and is renamed over the old one; a failure
// at any point leaves the old content as it was.
Result<void> write_data_file(const std::string& filename, const std::string& contents, std::ostream& log) {
  const auto target = data_file(filename);
  if (!target) return fail(target.error());
  const fs::path& path = *target;
  log << "[write_data_file] path: " << quoted_path(path.native()) << std::endl;

  const fs::path dir = path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create dir: " + os_error_text(ec));

  remove_stale_temps(dir, filename, log);
  auto made = locked_temp(path);
  if (!made) return fail("write: " + made.error());
  const std::string temp = made->path;
  Fd& fd = made->fd;
  // The lock lives on in this second handle until the rename is done; the
  // first is closed before, so that a failing close is seen.
  Fd lock(::dup(fd.get()));
  const auto failed = [&](const std::string& reason) -> Result<void> {
    ::unlink(temp.c_str());
    return fail("write: " + reason);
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
  if (::fchmod(fd.get(), mode) != 0) return failed(os_error_text(errno));
  if (auto w = write_all(fd.get(), contents); !w) return failed(w.error());
  if (::fsync(fd.get()) != 0) return failed(os_error_text(errno));
  struct stat mine {};
  if (::fstat(fd.get(), &mine) != 0) return failed(os_error_text(errno));
  if (auto c = fd.close(); !c) return failed(c.error());
  if (auto kept = keep_if_damaged(path, log); !kept) return failed(kept.error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(os_error_text(errno));
  remember(path.native(), identity_of(mine), true);
  // The rename itself must reach the disk too.
  (void)sync_path(dir, true);
  return {};
}

}  // namespace falavia::commands
