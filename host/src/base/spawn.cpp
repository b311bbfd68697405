/*
 * Copies the argument strings' pointers into the NULL-terminated array posix_spawnp needs, starts
 * the program with the inherited environment, and blocks until it ends, turning the wait status
 * into an ExitStatus.
 */
#include "base/spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "base/os_error.h"

extern char** environ;

namespace falavia {

Result<ExitStatus> spawn_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("nothing to run");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (const int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0)
    return fail(os_error_text(rc));
  int status = 0;
  // Retried on EINTR, so a signal arriving during the wait does not lose the child's status.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  if (WIFSIGNALED(status)) return ExitStatus{true, WTERMSIG(status)};
  return ExitStatus{false, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

}  // namespace falavia
