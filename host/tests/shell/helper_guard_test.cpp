// The guard kills the app's helper processes that outlive it, and nothing
// else: an "app" (a forked child) starts the guard and three children, two of
// them helpers; the app is killed; the helpers go, the other child stays.
// An error on the guard's pipe, while the app runs, kills nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/helper_guard.h"

extern char** environ;

namespace {

pid_t spawn(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) return -1;
  return pid;
}

// Whether pid has ended within `ms`; reaps it (the test is the subreaper of
// the killed app's orphans).
bool ends_within(pid_t pid, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(HelperGuard, KillsTheHelpersOfAnAppThatWasKilledAndNothingElse) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t app = fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    close(report[0]);
    if (!falavia::shell::start_helper_guard({"sleep"})) _exit(2);
    const pid_t children[] = {spawn({"sleep", "60"}), spawn({"sleep", "61"}), spawn({"tail", "-f", "/dev/null"})};
    if (write(report[1], children, sizeof children) != static_cast<ssize_t>(sizeof children)) _exit(3);
    pause();
    _exit(0);
  }
  close(report[1]);
  pid_t children[3] = {};
  ASSERT_EQ(read(report[0], children, sizeof children), static_cast<ssize_t>(sizeof children));
  close(report[0]);
  for (pid_t child : children) ASSERT_GT(child, 0);
  // The guard notes the helpers once a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  kill(app, SIGKILL);
  ASSERT_TRUE(ends_within(app, 5000));
  EXPECT_TRUE(ends_within(children[0], 5000)) << "a helper outlived the app";
  EXPECT_TRUE(ends_within(children[1], 5000)) << "a helper outlived the app";
  EXPECT_FALSE(ends_within(children[2], 1500)) << "a child that is no helper was killed";
  kill(children[2], SIGKILL);
  ASSERT_TRUE(ends_within(children[2], 5000));
  // The guard has done its work and gone too: no child of ours is left.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool none_left = false;
  while (!none_left && std::chrono::steady_clock::now() < end) {
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    none_left = reaped < 0 && errno == ECHILD;
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(none_left) << "the guard did not end";
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Poll fails (as it may, for want of memory) from the guard's third wait,
// once the helpers are noted: `failures` times, or for good (-1).
int g_failures = 0;
int g_calls = 0;
int failing_poll(pollfd* fds, nfds_t n, int timeout) {
  if (++g_calls >= 3 && (g_failures < 0 || g_calls < 3 + g_failures)) {
    errno = ENOMEM;
    return -1;
  }
  return ::poll(fds, n, timeout);
}

TEST(HelperGuard, AnErrorOnThePipeKillsNothingWhileTheAppRuns) {
  const struct {
    const char* what;
    int failures;
    bool killed_after_the_app;  // the guard kept watching
  } cases[] = {{"a few errors", 3, true}, {"errors for good", -1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t app = fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
      close(report[0]);
      g_failures = c.failures;
      falavia::shell::GuardSeams seams;
      seams.poll = failing_poll;
      seams.pause_ms = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
      falavia::shell::set_guard_seams_for_test(seams);
      if (!falavia::shell::start_helper_guard({"sleep"})) _exit(2);
      const pid_t helper = spawn({"sleep", "60"});
      if (write(report[1], &helper, sizeof helper) != static_cast<ssize_t>(sizeof helper)) _exit(3);
      pause();
      _exit(0);
    }
    close(report[1]);
    pid_t helper = 0;
    ASSERT_EQ(read(report[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    close(report[0]);
    ASSERT_GT(helper, 0);
    // Noted within the first two waits (two seconds); the errors follow.
    EXPECT_FALSE(ends_within(helper, 3500)) << "the helper of a running app was killed";

    kill(app, SIGKILL);
    ASSERT_TRUE(ends_within(app, 5000));
    EXPECT_EQ(ends_within(helper, 3000), c.killed_after_the_app);
    kill(helper, SIGKILL);
    ends_within(helper, 5000);
    // Reap the guard (it has ended either way).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
      if (reaped < 0 && errno == ECHILD) break;
      if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
}

}  // namespace
