// The text of a system error as every caller shows it: the system's
// description, then the number, e.g. "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace falavia {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

}  // namespace falavia
