// Asset requests as the web view sends them: the request target (path, query,
// fragment, percent-encoded) resolved against a small embedded set, and the
// content type of arbitrary bytes.
//
// Input: the request target, then (after the first "\n") the bytes of a file
// served under the path that target resolves to.
#include <map>
#include <optional>
#include <string>

#include "assets/embedded_assets.h"
#include "assets/resolve.h"
#include "base/utf8.h"
#include "fuzz_check.h"

namespace falavia::assets {
const EmbeddedAssets& fuzz_fixture();
}

namespace {

using namespace falavia;
using namespace falavia::assets;

// One file under one key: what an asset set holding the requested file answers.
class OneFile final : public AssetSource {
 public:
  OneFile(std::string key, std::string_view bytes) : key_(std::move(key)), bytes_(bytes) {}
  std::optional<std::string> load(std::string_view key) const override {
    if (key != key_) return std::nullopt;
    return std::string(bytes_);
  }

 private:
  std::string key_;
  std::string_view bytes_;
};

void check_utf8(std::string_view bytes) {
  const std::string lossy = utf8_lossy(bytes);
  FUZZ_CHECK(is_valid_utf8(lossy), "lossy decoding left ill-formed UTF-8");
  FUZZ_CHECK(utf8_lossy(lossy) == lossy, "lossy decoding is not stable");
  if (is_valid_utf8(bytes)) FUZZ_CHECK(lossy == bytes, "lossy decoding changed well-formed text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_view(data, size);
  const auto parts = fuzz::split(in, '\n', 2);
  const std::string_view target = parts[0];
  const std::string_view body = parts.size() > 1 ? parts[1] : std::string_view();

  check_utf8(in);

  const std::string path = request_path(target);
  FUZZ_CHECK(is_valid_utf8(path), "lookup path is not UTF-8");

  // Against the embedded fixture set: found with a type, or a bare 404.
  const AssetResponse fixture = respond(fuzz_fixture(), target);
  if (fixture.status == 200) {
    FUZZ_CHECK(!fixture.content_type.empty(), "200 without a content type");
  } else {
    FUZZ_CHECK(fixture.status == 404, "status %d", fixture.status);
    FUZZ_CHECK(fixture.content_type.empty() && fixture.body.empty(), "404 with a type or body");
  }
  // The raw target as a key goes through the perfect-hash lookup unchanged.
  if (auto found = fuzz_fixture().find(target)) {
    FUZZ_CHECK(found->key == target, "lookup answered a different key");
    (void)decompress(*found);
  }

  // A set holding exactly the resolved path answers with its bytes unchanged.
  const std::string key = "/" + path;
  const AssetResponse served = respond(OneFile(key, body), target);
  FUZZ_CHECK(served.status == 200, "the resolved path was not served");
  FUZZ_CHECK(served.body == body, "body changed on the way");
  FUZZ_CHECK(served.content_type == content_type(key, body), "type differs from content_type()");
  FUZZ_CHECK(!served.content_type.empty(), "empty content type");
  FUZZ_CHECK(!content_type(target, body).empty(), "empty content type for the raw target");
  return 0;
}
