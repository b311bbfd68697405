// UTF-8 checks shared by asset requests and host commands.
#pragma once

#include <string>
#include <string_view>

namespace falavia {

bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence (each maximal invalid subpart) with
// U+FFFD, the way browsers and most runtimes decode "lossily".
std::string utf8_lossy(std::string_view bytes);

}  // namespace falavia
