// Signatures made with the minisign tool, verified by the updater.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "support.h"
#include "updater/minisign.h"

namespace falavia::updater {
namespace {

using testing::KeyPair;
using testing::TempDir;

class Minisign : public ::testing::Test {
 protected:
  // Runs once per suite: every test shares one temp dir, two key pairs and package.tar.gz, which
  // must exist before sig() signs it.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    key_ = new KeyPair(testing::make_key_pair(dir_->path, "release"));
    other_ = new KeyPair(testing::make_key_pair(dir_->path, "other"));
    testing::write_file(dir_->path / "package.tar.gz", data());
  }
  // dir_ goes last, as the key files were made inside it.
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete dir_;
  }
  // The explicit length keeps the embedded NUL; without it the string would end after 14 bytes.
  static std::string data() { return std::string("package bytes \x00\x01\xff", 17); }
  // Signs the file on disk, not data(); the default trusted comment is the text the edit case
  // replaces.
  static std::string sig(const KeyPair& k, bool legacy, const std::string& comment = "timestamp:1") {
    return testing::sign(k, dir_->path / "package.tar.gz", legacy, comment);
  }
  static inline TempDir* dir_ = nullptr;
  static inline KeyPair* key_ = nullptr;
  static inline KeyPair* other_ = nullptr;
};

TEST_F(Minisign, AcceptsPlainAndPrehashedSignatures) {
  for (bool legacy : {true, false}) {
    std::string text = sig(*key_, legacy);
    // The tool made the algorithm this case is about.
    auto line2 = text.substr(text.find('\n') + 1);
    // The second line is base64 whose first two decoded bytes name the algorithm: Ed for the
    // legacy signature over the raw data, ED for one over its hash.
    auto bin = decode_base64(line2.substr(0, line2.find('\n')));
    ASSERT_TRUE(bin.ok());
    EXPECT_EQ(bin->substr(0, 2), legacy ? "Ed" : "ED");
    auto r = verify_minisign(data(), encode_base64(text), key_->pubkey_base64());
    EXPECT_TRUE(r.ok()) << (legacy ? "Ed: " : "ED: ") << r.error();
  }
  // Line ends written as CRLF are tolerated in both files.
  auto crlf = [](std::string s) {
    // Inserts \r before each \n and resumes two bytes on, past the new pair: "a\nb\n" gets finds
    // at 1 and 4 and becomes "a\r\nb\r\n".
    for (std::size_t p = s.find('\n'); p != std::string::npos; p = s.find('\n', p + 2)) s.insert(p, "\r");
    return s;
  };
  auto r = verify_minisign(data(), encode_base64(crlf(sig(*key_, false))),
                           encode_base64(crlf(testing::read_file(key_->public_file))));
  EXPECT_TRUE(r.ok()) << r.error();
}

TEST_F(Minisign, RejectsWhatTheReleaseKeyDidNotSign) {
  const std::string good = sig(*key_, false);
  const std::string good_legacy = sig(*key_, true);

  std::string flipped = data();
  // One flipped bit in byte 3 must break verification.
  flipped[3] ^= 0x01;

  std::string edited_comment = good;
  auto tc = edited_comment.find("timestamp:1");
  // 11 is the length of "timestamp:1"; the global signature covers the trusted comment, so editing
  // it fails.
  edited_comment.replace(tc, 11, "timestamp:2");

  struct Case {
    const char* name;
    std::string data;
    std::string signature_text;
    const char* error;
  } cases[] = {
      {"other key", data(), sig(*other_, false), kKeyIdMismatch},
      {"flipped byte (ED)", flipped, good, kVerificationFailed},
      {"flipped byte (Ed)", flipped, good_legacy, kVerificationFailed},
      {"edited trusted comment", data(), edited_comment, kVerificationFailed},
      {"not a signature file", data(), "hello\nworld\n", kInvalidMinisign},
      {"three lines", data(), good.substr(0, good.rfind('\n', good.size() - 2)), kInvalidMinisign},
  };
  // The last case cuts at the newline before the final line, searching from size()-2 to skip the
  // trailing newline, so the global signature line is gone.
  for (const auto& c : cases) {
    auto r = verify_minisign(c.data, encode_base64(c.signature_text), key_->pubkey_base64());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST_F(Minisign, UnreadableKeyOrSignature) {
  const std::string good = encode_base64(sig(*key_, false));
  EXPECT_EQ(verify_minisign(data(), good, "").error(), kInvalidMinisign);
  EXPECT_EQ(verify_minisign(data(), good, "not base64!").error(), kInvalidMinisign);
  EXPECT_EQ(verify_minisign(data(), good, encode_base64("untrusted comment: x\nAAAA\n")).error(), kInvalidMinisign);
  EXPECT_EQ(verify_minisign(data(), "%%%", key_->pubkey_base64()).error(), kInvalidMinisign);

  // Invalid UTF-8 in the untrusted comment gets a message naming the problem and the file.
  auto r = verify_minisign(data(), encode_base64("untrusted comment: \xff\xfe\n"), key_->pubkey_base64());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("not decodable"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("signature file"), std::string::npos) << r.error();
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8("Olá, ç, € 😀"));
  for (std::string bad : {std::string("\xff"), std::string("\xc3"), std::string("\xc0\xaf"),
                          std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80")}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

}  // namespace
}  // namespace falavia::updater
