// The update check against a local HTTPS endpoint.
#include <gtest/gtest.h>

#include "support.h"
#include "updater/updater.h"

namespace falavia::updater {
namespace {

using nlohmann::json;
using testing::Server;

// Each {{name}} is filled in before the request is sent. With the configuration below, the
// endpoint sees current_version=1.0.5&target=linux&arch=x86_64, as the dynamic-manifest test
// asserts.
const std::string kQuery = "?current_version={{current_version}}&target={{target}}&arch={{arch}}";

// A configuration pointing at `path` on the test server.
Config config_for(const std::string& path) {
  Config c;
  c.endpoints = {Server::get().origin() + path + kQuery};
  c.pubkey = "unused";
  // Manifests are compared against this version. 1.0.6 and 1.0.7 count as newer, while 1.0.5,
  // v1.0.5, 1.0.4 and 1.0.5-beta do not.
  c.current_version = "1.0.5";
  // The test server's CA file lets the TLS handshake succeed. The untrusted-certificate case
  // clears it to show that the handshake then fails.
  c.ca_file = Server::get().ca_file();
  return c;
}

// Builds a manifest in the dynamic form, with url and signature at the top level rather than under
// platforms. The version is a parameter so that tests can vary it.
json dynamic_manifest(const std::string& version) {
  return json{{"version", version},
              {"notes", "Neue Verben"},
              {"pub_date", "2026-11-02T10:15:00.500+00:00"},
              {"url", "https://127.0.0.1/falavia.tar.gz"},
              {"signature", "c2lnbmF0dXJl"}};
}

// Routes the path and checks in one step, so a loop can serve a new body at the same path before
// each check.
Result<std::optional<Update>> check_with(const std::string& path, int status, const std::string& body,
                                         const CheckOptions& options = {}) {
  Server::get().route(path, status, body);
  return check(config_for(path), options);
}

// A 204 with an empty body is a successful check that finds no update, not an error.
TEST(Check, NoContentMeansNoUpdate) {
  auto r = check_with("/c/no-content", 204, "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->has_value());
}

TEST(Check, FailuresWithoutAManifest) {
  // Each case's error_start is only the beginning of the expected error, because some messages go
  // on with details such as the value that was refused.
  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* error_start;
  } cases[] = {
      {"/c/missing", 404, "not here", "Could not fetch a valid release JSON from the remote"},
      {"/c/server-error", 500, "{}", "Could not fetch a valid release JSON from the remote"},
      {"/c/not-json", 200, "<html>", "error decoding response body"},
      {"/c/no-signature", 200, R"({"version":"1.0.6","url":"https://x/p.tar.gz"})",
       "the `signature` field was not set on the updater response"},
      {"/c/no-url", 200, R"({"version":"1.0.6","signature":"c2ln"})",
       "the `url` field was not set on the updater response"},
      {"/c/bad-date", 200, R"({"version":"1.0.6","pub_date":"yesterday","url":"u","signature":"s"})",
       "invalid value for `pub_date`: "},
  };
  for (const auto& c : cases) {
    auto r = check_with(c.path, c.status, c.body);
    ASSERT_FALSE(r.ok()) << c.path;
    // rfind from position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.path << ": " << r.error();
  }
  // Unlike the prefix checks above, a 404 with an empty body must yield exactly kNoValidRelease.
  EXPECT_EQ(check_with("/c/missing", 404, "").error(), kNoValidRelease);
}

TEST(Check, DynamicManifestWithNewerVersionGivesTheRecord) {
  json manifest = dynamic_manifest("v1.0.6");
  CheckOptions options;
  options.headers = {{"X-Falavia-Test", "yes"}};
  auto r = check_with("/c/dynamic", 200, manifest.dump(), options);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  const Update& u = **r;
  EXPECT_EQ(u.download_url, "https://127.0.0.1/falavia.tar.gz");
  EXPECT_EQ(u.signature, "c2lnbmF0dXJl");
  // The argument becomes rid. The record drops the v of v1.0.6, takes currentVersion from the
  // configuration, and rewrites pub_date so that the fraction .500 becomes .5 and +00:00 becomes
  // Z. It keeps the whole manifest as rawJson.
  json record = u.record(7);
  EXPECT_EQ(record, (json{{"rid", 7},
                          {"currentVersion", "1.0.5"},
                          {"version", "1.0.6"},
                          {"date", "2026-11-02T10:15:00.5Z"},
                          {"body", "Neue Verben"},
                          {"rawJson", manifest}}));

  // What the endpoint saw: the filled query, the default Accept, the
  // component's User-Agent and the caller's header.
  auto seen = Server::get().requests("/c/dynamic").back();
  EXPECT_EQ(seen["path"], "/c/dynamic?current_version=1.0.5&target=linux&arch=x86_64");
  EXPECT_EQ(seen["headers"]["Accept"], "application/json");
  EXPECT_EQ(seen["headers"]["User-Agent"].get<std::string>().rfind("falavia-updater/", 0), 0u);
  EXPECT_EQ(seen["headers"]["X-Falavia-Test"], "yes");
}

// Header names are matched without regard to case. The caller's lowercase accept is sent, and no
// default Accept goes with it.
TEST(Check, CallersAcceptHeaderReplacesTheDefault) {
  CheckOptions options;
  options.headers = {{"accept", "application/vnd.falavia+json"}};
  ASSERT_TRUE(check_with("/c/accept", 204, "", options).ok());
  auto headers = Server::get().requests("/c/accept").back()["headers"];
  EXPECT_EQ(headers["accept"], "application/vnd.falavia+json");
  EXPECT_FALSE(headers.contains("Accept"));
}

TEST(Check, SameOrOlderVersionIsNoUpdateUnlessDowngradesAllowed) {
  // v1.0.5 equals 1.0.5 once the prefix is ignored, and the pre-release 1.0.5-beta ranks below
  // 1.0.5, so none of these counts as newer.
  for (const char* version : {"1.0.5", "v1.0.5", "1.0.4", "1.0.5-beta"}) {
    auto r = check_with("/c/same", 200, dynamic_manifest(version).dump());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value()) << version;
  }
  CheckOptions downgrade;
  downgrade.allow_downgrades = true;
  auto older = check_with("/c/older", 200, dynamic_manifest("1.0.4").dump(), downgrade);
  ASSERT_TRUE(older.ok() && older->has_value());
  EXPECT_EQ((*older)->version, "1.0.4");
  auto same = check_with("/c/same", 200, dynamic_manifest("1.0.5").dump(), downgrade);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->has_value());
}

