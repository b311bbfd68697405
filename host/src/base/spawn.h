// Starting another program: by an argument vector, never a shell string, so
// no text a caller passes can change what runs.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace falavia {

// How a program ended.
struct ExitStatus {
  bool signalled = false;
  int code = 0;  // the exit status, or the number of the signal that stopped it

  bool success() const { return !signalled && code == 0; }
};

// Runs argv[0] (looked up on PATH) with `argv`, in this process's
// environment, and waits for it. Fails with the system's reason when it
// cannot be started or waited for.
Result<ExitStatus> spawn_and_wait(const std::vector<std::string>& argv);

}  // namespace falavia
