// The GTK/WebKit shell: the one window, its web view, the app scheme, the
// command bridge and WebDriver automation. The only code that knows GTK and
// WebKit exist.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "app/description.h"
#include "commands/dispatcher.h"
#include "commands/host_commands.h"

namespace falavia::shell {

struct Options {
  bool automation = false;  // let a WebDriver session drive the window
};

// Whether this process goes on to run the app, or ends with `exit_status`.
struct Claim {
  bool runs_app = true;
  int exit_status = 0;
};

// Makes this process the app for its data folder, before anything reads the
// learner's files. A second start ends here: with a session bus it asks the
// running app to bring its window to the front and ends with 0; without one
// the data folder's lock refuses it with a line on `err` and ends with 1.
// Where no lock can be had at all, it says so on `err` and in a window and
// ends with 1.
Claim claim_instance(std::ostream& err);

// Opens the window and runs the event loop until the window closes. Fails
// when the shell cannot start (no display, no web view).
Result<void> run(const app::AppDescription& description, commands::Registry& registry, const Options& options);

// The windows for resize_window: valid while run() runs, on the main thread.
commands::Windows windows();

}  // namespace falavia::shell
