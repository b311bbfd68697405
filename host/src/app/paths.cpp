/*
 * Locates the data folder under the platform's per-user folder, or gives nothing when there is
 * none.
 */
#include "app/paths.h"

#include "app/description.h"
#include "platform/system.h"

namespace falavia::app {

std::optional<std::filesystem::path> data_dir() {
  auto base = platform::user_data_folder();
  if (!base) return std::nullopt;
  return *base / kIdentifier;
}

}  // namespace falavia::app
