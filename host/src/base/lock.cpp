/*
 * Takes an exclusive flock on a descriptor. FileLock opens a file and tries the lock once without
 * waiting.
 */
#include "base/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/os_error.h"

namespace falavia {

LockState lock_exclusive(int fd, bool wait) {
  int rc;
  do rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return LockState::held;
  // EWOULDBLOCK can only come without waiting. Any other error means unavailable.
  return errno == EWOULDBLOCK ? LockState::busy : LockState::unavailable;
}

FileLock::FileLock(const std::filesystem::path& file, bool create, mode_t mode)
    : fd_(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), mode)) {
  if (!fd_.valid()) {
    error_ = os_error_text(errno);
    return;
  }
  state_ = lock_exclusive(fd_.get(), false);
  // Only a failed open or an unavailable lock sets error text; a busy lock sets none.
  if (state_ == LockState::unavailable) error_ = os_error_text(errno);
}

}  // namespace falavia
