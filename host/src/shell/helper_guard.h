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
//   the app (close-on-exec, so no child keeps it open), notes the helpers
//   once a second, and kills a noted helper only when it is still the same
//   process (same start time), so a reused process id is left alone.
// - Fails when the guard cannot be started; the app runs without it.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace falavia::shell {

Result<void> start_helper_guard(const std::vector<std::string>& helpers);

}  // namespace falavia::shell