// Without a target, the lookup tries linux-x86_64-app before linux-x86_64. A given target is
// looked up alone, with no fallback, and its absence is an error.
TEST(Check, StaticManifestPlatformLookup) {
  auto entry = [](const std::string& url) { return json{{"url", url}, {"signature", "c2ln"}}; };
  struct Case {
    json platforms;
    std::optional<std::string> target;
    std::string expect_url_or_error;
  } cases[] = {
      {{{"linux-x86_64", entry("plain")}}, std::nullopt, "plain"},
      {{{"linux-x86_64", entry("plain")}, {"linux-x86_64-app", entry("app")}}, std::nullopt, "app"},
      // An entry without a signature does not count.
      {{{"linux-x86_64-app", json{{"url", "app"}}}, {"linux-x86_64", entry("plain")}}, std::nullopt, "plain"},
      {{{"linux-aarch64", entry("arm")}, {"linux-x86_64", entry("plain")}}, "linux-aarch64", "arm"},
      {{{"linux-x86_64", entry("plain")}},
       "linux-aarch64",
       "the platform `linux-aarch64` was not found in the response `platforms` object"},
      {{{"linux-aarch64", entry("arm")}},
       std::nullopt,
       " None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the "
       "response `platforms` object"},
  };
  for (const auto& c : cases) {
    json manifest = {{"version", "1.0.6"}, {"platforms", c.platforms}};
    CheckOptions options;
    options.target = c.target;
    auto r = check_with("/c/static", 200, manifest.dump(), options);
    // A case's expected string is a download URL when the check succeeds and the whole error text
    // when it fails.
    if (r.ok()) {
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->download_url, c.expect_url_or_error) << c.platforms;
    } else {
      EXPECT_EQ(r.error(), c.expect_url_or_error) << c.platforms;
    }
  }
}

// The platform lookup happens before the version comparison, so an older manifest without a
// matching platform is still an error rather than no update.
TEST(Check, MissingPlatformFailsEvenWhenTheVersionIsNotNewer) {
  json manifest = {{"version", "1.0.1"},
                   {"platforms", {{"darwin-aarch64", {{"url", "u"}, {"signature", "s"}}}}}};
  auto r = check_with("/c/other-arch", 200, manifest.dump());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(" None of the fallback platforms", 0), 0u) << r.error();
}

TEST(Check, TransportFailuresNameTheAddress) {
  // A closed port, and a server whose certificate is not trusted without the test CA.
  Config closed = config_for("/c/closed");
  // Port 1 on the loopback address is expected to refuse the connection. The error quotes the URL
  // with its placeholders filled in.
  closed.endpoints = {"https://127.0.0.1:1/api/updates/check" + kQuery};
  auto r = check(closed, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("error sending request for url (https://127.0.0.1:1/api/updates/check?current_"
                            "version=1.0.5&target=linux&arch=x86_64)",
                            0),
            0u)
      << r.error();

  Server::get().route("/c/untrusted", 204, "");
  Config untrusted = config_for("/c/untrusted");
  // Without the test CA, the server's certificate is not trusted, and the error names the server's
  // origin.
  untrusted.ca_file.clear();
  auto t = check(untrusted, {});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().rfind("error sending request for url (" + Server::get().origin(), 0), 0u) << t.error();
}

