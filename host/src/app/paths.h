#pragma once

#include <filesystem>
#include <optional>

namespace falavia::app {

// The app's data folder: the platform's per-user data folder + the app's
// identifier, "com.falavia.desktop"; nothing when no home folder can be found.
std::optional<std::filesystem::path> data_dir();

}  // namespace falavia::app
