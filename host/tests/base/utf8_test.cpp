/*
 * Checks that utf8_lossy passes valid UTF-8 through unchanged and replaces each maximal invalid
 * part with U+FFFD. It also checks that is_valid_utf8 agrees.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace {

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD encoded as UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"p\xC3\xA3o", "p\xC3\xA3o"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},   // four-byte sequence
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE2\x82", R},                              // truncated: one replacement
      {"\xE2\x82" "x", R + "x"},
      {"\xC0\xAF", R + R},                          // overlong lead: each byte
      {"\xED\xA0\x80", R + R + R},                  // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},          // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(falavia::utf8_lossy(c.in), c.out) << c.in;
    // In these cases valid input comes back unchanged and invalid input always gains a
    // replacement, so equal input and output stands for validity.
    EXPECT_EQ(falavia::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

}  // namespace