TEST(Check, CallersTimeoutAndProxyApply) {
  // The response is held back 1.5 seconds, ten times the 150 ms timeout set below, so the request
  // fails first.
  Server::get().route("/c/slow", 204, "", nullptr, false, /*delay_seconds=*/1.5);
  CheckOptions options;
  options.timeout_ms = 150;
  auto slow = check(config_for("/c/slow"), options);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().rfind("error sending request", 0), 0u) << slow.error();

  Server::get().route("/c/via-proxy", 204, "");
  CheckOptions proxied;
  // The proxy points at port 1. The failed request, together with the server's empty request log,
  // shows that the request went to the proxy and not straight to the server.
  proxied.proxy = "http://127.0.0.1:1";
  auto r = check(config_for("/c/via-proxy"), proxied);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("error sending request", 0), 0u) << r.error();
  EXPECT_TRUE(Server::get().requests("/c/via-proxy").empty());
}

TEST(Check, EndpointsAreTriedInOrder) {
  Server::get().route("/c/first-missing", 404, "");
  Server::get().route("/c/second-ok", 200, dynamic_manifest("1.0.7").dump());
  Config c = config_for("/c/first-missing");
  // Endpoints are tried in order: the 404 first, then an unreachable one, then one that answers
  // with 1.0.7, whose result is returned.
  c.endpoints.push_back("https://127.0.0.1:1/down" + kQuery);
  c.endpoints.push_back(Server::get().origin() + "/c/second-ok" + kQuery);
  auto r = check(c, {});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "1.0.7");

  // An unreachable endpoint's error is what remains when nothing else answered.
  Config unreachable_last = config_for("/c/first-missing");
  unreachable_last.endpoints.push_back("https://127.0.0.1:1/down" + kQuery);
  // With the 404 first and the unreachable endpoint last, the error is the last endpoint's
  // transport error, not kNoValidRelease.
  auto e = check(unreachable_last, {});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().rfind("error sending request", 0), 0u) << e.error();
}

// Percent-encoded placeholders such as %7B%7Btarget%7D%7D are filled as well as plain ones, and
// each value is percent-encoded: the + in the version becomes %2B and its newline %0A. bundle_type
// is filled with app.
TEST(Template, FillsEncodedPlaceholdersThenPlainOnes) {
  Config c;
  c.current_version = "1.0.5+build.7\n";
  std::string filled = fill_template(
      "https://h/%7B%7Btarget%7D%7D/{{arch}}?v={{current_version}}&b={{bundle_type}}&v2=%7B%7Bcurrent_version%7D%7D",
      c);
  EXPECT_EQ(filled, "https://h/linux/x86_64?v=1.0.5%2Bbuild.7%0A&b=app&v2=1.0.5%2Bbuild.7%0A");
}

TEST(Validate, OnlyHttpsEndpointsStart) {
  Config c;
  for (const char* ok : {"https://falavia.example/api/updates/check?current_version={{current_version}}",
                         "HTTPS://falavia.example/x"}) {
    c.endpoints = {ok};
    EXPECT_TRUE(validate(c).ok()) << ok;
  }
  for (const char* bad : {"http://falavia.example/api/updates/check?current_version={{current_version}}",
                          "ftp://falavia.example/x", "falavia.example/x", ""}) {
    c.endpoints = {"https://falavia.example/ok", bad};
    auto r = validate(c);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  }
  EXPECT_TRUE(validate(default_config()).ok());
}

// Accepted inputs come back with upper-case T and Z, a +00:00 offset written as Z, and trailing
// zeros cut from the fraction (.120 becomes .12). An invalid leap day, a missing offset, a date
// alone and month 13 are all refused.
TEST(Dates, PubDateIsRewrittenInRfc3339Form) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"2026-11-02T10:15:00Z", "2026-11-02T10:15:00Z"},
      {"2026-11-02t10:15:00z", "2026-11-02T10:15:00Z"},
      {"2026-11-02T10:15:00+00:00", "2026-11-02T10:15:00Z"},
      {"2026-11-02T10:15:00.120-03:30", "2026-11-02T10:15:00.12-03:30"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2026-02-29T00:00:00Z", nullptr},
      {"2026-11-02T10:15:00", nullptr},
      {"2026-11-02", nullptr},
      {"2026-13-02T10:15:00Z", nullptr},
  };
  for (const auto& c : cases) {
    auto r = normalise_rfc3339(c.in);
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(*r, c.out);
    } else {
      EXPECT_FALSE(r.has_value()) << c.in;
    }
  }
}

// Handles of updates and packages differ from one another, and a handle only finds an object of
// its own kind. A package handle gives no update, an unknown number gives null, and clear drops
// both kinds.
TEST(Resources, HandlesAreDistinctAndClearedWithThePage) {
  Resources res;
  auto a = res.add_update(Update{});
  auto b = res.add_update(Update{});
  auto p = res.add_package("bytes");
  EXPECT_NE(a, b);
  EXPECT_NE(b, p);
  EXPECT_NE(res.update(a), nullptr);
  EXPECT_EQ(res.update(p), nullptr);  // a package handle is not an update
  EXPECT_EQ(*res.package(p), "bytes");
  EXPECT_EQ(res.update(999), nullptr);
  res.clear();
  EXPECT_EQ(res.update(a), nullptr);
  EXPECT_EQ(res.package(p), nullptr);
}

}  // namespace
}  // namespace falavia::updater
