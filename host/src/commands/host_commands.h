// The host's own command set: data files, version, HTTP fetch, URL opener,
// window size.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace falavia::commands {

inline constexpr std::size_t kHttpBodyLimit = 10 * 1024 * 1024;

// What the shell reports for a size request.
struct ResizeResult {
  bool found = false;  // a window with that label exists
  std::string error;   // empty on success
};
using ResizeWindow =
    std::function<ResizeResult(std::string_view label, std::uint32_t width, std::uint32_t height)>;

// Registers the six host commands. The two data-file commands write their
// path line to `log`.
void register_host_commands(Registry& registry, ResizeWindow resize, std::ostream& log);

Outcome read_data_file(const std::string& filename, std::ostream& log);
Outcome write_data_file(const std::string& filename, const std::string& contents,
                        std::ostream& log);
Outcome get_app_version();
// `ca_file`: trust anchors in place of the system's (tests only); the app passes none.
Outcome http_get(const std::string& url, const std::string& ca_file = {});
Outcome open_url(const std::string& url);

// A path as a quoted, escaped string literal: "\"/a/b\"".
std::string quoted_path(std::string_view path);

}  // namespace falavia::commands
