#include "base/os_error.h"

#include <cstring>

namespace falavia {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling `buf`.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// The standard library's errors from the system carry the same numbers.
std::string os_error_text(const std::error_code& error) { return os_error_text(error.value()); }

}  // namespace falavia
