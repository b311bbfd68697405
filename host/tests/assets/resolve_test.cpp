// Asset requests answered from the fixture set, which the real embedder built
// (decomposed file names, signatures, index pages, hidden files).
#include <gtest/gtest.h>

#include "assets/resolve.h"

namespace falavia::assets {
const EmbeddedAssets& fixture();
}

namespace {
using falavia::assets::fixture;
using falavia::assets::respond;

struct Case {
  const char* target;  // as it arrives after the origin, still percent-encoded
  int status;
  const char* type;
  const char* body_start;  // what the served bytes start with
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.target; }

class Resolution : public ::testing::TestWithParam<Case> {};

TEST_P(Resolution, AnswersWithStatusTypeAndBytes) {
  const Case& c = GetParam();
  const auto r = respond(fixture(), c.target);
  EXPECT_EQ(r.status, c.status) << c.target;
  EXPECT_EQ(r.content_type, c.type) << c.target;
  EXPECT_EQ(r.body.substr(0, std::string_view(c.body_start).size()), c.body_start) << c.target;
  if (c.status == 404) {
    EXPECT_TRUE(r.body.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Resolution,
    ::testing::Values(
        // the origin itself
        Case{"", 200, "text/html", "<!DOCTYPE html>"},
        Case{"/", 200, "text/html", "<!DOCTYPE html>"},
        Case{"/index.html", 200, "text/html", "<!DOCTYPE html>"},
        // query and fragment are cut
        Case{"/index.html?lang=de", 200, "text/html", "<!DOCTYPE html>"},
        Case{"/index.html#settings", 200, "text/html", "<!DOCTYPE html>"},
        Case{"/?x=1#y", 200, "text/html", "<!DOCTYPE html>"},
        // fallbacks: name.html, then name/index.html
        Case{"/about", 200, "text/html", "<!doctype html>"},
        Case{"/docs", 200, "text/html", "<html>"},
        Case{"/docs/", 200, "text/html", "<html>"},
        // a folder without an index page
        Case{"/data/flashcards/", 404, "", ""},
        Case{"/data/flashcards", 404, "", ""},
        Case{"/data/audio/missing.mp3", 404, "", ""},
        Case{"/nothing/", 404, "", ""},
        // only one trailing slash is dropped
        Case{"/docs//", 404, "", ""},
        // composed letters, percent-encoded, find the NFC key
        Case{"/data/audio/voc%C3%AA_a%C3%A7%C3%BAcar.mp3", 200, "audio/mpeg", "ID3"},
        // an invalid byte becomes U+FFFD and names no asset
        Case{"/data/audio/voc%EA_a%E7%FAcar.mp3", 404, "", ""},
        // signatures before extensions
        Case{"/data/audio/frame.mp3", 200, "audio/mpeg", "\xff\xfb"},
        Case{"/sounds/ok.wav", 200, "audio/x-wav", "RIFF"},
        Case{"/fonts/inter.woff2", 200, "application/font-woff", "wOF2"},
        Case{"/fonts/old.woff", 200, "application/font-woff", "wOFF"},
        Case{"/fonts/plain.ttf", 200, "application/font-sfnt", ""},
        // extensions
        Case{"/js/app.js", 200, "text/javascript", "'use strict';"},
        Case{"/data/flashcards/a1.json", 200, "application/json", "{"},
        Case{"/readme.txt", 200, "text/plain", "hello"},
        Case{"/data/blob.bin", 200, "application/octet-stream", "\x01"},
        Case{"/notes", 200, "application/octet-stream", "plain"},
        Case{"/empty.txt", 200, "text/plain", ""},
        // .svg by extension even though it opens like markup
        Case{"/favicon.svg", 200, "image/svg+xml", "<!-- icon -->"},
        // unknown extensions without a signature: the table's default
        Case{"/scss/_theme.scss", 200, "text/html", "// theme"},
        Case{"/page.htm", 200, "text/html", "x"},
        // hidden files are part of the set
        Case{"/.DS_Store", 200, "text/html", ""}));

TEST(RequestPath, DecodesOnceAndReplacesInvalidUtf8) {
  using falavia::assets::request_path;
  EXPECT_EQ(request_path("/a%20b"), "a b");
  EXPECT_EQ(request_path("/a%2520b"), "a%20b");        // decoded once only
  EXPECT_EQ(request_path("/%C3"), "\xEF\xBF\xBD");      // truncated sequence
  EXPECT_EQ(request_path("/%ZZ%4"), "%ZZ%4");          // malformed escapes stay
  EXPECT_EQ(request_path("/x%3Fy?q"), "x?y");           // an encoded "?" is part of the name
  EXPECT_EQ(request_path("//"), "");                    // "/" left after the cut
}

TEST(ContentType, SniffsKnownSignaturesOnly) {
  using falavia::assets::content_type;
  struct Sniff {
    std::string key, bytes, type;
  };
  const Sniff cases[] = {
      {"/a.json", "<!DOCTYPE html><p>", "text/html"},   // markup wins over the extension
      {"/a.json", "  \n<html>", "text/html"},
      {"/a.json", "<htmlx", "application/json"},       // no delimiter, not markup
      {"/a.mp3", std::string("\xff\xf1", 2), "text/html"},  // AAC frame, not MP3
      {"/a.txt", std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"/a", "", "application/octet-stream"},
      {"/dir.v2/file", "x", "application/octet-stream"},  // a dot in a folder is no extension
      {"/a.CSS", "x", "text/html"},                       // extensions are case-sensitive
      {"/a.mjs", "x", "text/javascript"},
      {"/a.jsonld", "{}", "application/ld+json"},
      {"/a.ico", std::string("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.key, c.bytes), c.type) << c.key;
}

}  // namespace
