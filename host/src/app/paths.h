#pragma once

#include <filesystem>
#include <optional>

namespace falavia::app {

// $XDG_DATA_HOME (default ~/.local/share) + "/com.falavia.desktop"; nothing
// when no home folder can be found.
std::optional<std::filesystem::path> data_dir();

// ~/.local/share + "/com.falavia.desktop": where the data folder is when
// $XDG_DATA_HOME is not set.
std::optional<std::filesystem::path> default_data_dir();

// $XDG_CACHE_HOME (default ~/.cache) + "/com.falavia.desktop".
std::optional<std::filesystem::path> cache_dir();

}  // namespace falavia::app
