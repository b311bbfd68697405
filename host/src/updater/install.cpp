// Which folder is the installed bundle, what its marker records, and the
// entry point of an install: the way in (here, or by the privileged helper)
// is chosen from whether this process may change the bundle's folder. The
// jobs themselves live in the install_*.cpp files (see install_parts.h).
#include "updater/install_parts.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include "base/os_error.h"
#include "base/replace_file.h"

namespace falavia::updater {
using namespace detail;

namespace detail {

// Writes the version the folder holds into its marker, keeping the rest of
// the marker's text; the new text replaces the old file in one step.
Result<void> record_version(const fs::path& folder, const std::string& version) {
  std::ifstream in(folder / kBundleMarker, std::ios::binary);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("version ")) text += line + "\n";
  }
  text += "version " + version + "\n";
  if (auto r = replace_file(folder / kBundleMarker, text); !r)
    return fail("Failed to mark the new app folder: " + r.error());
  return {};
}

std::optional<std::string> marker_version(const fs::path& bundle) {
  std::ifstream in(bundle / kBundleMarker, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("version ")) return line.substr(8);
  }
  return std::nullopt;
}

fs::path running_executable(const InstallEnv& env) {
  std::error_code ec;
  if (env.exe_path.empty()) {
    // Read once (first at start-up): after an update the running file is
    // deleted and the kernel names it by the old copy's temporary path.
    static const fs::path exe = [] {
      std::error_code read_ec;
      fs::path p = fs::read_symlink("/proc/self/exe", read_ec);
      return read_ec ? fs::path() : p;
    }();
    return exe;
  }
  // As /proc/self/exe gives it: every link resolved.
  fs::path exe = fs::weakly_canonical(env.exe_path, ec);
  return ec ? env.exe_path : exe;
}


}  // namespace detail

bool default_can_write(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

std::optional<fs::path> bundle_of(const fs::path& exe) {
  fs::path bin = exe.parent_path();
  if (bin.filename() != "bin" && bin.filename() != "libexec") return std::nullopt;
  fs::path bundle = bin.parent_path();
  if (bundle.empty() || bundle == bundle.root_path()) return std::nullopt;
  return bundle;
}

Result<fs::path> installed_bundle(const InstallEnv& env) {
  if (env.distro_package) {
    return fail(std::string(kNoExtractPath) +
                " This copy of Falavia was installed from your system's package, so its updates come with "
                "the system's software updates.");
  }
  const fs::path exe = running_executable(env);
  auto bundle = exe.empty() ? std::nullopt : bundle_of(exe);
  if (!bundle || !holds_marker(*bundle)) {
    const fs::path where = bundle ? *bundle : exe.parent_path();
    return fail(std::string(kNoExtractPath) + " This copy of Falavia runs from " + where.string() +
                ", which is not an app folder of its own (for example a build folder, or a shared folder "
                "such as /usr/local or ~/.local): an update would replace other programs' files, so nothing "
                "was changed. Install Falavia with `make install` or from a release package to update it "
                "from here, or download the new version from the web site.");
  }
  return *bundle;
}

std::optional<std::string> installed_version(const InstallEnv& env) {
  auto bundle = installed_bundle(env);
  if (!bundle) return std::nullopt;
  return marker_version(*bundle);
}

Result<void> install_package(std::string_view archive_bytes, const InstallEnv& env) {
  return install_package(Package{archive_bytes, {}, {}}, env);
}

Result<void> install_package(const Package& package, const InstallEnv& env) {
  auto bundle = installed_bundle(env);
  if (!bundle) return fail(bundle.error());
  const auto can_write = env.can_write ? env.can_write : default_can_write;
  if (!can_write(bundle->parent_path())) return install_privileged(package, *bundle, env);
  return install_here(package, *bundle, env);
}

}  // namespace falavia::updater
