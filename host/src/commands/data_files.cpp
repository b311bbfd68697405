#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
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

}  // namespace

Outcome read_data_file(const std::string& filename, std::ostream& log) {
  auto target = data_file(filename);
  if (auto* err = std::get_if<std::string>(&target)) return Outcome::failure(*err);
  const fs::path& path = std::get<fs::path>(target);
  log << "[read_data_file] path: " << quoted_path(path.native()) << std::endl;

  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Outcome::failure("read: " + errno_text());
  std::string contents;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Outcome::failure("read: " + errno_text());
    }
    if (n == 0) break;
    contents.append(buf, static_cast<std::size_t>(n));
  }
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

  std::string temp = (dir / ("." + filename + ".XXXXXX")).native();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Outcome::failure("write: " + errno_text());
  const auto fail = [&](int code) {
    ::unlink(temp.c_str());
    return Outcome::failure("write: " + os_error_text(code));
  };
  // Keep the mode an in-place write would have had: the old file's, or the
  // usual 0666 less the umask for a new one.
  struct stat old {};
  mode_t mode;
  if (::stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (!write_all(fd.get(), contents)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // The rename itself must reach the disk too.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
  return Outcome::success();
}

}  // namespace falavia::commands
