// The freedesktop base folders (XDG base directories) this backend keeps the
// app's files in. Relative values are invalid by their rules and ignored.
#pragma once

#include <filesystem>
#include <optional>

namespace falavia::shell {

// $XDG_DATA_HOME, by default ~/.local/share.
std::optional<std::filesystem::path> data_home();
// ~/.local/share, whatever the environment says: where the data lives when
// nothing moved it.
std::optional<std::filesystem::path> usual_data_home();
// $XDG_CACHE_HOME, by default ~/.cache.
std::optional<std::filesystem::path> cache_home();

}  // namespace falavia::shell
