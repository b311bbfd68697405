#include "app/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "app/description.h"
#include "app/os_error.h"
#include "app/paths.h"

namespace falavia::app {

std::string instance_id(const std::filesystem::path& data_dir,
                        const std::filesystem::path& default_dir) {
  const auto normal = [](const std::filesystem::path& p) {
    return p.lexically_normal().string();
  };
  const std::string dir = normal(data_dir);
  if (dir == normal(default_dir)) return kIdentifier;
  // FNV-1a: the same folder gives the same id in every build and process.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : dir) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".folder_%016llx", static_cast<unsigned long long>(hash));
  return std::string(kIdentifier) + suffix;
}

std::string instance_id() {
  const auto dir = data_dir();
  const auto usual = default_data_dir();
  if (!dir || !usual) return kIdentifier;
  return instance_id(*dir, *usual);
}

FolderLock::FolderLock(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error_ = ec.message();
    return;
  }
  fd_ = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = os_error_text(errno);
    return;
  }
  int rc;
  do rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    state_ = State::held;
  } else if (errno == EWOULDBLOCK) {
    state_ = State::busy;
  } else {
    error_ = os_error_text(errno);
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace falavia::app
