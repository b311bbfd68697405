#include "shell/helper_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/os_error.h"

namespace falavia::shell {
namespace {

constexpr int kNoteEveryMs = 1000;

// Field 22 of /proc/<pid>/stat: the start time, which tells a process from a
// later one given the same id. 0 when the process is gone.
unsigned long long start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields follow the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::stoull(field);
  }
  return 0;
}

std::string executable_name(pid_t pid) {
  char target[4096];
  const auto n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<size_t>(n));
  return path.substr(path.rfind('/') + 1);
}

// The app's children, from each of its threads' children lists.
std::vector<pid_t> children_of(pid_t app) {
  std::vector<pid_t> out;
  const std::string task = "/proc/" + std::to_string(app) + "/task/";
  if (DIR* dir = opendir(task.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      std::ifstream in(task + entry->d_name + "/children");
      for (pid_t pid = 0; in >> pid;) out.push_back(pid);
    }
    closedir(dir);
  }
  return out;
}

[[noreturn]] void guard(int ended, pid_t app, const std::vector<std::string>& helpers) {
  // A signal meant for the app's process group (Ctrl+C, a hang-up) ends the
  // app; the guard stays to clean up after it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_IGN);
  prctl(PR_SET_NAME, "falavia-guard");
  std::map<pid_t, unsigned long long> noted;
  for (;;) {
    for (pid_t pid : children_of(app)) {
      if (noted.count(pid) != 0) continue;
      if (std::find(helpers.begin(), helpers.end(), executable_name(pid)) == helpers.end()) continue;
      if (const auto start = start_time(pid)) noted[pid] = start;
    }
    pollfd p{ended, POLLIN, 0};
    const int ready = poll(&p, 1, kNoteEveryMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      char byte;
      const auto n = read(ended, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;  // the app has ended
    }
  }
  for (const auto& [pid, start] : noted) {
    if (start_time(pid) == start) kill(pid, SIGKILL);
  }
  _exit(0);
}

}  // namespace

Result<void> start_helper_guard(const std::vector<std::string>& helpers) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  const pid_t app = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    return fail(os_error_text(error));
  }
  if (pid == 0) {
    close(fds[1]);
    guard(fds[0], app, helpers);
  }
  // The write end stays open in the app for its whole life.
  close(fds[0]);
  return {};
}

}  // namespace falavia::shell
