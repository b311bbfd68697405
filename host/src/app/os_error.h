#pragma once

#include <string>

namespace falavia {

// A system error as callers see it: the system's description, then the
// number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace falavia
