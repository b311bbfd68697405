// UTF-8 checks for every text the host takes in: asset requests, data files,
// fetched pages, the updater's keys and signatures. Ill-formed is what
// Unicode says it is: overlong forms, surrogates and values past U+10FFFF.
#pragma once

#include <string>
#include <string_view>

namespace falavia {

bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence (each maximal invalid subpart) with
// U+FFFD, the way browsers and most runtimes decode "lossily".
std::string utf8_lossy(std::string_view bytes);

}  // namespace falavia
