// The one advisory lock: an exclusive flock(2). It guards the data folder
// (one app per learner), a data file's temporary copy while it is written,
// and the folders an update works in.
//
// flock, not fcntl record locks: a flock belongs to the open file, so a
// second open of the same file in this process does not silently share it,
// and closing some other descriptor of the file does not drop it. On a
// network file system the kernel turns it into a record lock, which needs
// the file open for writing: FileLock opens it so.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/fd.h"

namespace falavia {

enum class LockState {
  held,         // this descriptor owns the lock
  busy,         // another open file holds it
  unavailable,  // no lock could be taken (no lock support, an I/O error)
};

// Locks an open descriptor; `wait` blocks until the lock is free (so never
// answers busy).
LockState lock_exclusive(int fd, bool wait);

// A lock on one file, held until destruction. The file is opened for
// writing, without following a link, close-on-exec (no program the app
// starts keeps the lock), and created with `mode` when `create` is set.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const std::filesystem::path& file, bool create, mode_t mode = 0600);

  LockState state() const { return state_; }
  bool held() const { return state_ == LockState::held; }
  const std::string& error() const { return error_; }  // why it is unavailable

 private:
  Fd fd_;
  LockState state_ = LockState::unavailable;
  std::string error_;
};

}  // namespace falavia
