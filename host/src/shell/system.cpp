// The platform's services without a window, on a freedesktop system: the
// XDG base folders, xdg-open, and pkexec for the privileged install.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/spawn.h"
#include "platform/system.h"
#include "shell/xdg.h"

namespace falavia {
namespace shell {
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

std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v != nullptr && *v == '/') return std::filesystem::path(v);
  auto h = home();
  if (!h) return std::nullopt;
  return *h / fallback;
}

}  // namespace

std::optional<std::filesystem::path> data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> usual_data_home() {
  auto h = home();
  if (!h) return std::nullopt;
  return *h / ".local/share";
}

std::optional<std::filesystem::path> cache_home() { return xdg("XDG_CACHE_HOME", ".cache"); }

}  // namespace shell

namespace platform {

std::optional<std::filesystem::path> user_data_folder() { return shell::data_home(); }

Result<void> open_in_browser(const std::string& url) {
  const auto ended = spawn_and_wait({"xdg-open", url});
  if (!ended) return fail(ended.error());
  if (ended->success()) return {};
  if (!ended->signalled) return fail("xdg-open exited with status " + std::to_string(ended->code));
  return fail("xdg-open was stopped by signal " + std::to_string(ended->code));
}

// pkexec asks through the desktop's polkit agent, under the action the
// install writes for the helper (com.falavia.desktop.update.policy.in).
std::vector<std::string> as_administrator(const std::vector<std::string>& argv) {
  std::vector<std::string> out = {"pkexec"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// pkexec: 126 the dialog was dismissed, 127 not authorised or not started.
bool administrator_refused(int status) { return status == 126 || status == 127; }

}  // namespace platform
}  // namespace falavia
