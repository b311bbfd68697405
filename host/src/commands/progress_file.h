// The commands behind the settings page's export and import of a learner's
// progress file (one JSON text made by the page: both data files and the
// small stored values):
//
//   save_progress_file {name, contents, title?} -> the path written, or null
//       when the learner cancelled. Asks where to save through the window's
//       save dialog (titled `title`, in the page's language), `name`
//       suggested; writes `contents` there whole.
//   keep_before_import {contents} -> the path written. Before an import
//       replaces the learner's data, the page hands over the current data
//       as a progress file; it is kept beside the data files as
//       falavia-progress.before-import-<UTC time>.json, never over a file
//       already there.
//   get_zoom {} -> the zoom the learner keeps (a factor), or null when none.
//   set_zoom {zoom} -> null. Shows and keeps `zoom` (0.5 .. 2.0), or, for
//       null, forgets the kept zoom and follows the desktop's again.
//
// Argument checks beyond the dispatcher's (each rejected with the dispatcher's
// "invalid args" text, running nothing): `name` is a plain file name;
// `contents` is at most kProgressFileLimit bytes and, for keep_before_import,
// a progress file (a JSON object whose format is "falavia-progress"); `zoom`
// is null or a number within the zoom range.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "commands/dispatcher.h"
#include "platform/window.h"

namespace falavia::commands {

inline constexpr std::size_t kProgressFileLimit = 20 * 1024 * 1024;
inline constexpr const char* kProgressFormat = "falavia-progress";

void register_progress_commands(Registry& registry, platform::ViewControls view);

// Writes `contents` to `path` whole (created, or replaced at its end), on
// disk before it returns. Fails with "write: " + reason.
Result<void> write_progress_file(const std::filesystem::path& path, const std::string& contents);

// Keeps `contents` as a dated file in the data folder; the path written.
// Fails with "path: ", "create dir: " or "write: " + reason.
Result<std::filesystem::path> keep_before_import(const std::string& contents);

}  // namespace falavia::commands
