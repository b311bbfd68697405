// Start-up sequence: build the application description on its own thread
// with a large stack, then run the application with it. Failures end the
// process with status 101 after one line on standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>

#include "app/description.h"
#include "base/result.h"

namespace falavia::app {

inline constexpr int kStartupFailure = 101;
inline constexpr std::size_t kBuildStack = 8u * 1024 * 1024;

struct Startup {
  // Builds the description; throws on failure.
  std::function<AppDescription()> build;
  // Runs the application; fails when it could not run.
  std::function<Result<void>(const AppDescription&)> run;
  std::size_t stack_size = kBuildStack;
};

// Returns the process exit status.
int start(const Startup& s, std::ostream& err);

}  // namespace falavia::app
