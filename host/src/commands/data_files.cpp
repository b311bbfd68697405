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
#include "base/os_error.h"
#include "base/replace_file.h"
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
  for (int n = 0; n < 1000; n++) {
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
  log << "[write_data_file] could not keep the damaged old file: no free name beside it" << std::endl;
}

// Before `target` (the data file `key`, or where its link leads) is
// replaced: keeps it if it is damaged. Fails with the reason a read failed: a
// file that cannot be read must stay.
Result<void> keep_if_damaged(const std::string& key, const fs::path& target, std::ostream& log) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  const std::optional<bool> verdict = known_verdict(key, identity_of(st));
  if (verdict == true) return {};
  Fd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error_text(errno));
  const auto bytes = read_all(fd.get());
  if (!bytes) return fail(bytes.error());
  if (!verdict && is_usable(fs::path(key).filename().native(), *bytes)) return {};
  keep_damaged(target, st, *bytes, log);
  return {};
}

// Only a regular file (or a folder, which fails to read as such) is opened:
// a FIFO or a device in a data file's place would block the read or act on
// the opening itself. O_NONBLOCK holds off a FIFO swapped in meanwhile.
Result<Fd> open_data_file(const fs::path& path) {
  const auto refused = [] { return fail("read: not a regular file"); };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("read: " + os_error_text(errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return refused();
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail("read: " + os_error_text(errno));
  if (::fstat(fd.get(), &st) != 0) return fail("read: " + os_error_text(errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return refused();
  return fd;
}

}  // namespace

Result<std::string> read_data_file(const std::string& filename, std::ostream& log) {
  const auto path = data_file(filename);
  if (!path) return fail(path.error());
  log << "[read_data_file] path: " << quoted_path(path->native()) << std::endl;

  auto opened = open_data_file(*path);
  if (!opened) return fail(opened.error());
  const Fd& fd = *opened;
  auto contents = read_all(fd.get());
  if (!contents) return fail("read: " + contents.error());
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      !known_verdict(path->native(), identity_of(st)))
    remember(path->native(), identity_of(st), is_usable(filename, *contents));
  if (!is_valid_utf8(*contents)) return fail("read: stream did not contain valid UTF-8");
  return contents;
}

// Replaces the file in one step (replace_file): a failure at any point
// leaves the old content as it was, and a data file kept elsewhere through a
// link stays there.
Result<void> write_data_file(const std::string& filename, const std::string& contents, std::ostream& log) {
  const auto target = data_file(filename);
  if (!target) return fail(target.error());
  const fs::path& path = *target;
  log << "[write_data_file] path: " << quoted_path(path.native()) << std::endl;

  const fs::path dir = path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create dir: " + os_error_text(ec));

  ReplaceHooks hooks;
  hooks.before_rename = [&](const fs::path& file) { return keep_if_damaged(path.native(), file, log); };
  hooks.on_stale_removed = [&](const fs::path& removed) {
    log << "[write_data_file] removed an unfinished write: " << quoted_path(removed.native()) << std::endl;
  };
  const auto written = replace_file(path, contents, hooks);
  if (!written) return fail("write: " + written.error());
  remember(path.native(), identity_of(*written), true);
  return {};
}

}  // namespace falavia::commands
