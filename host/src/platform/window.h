// The platform seam, part 2: the window side of a backend, which main.cpp
// starts. The GTK/WebKitGTK backend in shell/ provides it; a second backend
// (a WKWebView or WebView2 shell) provides the same from its own folder.
//
// What run() must give the page, whatever the backend:
//  - one window with one web view, sized and maximized as the description says;
//  - the app's scheme: every request under the description's origin answered
//    by assets::respond over the description's asset set (HEAD without a
//    body), no navigation to any other origin, and no frame's document at
//    all (the page uses none; a frame could reach the page's bridge);
//  - the bridge: a frozen `window.falavia` with invoke(name, args) and
//    channel(onMessage) in the top-level page only, whose messages nothing
//    the page defines can see or change, each call handed to the
//    registry's dispatch() with the window's label and the page's number,
//    registry.page_gone() when the page goes away;
//  - the main-loop queue: answers and channel messages arrive from any
//    thread and reach the page on its own thread, strictly in the order sent;
//  - web storage kept under the app's data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace falavia::app {
struct AppDescription;
}
namespace falavia::commands {
class Registry;
}

namespace falavia::platform {

struct Options {
  bool automation = false;  // let a WebDriver session drive the window
};

// First thing, while the process is alone (one thread, no child): makes
// sure that nothing the web engine starts outlives the app, however the app
// ends. Fails when that cannot be arranged; the app runs on without it.
Result<void> guard_engine_helpers();

// Whether this process goes on to run the app, or ends with `exit_status`.
struct Claim {
  bool runs_app = true;
  int exit_status = 0;
};

// Makes this process the app for its data folder, before anything reads the
// learner's files. A second start ends here: it asks the running app to
// bring its window to the front and ends with 0, or, where that cannot be
// asked, the data folder's lock refuses it with a line on `err` and it ends
// with 1. Where no lock can be had at all, it says so on `err` and in a
// window and ends with 1.
Claim claim_instance(std::ostream& err);

// Opens the window and runs the event loop until the window closes. Fails
// when the backend cannot start (no display, no web view).
Result<void> run(const app::AppDescription& description, commands::Registry& registry, const Options& options);

// The windows as the backend shows them, for resize_window: whether a window
// with a label exists, and a request for its content size in device pixels
// (failing with the backend's reason).
struct Windows {
  std::function<bool(std::string_view label)> exists;
  std::function<Result<void>(std::string_view label, std::uint32_t width, std::uint32_t height)> resize;
};

// What a window's view offers the progress file's commands:
//  - exists: whether a window with a label exists;
//  - zoom: shows the page at a zoom factor and keeps it for the next start,
//    or, given none, forgets the kept zoom and follows the desktop's again;
//  - choose_save_path: asks the learner where to save a file, `suggested` as
//    its name, in the window's save dialog titled `title` (the backend's own
//    title when empty), which confirms replacing a file;
//    `done` receives the chosen path, or none when the learner cancels. Both
//    run on the main thread, `done` exactly once. For tests: a window started
//    with Options::automation while FALAVIA_TEST_SAVE_DIR names a folder
//    shows no dialog and chooses that folder / `suggested`.
struct ViewControls {
  using SavePathDone = std::function<void(std::optional<std::filesystem::path>)>;
  std::function<bool(std::string_view label)> exists;
  std::function<Result<void>(std::string_view label, std::optional<double> zoom)> zoom;
  std::function<void(std::string_view label, const std::string& suggested, const std::string& title,
                     SavePathDone done)>
      choose_save_path;
};

// The backend's windows and their views: valid while run() runs, on the main
// thread.
Windows windows();
ViewControls view_controls();

}  // namespace falavia::platform
