/*
 * Wraps a descriptor's lifetime in Fd, whose destructor ignores close errors. read(2) and write(2)
 * are looped until done, retrying on EINTR.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"

namespace falavia {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Fd::close() {
  // The field is set to -1 before the result is checked, so the destructor never closes the
  // descriptor again, even when close fails.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return fail(os_error_text(errno));
  return {};
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return out;
    // out never exceeds limit, so this cannot wrap: with a limit of 100 and 90 bytes held, a read
    // of 20 fails.
    if (static_cast<std::size_t>(n) > limit - out.size())
      return fail("more than " + std::to_string(limit) + " bytes");
    out.append(buf, static_cast<std::size_t>(n));
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // A write that takes no bytes would loop forever, so it is reported as EIO.
    if (n == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sync_path(const std::filesystem::path& path, bool folder) {
  // A folder may be reached through a link (a data folder moved elsewhere);
  // a file never is.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW)));
  if (!f.valid() || ::fsync(f.get()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace falavia
