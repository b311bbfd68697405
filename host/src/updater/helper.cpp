#include "updater/helper.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fd.h"
#include "base/os_error.h"

namespace falavia::updater {
namespace {

Result<std::string> read_package(const std::string& path, std::uint64_t max_bytes) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail("cannot read " + path + ": " + os_error_text(errno));
  const auto refused = [&] {
    return fail("cannot read " + path + " as an update package of at most " + std::to_string(max_bytes) + " bytes");
  };
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return refused();
  // Its caller can change the file while it is read: no more than the cap is ever held.
  auto bytes = read_all(fd.get(), static_cast<std::size_t>(max_bytes));
  if (!bytes) return refused();
  return bytes;
}

}  // namespace

int update_helper_main(const std::vector<std::string>& args, const Config& built_with, InstallEnv env,
                       std::ostream& err) {
  const bool install = args.size() == 4 && args[0] == "--install";
  if (!install && !(args.size() == 1 && args[0] == "--recover")) {
    err << "usage: falavia-update-helper --install <package file> <signature> <version>\n"
           "       falavia-update-helper --recover\n";
    return 2;
  }
  ::umask(022);
  // Already privileged: a folder this process cannot change is an error, not another prompt.
  env.can_write = [](const std::filesystem::path&) { return true; };
  // An install of this bundle cut short before (only this helper can change
  // its folder) is finished or undone first, so the bundle is whole again.
  if (auto recovered = recover_interrupted_update(env); !recovered) {
    err << "falavia-update-helper: " << recovered.error() << "\n";
    return 1;
  }
  if (!install) return 0;
  Config config = built_with;
  config.installed_version = installed_version(env).value_or("");
  auto bytes = read_package(args[1], config.max_package_bytes);
  if (!bytes) {
    err << "falavia-update-helper: " << bytes.error() << "\n";
    return 1;
  }
  if (auto verified = verify_release(*bytes, args[2], args[3], false, config); !verified) {
    err << "falavia-update-helper: " << verified.error() << "\n";
    return 1;
  }
  if (auto installed = install_package(Package{*bytes, args[2], args[3]}, env); !installed) {
    err << "falavia-update-helper: " << installed.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace falavia::updater
