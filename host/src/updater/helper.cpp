#include "updater/helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace falavia::updater {
namespace {

Result<std::string> read_package(const std::string& path, std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("cannot read " + path + ": " + std::strerror(errno));
  std::string bytes;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_bytes;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    for (std::size_t done = 0; ok && done < bytes.size();) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) return fail("cannot read " + path + " as an update package of at most " + std::to_string(max_bytes) + " bytes");
  return bytes;
}

}  // namespace

int update_helper_main(const std::vector<std::string>& args, const Config& built_with, InstallEnv env,
                       std::ostream& err) {
  if (args.size() != 4 || args[0] != "--install") {
    err << "usage: falavia-update-helper --install <package file> <signature> <version>\n";
    return 2;
  }
  Config config = built_with;
  config.installed_version = installed_version(env).value_or("");
  ::umask(022);
  auto bytes = read_package(args[1], config.max_package_bytes);
  if (!bytes) {
    err << "falavia-update-helper: " << bytes.error() << "\n";
    return 1;
  }
  if (auto verified = verify_release(*bytes, args[2], args[3], false, config); !verified) {
    err << "falavia-update-helper: " << verified.error() << "\n";
    return 1;
  }
  // Already privileged: a folder this process cannot change is an error, not another prompt.
  env.can_write = [](const std::filesystem::path&) { return true; };
  if (auto installed = install_package(Package{*bytes, args[2], args[3]}, env); !installed) {
    err << "falavia-update-helper: " << installed.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace falavia::updater
