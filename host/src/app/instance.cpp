/*
 * Derives the app's session-bus id from its data folder and takes the folder's lock, creating the
 * folder first because the lock file cannot be made without it.
 */
#include "app/instance.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "app/description.h"

namespace falavia::app {

std::string instance_id(const std::filesystem::path& data_dir,
                        const std::filesystem::path& default_dir) {
  // Paths are compared in lexical normal form, so "/a/./b" and "/a/b" are one folder; no link or
  // file on disk is consulted.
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
  // The hash is printed as 16 zero-padded lowercase hex digits after ".folder_".
  std::snprintf(suffix, sizeof suffix, ".folder_%016llx", static_cast<unsigned long long>(hash));
  return std::string(kIdentifier) + suffix;
}

FolderLock::FolderLock(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The lock is then never attempted, and error() reports this message instead of the lock's.
  if (ec) {
    error_ = ec.message();
    return;
  }
  lock_ = FileLock(dir / kLockFile, true, 0600);
}

}  // namespace falavia::app
