// A guard against the web engine's helper processes outliving the app.
//
// The engine runs the page and the network in helper processes, children of
// the app, which end when the app ends, except where the engine's own
// teardown waits forever: a page process closing a media player whose
// reading thread waits on the page's thread (seen after the app was killed,
// and possible after a normal quit). The guard, a process forked first thing,
// notes the app's helper children while the app runs and kills those still
// there once the app has ended, however it ended.
//
// Contract:
// - start_helper_guard(helpers) forks the guard and returns in the app. Call
//   it while the process is single-threaded and has started no child.
//   `helpers` are the file names of the executables to guard (the shell
//   names the engine's); no other child of the app is ever touched.
// - The guard learns that the app has ended from a pipe whose only writer is
//   the app (close-on-exec, so no child keeps it open): only the pipe's end
//   (EOF, a hang-up) means that. Any other error of poll(2) or read(2) says
//   nothing about the app: the guard kills nothing, tries again, and after
//   ten failures in a row leaves without killing anything.
// - It notes the helpers once a second, each by a process descriptor
//   (pidfd) opened before the process is checked, and kills through that
//   descriptor, so a signal never reaches a later process given the same
//   id; one that has ended meanwhile (its start time changed) is skipped.
// - Fails when the guard cannot be started; the app runs without it.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace falavia::shell {

Result<void> start_helper_guard(const std::vector<std::string>& helpers);

// The system calls the guard waits with, replaced by tests that make them
// fail; set before start_helper_guard (the guard is a fork: it takes the
// ones set then).
struct GuardSeams {
  int (*poll)(pollfd*, nfds_t, int) = ::poll;
  ssize_t (*read)(int, void*, size_t) = ::read;
  void (*pause_ms)(int) = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
};
void set_guard_seams_for_test(const GuardSeams& seams);

}  // namespace falavia::shell
