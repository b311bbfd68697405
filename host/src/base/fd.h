// An open file descriptor that closes itself, and the whole-file reads and
// writes every caller needs: each loop over read(2) and write(2), with their
// interruptions and short counts, is written here once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace falavia {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close (where a delayed write error can
  // surface) is seen.
  Result<void> close();

 private:
  int fd_ = -1;
};

// Everything up to the end of the file; past `limit` bytes it fails rather
// than hold more.
Result<std::string> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Every byte, or the reason the write stopped.
Result<void> write_all(int fd, std::string_view bytes);

// Flushes a file, or a folder's entries (a rename reaches the disk only
// with its folder), to the disk.
Result<void> sync_path(const std::filesystem::path& path, bool folder);

}  // namespace falavia
