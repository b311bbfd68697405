#include "shell/helper_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/os_error.h"

namespace falavia::shell {
namespace {

constexpr int kNoteEveryMs = 1000;
// Errors in a row on the app's pipe before the guard gives up watching.
constexpr int kMaxErrors = 10;

GuardSeams g_seams;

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

// Field 4 of /proc/<pid>/stat: the parent's id. 0 when the process is gone.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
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

// A helper noted by a descriptor of its own (pidfd): a signal sent through
// it reaches that process or, once it has ended, none, never a later one
// given the same id.
struct Noted {
  Fd pidfd;
  unsigned long long start;
};

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The descriptor is opened first and the process checked after: what the
// checks see is then the process the descriptor holds.
std::optional<Noted> note(pid_t app, pid_t pid, const std::vector<std::string>& helpers) {
  Fd pidfd(open_pidfd(pid));
  if (!pidfd.valid()) return std::nullopt;
  if (parent_of(pid) != app) return std::nullopt;
  if (std::find(helpers.begin(), helpers.end(), executable_name(pid)) == helpers.end()) return std::nullopt;
  const auto start = start_time(pid);
  if (start == 0) return std::nullopt;
  return Noted{std::move(pidfd), start};
}

enum class Watch { running, ended, lost };

// One wait on the app's pipe. Only its end (EOF, or a hang-up without data)
// says the app has ended; an interruption is nothing, and any other error
// tells nothing about the app.
Watch wait_on(int ended, const GuardSeams& seams) {
  pollfd p{ended, POLLIN, 0};
  const int ready = seams.poll(&p, 1, kNoteEveryMs);
  if (ready == 0) return Watch::running;
  if (ready < 0) return errno == EINTR ? Watch::running : Watch::lost;
  if (p.revents & POLLNVAL) return Watch::lost;
  if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return Watch::running;
  char byte;
  const auto n = seams.read(ended, &byte, 1);
  if (n == 0) return Watch::ended;
  if (n < 0) return (errno == EINTR || errno == EAGAIN) ? Watch::running : Watch::lost;
  return Watch::running;  // nobody writes; a byte is no news
}

[[noreturn]] void guard(int ended, pid_t app, const std::vector<std::string>& helpers, const GuardSeams& seams) {
  // A signal meant for the app's process group (Ctrl+C, a hang-up) ends the
  // app; the guard stays to clean up after it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, SIG_IGN);
  prctl(PR_SET_NAME, "falavia-guard");
  std::map<pid_t, Noted> noted;
  int errors = 0;
  for (;;) {
    // Helpers that have ended are forgotten (their descriptors closed); a
    // later helper may be given the same id.
    std::erase_if(noted, [](const auto& entry) { return start_time(entry.first) != entry.second.start; });
    for (pid_t pid : children_of(app)) {
      if (noted.count(pid) != 0) continue;
      if (auto n = note(app, pid, helpers)) noted.emplace(pid, std::move(*n));
    }
    const Watch watch = wait_on(ended, seams);
    if (watch == Watch::ended) break;
    if (watch == Watch::running) {
      errors = 0;
      continue;
    }
    // The pipe cannot be watched now. The app may well be running: kill
    // nothing; try again a while, then leave without killing anything.
    if (++errors >= kMaxErrors) _exit(1);
    seams.pause_ms(kNoteEveryMs);
  }
  for (const auto& [pid, helper] : noted) {
    if (start_time(pid) != helper.start) continue;  // ended already (the id may be another's now)
    (void)::syscall(SYS_pidfd_send_signal, helper.pidfd.get(), SIGKILL, nullptr, 0);
  }
  _exit(0);
}

}  // namespace

void set_guard_seams_for_test(const GuardSeams& seams) { g_seams = seams; }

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
    guard(fds[0], app, helpers, g_seams);
  }
  // The write end stays open in the app for its whole life.
  close(fds[0]);
  return {};
}

}  // namespace falavia::shell
