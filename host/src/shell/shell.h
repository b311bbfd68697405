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

// Makes this process the app for its data folder, before anything reads the
// learner's files. A second start ends here: with a session bus it asks the
// running app to bring its window to the front and returns 0; without one the
// data folder's lock refuses it with a line on `err` and returns 1. Where no
// lock can be had at all, it says so on `err` and in a window and returns 1.
// Returns nothing when this process is the app and goes on to run().
std::optional<int> claim_instance(std::ostream& err);

// Opens the window and runs the event loop until the window closes. Returns
// an error text when the shell cannot start (no display, no web view).
std::optional<std::string> run(const app::AppDescription& description,
                               commands::Registry& registry, const Options& options);

// Size request for the window with this label (content size in device
// pixels); valid while run() runs, on the main thread.
commands::ResizeResult resize_window(std::string_view label, std::uint32_t width,
                                     std::uint32_t height);

}  // namespace falavia::shell
