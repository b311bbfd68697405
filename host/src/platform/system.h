// The platform seam, part 1: what a backend provides that needs no window.
// The rest of the host calls these and nothing of the system they stand
// for; the GTK/WebKitGTK backend in shell/ defines them (shell/system.cpp)
// for a freedesktop system, and a second backend defines them again in its
// own folder. Plain C++ types only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace falavia::platform {

// The per-user folder where applications keep their data, each in a folder
// named by its identifier (here $XDG_DATA_HOME, by default
// ~/.local/share); nothing when no home folder can be found.
std::optional<std::filesystem::path> user_data_folder();

// Shows a web address in the learner's default browser, handing it to the
// system's opener as one argument, and waits until the opener has finished;
// fails with why it could not start or how it ended.
Result<void> open_in_browser(const std::string& url);

// The argument vector that runs `argv` (argv[0] an absolute path) with
// administrator rights, once the system has asked the learner for them.
std::vector<std::string> as_administrator(const std::vector<std::string>& argv);

// Whether an exit status of that vector says the rights were not given (the
// learner dismissed the prompt, or may not have them) rather than how the
// program itself ended. A program run this way never exits with such a status.
bool administrator_refused(int status);

}  // namespace falavia::platform
