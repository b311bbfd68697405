#include "app/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/description.h"

namespace falavia::app {
namespace {

std::optional<std::filesystem::path> home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir == '/')
    return found->pw_dir;
  return std::nullopt;
}

// Relative XDG values are invalid by the base-directory rules and ignored.
std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v != nullptr && *v == '/')
    return std::filesystem::path(v) / kIdentifier;
  auto h = home();
  if (!h) return std::nullopt;
  return *h / fallback / kIdentifier;
}

}  // namespace

std::optional<std::filesystem::path> data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> default_data_dir() {
  auto h = home();
  if (!h) return std::nullopt;
  return *h / ".local/share" / kIdentifier;
}

std::optional<std::filesystem::path> cache_dir() { return xdg("XDG_CACHE_HOME", ".cache"); }

}  // namespace falavia::app
