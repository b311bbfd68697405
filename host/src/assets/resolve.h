// Answers the web view's asset requests from an asset source: path
// resolution with its fallbacks, and the content type of what was found.
#pragma once

#include <string>
#include <string_view>

#include "assets/embedded_assets.h"

namespace falavia::assets {

struct AssetResponse {
  int status;                // 200 or 404
  std::string content_type;  // empty for 404
  std::string body;          // decompressed bytes; empty for 404
};

// `target` is the request address after the origin: path, then perhaps a
// query and a fragment, still percent-encoded ("/data/audio/p%C3%A3o.mp3?x").
AssetResponse respond(const AssetSource& source, std::string_view target);

// The decoded path as looked up: query and fragment cut, one trailing "/"
// dropped, percent-decoded (invalid UTF-8 becomes U+FFFD), leading "/"
// removed; empty becomes "index.html".
std::string request_path(std::string_view target);

// Content type by signature first (except ".svg"), then by extension.
std::string content_type(std::string_view key, std::string_view bytes);

}  // namespace falavia::assets
