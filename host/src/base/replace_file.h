// Replacing a file's whole content in one step, the one way the host writes
// a file that must never be seen half written: the learner's data files, the
// zoom file, the files an update install writes.
//
// Contract:
// - replace_file(path, bytes) writes `bytes` to a new file in the folder of
//   the file it replaces, flushes it to the disk, renames it over the old
//   file and flushes the folder. At every moment `path` holds the old bytes
//   or the new ones; a failure at any step leaves the old file as it was and
//   removes the new one.
// - A link at `path` stays a link: the file it leads to (followed to the
//   end) is replaced, beside itself, so a file kept in another folder through
//   a link stays there. A link that never ends (a loop) is itself replaced.
// - Anything but a regular file where the content goes (a folder, a FIFO, a
//   device, a socket) is refused without being opened, so nothing blocks.
// - The new file carries the old one's permission bits, set on its own
//   descriptor, always readable and writable by its owner and never
//   set-user-id, set-group-id or sticky. A file that did not exist gets 0666
//   less the umask, applied by the kernel: the process's umask is never
//   changed (other threads create files meanwhile).
// - The new file is named `.<name>.XXXXXX` (letters and digits) and holds an
//   exclusive flock until it is renamed. One of that pattern nobody holds was
//   left by a writer that died; each replacement first removes those of its
//   own file (`on_stale_removed` hears of each).
// - `before_rename` runs once the new bytes are on the disk, with the file
//   about to be replaced; its failure stops the replacement with its text.
// - Returns the new file's status (its identity once in place).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace falavia {

struct ReplaceHooks {
  std::function<Result<void>(const std::filesystem::path& target)> before_rename;
  std::function<void(const std::filesystem::path& removed)> on_stale_removed;
};

Result<struct stat> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                 const ReplaceHooks& hooks = {});

// The file a replacement of `path` writes: where its links lead, or `path`
// itself when it is no link, does not exist yet, or its links loop.
Result<std::filesystem::path> replacement_target(const std::filesystem::path& path);

// Whether `entry` is the name of a replacement's new file for `filename`.
bool is_replacement_temp(std::string_view entry, std::string_view filename);

}  // namespace falavia
