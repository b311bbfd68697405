// The host's own command set: data files, version, HTTP fetch, URL opener,
// window size.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "platform/window.h"

namespace falavia::commands {

inline constexpr std::size_t kHttpBodyLimit = 10 * 1024 * 1024;

using platform::Windows;

// Registers the six host commands. The two data-file commands write their
// path line to `log`.
void register_host_commands(Registry& registry, Windows windows, std::ostream& log);

Result<std::string> read_data_file(const std::string& filename, std::ostream& log);
Result<void> write_data_file(const std::string& filename, const std::string& contents, std::ostream& log);
std::string get_app_version();
// `ca_file`: trust anchors in place of the system's (tests only); the app passes none.
Result<std::string> http_get(const std::string& url, const std::string& ca_file = {});
Result<void> open_url(const std::string& url);

// A path as a quoted, escaped string literal: "\"/a/b\"".
std::string quoted_path(std::string_view path);

}  // namespace falavia::commands
