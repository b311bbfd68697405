// One app per learner: the identity a running app claims on the session bus,
// and the lock on the data folder that guards the learner's files on every
// machine that shares them. Two processes writing the same data files lose
// each other's changes (every write replaces the whole file), so a second
// process must never get as far as reading them, and an app that cannot
// take the lock at all does not start.
#pragma once

#include <filesystem>
#include <string>

#include "base/lock.h"

namespace falavia::app {

// The application id for a data folder: `com.falavia.desktop` for the usual
// folder (`default_dir`), and that id plus a stable suffix derived from the
// folder for any other. Apps on different data folders (the tests run many at
// once, each with its own) then never take each other for a second start.
std::string instance_id(const std::filesystem::path& data_dir,
                        const std::filesystem::path& default_dir);

// The file in the data folder that carries the lock.
inline constexpr const char* kLockFile = ".lock";

// The lock on the data folder's lock file, held until destruction (the
// process's life); the folder and the file are created first if missing.
// held: this process owns the folder; busy: the app is already running;
// unavailable: no lock can be had (read-only disk, no lock support).
class FolderLock {
 public:
  using State = LockState;

  explicit FolderLock(const std::filesystem::path& dir);

  State state() const { return lock_.state(); }
  const std::string& error() const { return error_.empty() ? lock_.error() : error_; }

 private:
  std::string error_;  // the folder could not be made
  FileLock lock_;
};

}  // namespace falavia::app
