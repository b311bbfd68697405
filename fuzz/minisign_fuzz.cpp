// Minisign public key and signature files as the updater reads them, through
// the verification that uses them.
//
// Input, cut at NUL bytes:
//   SIG                 a .minisig text over empty data, checked with a fixed
//                       key; the same text is also read as a public key file
//                       with a fixed good signature
//   SIG \0 DATA         the .minisig text over DATA, with the fixed key
//   KEY \0 SIG \0 DATA  all three from the input
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "updater/minisign.h"

namespace {

using namespace falavia::updater;

// A throwaway key made with `minisign -G -W` for these targets only; its
// secret key was discarded after signing the seeds in fuzz/corpus/minisign/.
constexpr std::string_view kKey =
    "untrusted comment: minisign public key 752A56B7D5F4B470\n"
    "RWRwtPTVt1YqdQ2IrjTvivDQ7xa5bEMiiMHS2VW7Ip1ZDymBeVV4IQlE\n";
// Its signature over empty data.
constexpr std::string_view kEmptySignature =
    "untrusted comment: signature from minisign secret key\n"
    "RURwtPTVt1YqdRkokNAfbznR24D07w0e1ytZNRUUu0+ASsS5OgdrxS3CrqSEieSItSgFEaWdQixRFnNicoIqBfOslnxQ5hwkVQ0=\n"
    "trusted comment: empty\n"
    "8S7Dimj4nb9oUKxfK/rcm6cH3kaBaVnitGRd9BgymGwfNalI4+shPFyyotVknhkJAyFLOxUE++Fe5lO1eLZsCQ==\n";

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void verify(std::string_view data, std::string_view sig_text, std::string_view key_text) {
  const std::string sig64 = encode_base64(sig_text), key64 = encode_base64(key_text);
  if (!verify_minisign(data, sig64, key64)) return;
  // A good signature covers every byte.
  std::string changed(data);
  changed.push_back('\n');
  FUZZ_CHECK(!verify_minisign(changed, sig64, key64), "signature also holds for changed data");
  if (!data.empty()) {
    changed.assign(data.substr(0, data.size() - 1));
    FUZZ_CHECK(!verify_minisign(changed, sig64, key64), "signature also holds for truncated data");
  }
}

void check_base64(std::string_view text) {
  // libsodium's decoder reads bytes past 0x7F as if they were Base64 letters,
  // so only ASCII texts have a single spelling. Harmless here: what decodes
  // must still verify.
  auto decoded = decode_base64(text);
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  if (decoded && ascii) FUZZ_CHECK(encode_base64(*decoded) == trim(text), "two texts decode to the same bytes");
  auto round = decode_base64(encode_base64(text));
  FUZZ_CHECK(round && *round == text, "encoding does not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = falavia::fuzz::as_view(data, size);
  const auto parts = falavia::fuzz::split(in, '\0', 3);

  switch (parts.size()) {
    case 1:
      verify("", parts[0], kKey);
      verify("", kEmptySignature, parts[0]);
      break;
    case 2:
      verify(parts[1], parts[0], kKey);
      break;
    default:
      verify(parts[2], parts[1], parts[0]);
      break;
  }
  // The signature argument taken as Base64 text straight from the input.
  (void)verify_minisign("", parts.size() > 1 ? parts[parts.size() - 2] : parts[0], encode_base64(kKey));
  check_base64(parts[0]);
  return 0;
}
