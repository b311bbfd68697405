// Download with progress events and signature check, from the local endpoint.
#include <gtest/gtest.h>

#include "support.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace falavia::updater {
namespace {

using nlohmann::json;
using testing::Server;
using testing::TempDir;

// The temporary folder and both key pairs are made once for the whole suite and freed after it.
// other_ signs packages that the configured key must refuse.
class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    key_ = new testing::KeyPair(testing::make_key_pair(dir_->path, "release"));
    other_ = new testing::KeyPair(testing::make_key_pair(dir_->path, "other"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete dir_;
  }

  Config config() const {
    Config c;
    c.endpoints = {Server::get().origin() + "/d/check?current_version={{current_version}}"};
    // Only key_'s public key is configured.
    c.pubkey = key_->pubkey_base64();
    c.current_version = "1.0.5";
    c.ca_file = Server::get().ca_file();
    return c;
  }

  // A package of `size` bytes served at `path`, signed with `key`.
  Update publish(const std::string& path, std::size_t size, const testing::KeyPair& key) {
    // Each byte is i*31+7 truncated to a char, so the content is not uniform and is the same for a
    // given size.
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 31 + 7);
    // count_ gives every published package its own file name, so tests that publish several never
    // overwrite one another.
    auto file = dir_->path / ("pkg" + std::to_string(++count_) + ".tar.gz");
    testing::write_file(file, body);
    Update u;
    u.version = "1.0.6";
    u.download_url = Server::get().origin() + path;
    u.signature = encode_base64(testing::sign(key, file, false));
    Server::get().route_file(path, file);
    return u;
  }

  std::vector<json> events;
  // The sink keeps every event in order for the assertions.
  EventSink sink = [this](const json& e) { events.push_back(e); };
  static inline TempDir* dir_ = nullptr;
  static inline testing::KeyPair* key_ = nullptr;
  static inline testing::KeyPair* other_ = nullptr;
  static inline int count_ = 0;
};

// 200 KiB arrives as Started with the content length, one or more Progress events whose chunk
// lengths add up to the size, and Finished.
TEST_F(Download, ReportsProgressAndReturnsTheVerifiedBytes) {
  const std::size_t size = 200 * 1024;
  Update u = publish("/d/pkg", size, *key_);
  auto r = download(config(), u, {}, sink);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), size);

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, size);

  auto headers = Server::get().requests("/d/pkg").back()["headers"];
  EXPECT_EQ(headers["Accept"], "application/octet-stream");
  EXPECT_EQ(headers["User-Agent"].get<std::string>().rfind("falavia-updater/", 0), 0u);
}

TEST_F(Download, StartedWithoutContentLength) {
  Update u = publish("/d/unsized", 10, *key_);
  // The path is routed again to the file just published, now served without a Content-Length, so
  // Started reports a null contentLength.
  Server::get().route_file("/d/unsized", dir_->path / ("pkg" + std::to_string(count_) + ".tar.gz"),
                           /*omit_length=*/true);
  auto r = download(config(), u, {}, sink);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
}

TEST_F(Download, FailingStatusSendsNoEvents) {
  Update u = publish("/d/gone", 10, *key_);
  u.download_url = Server::get().origin() + "/d/not-there";
  auto r = download(config(), u, {}, sink);
  ASSERT_FALSE(r.ok());
  // A 404 is an error before any body is read, so not even Started is sent.
  EXPECT_EQ(r.error(), "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(events.empty());
}

// A signature made with another key is refused only after the whole body has arrived, as the
// Finished event shows.
TEST_F(Download, OtherKeyIsRefusedAfterTheWholeBody) {
  Update u = publish("/d/other-key", 5000, *other_);
  auto r = download(config(), u, {}, sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The signature was created with a different key than the one provided");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["event"], "Started");
  EXPECT_EQ(events.back()["event"], "Finished");
}

// A package made and signed the way a release is, found by a check, downloaded,
// verified and installed over a temporary bundle.
TEST_F(Download, CheckDownloadInstall) {
  TempDir root;
  auto bundle = root.path / "falavia";
  testing::write_file(bundle / "bin" / "falavia", "old");
  testing::write_file(bundle / kBundleMarker, "");
  std::string package = testing::make_archive({{testing::Entry::Dir, "falavia/", "", 0755},
                                               {testing::Entry::File, "falavia/bin/falavia", "new", 0755}});
  auto file = dir_->path / "falavia-1.0.6-x86_64-unknown-linux-gnu.tar.gz";
  testing::write_file(file, package);
  Server::get().route_file("/d/release.tar.gz", file);
  // The manifest lists the file under the linux-x86_64 platform, signed with a comment naming
  // version 1.0.6.
  json manifest = {{"version", "1.0.6"},
                   {"notes", "n"},
                   {"pub_date", "2026-12-01T00:00:00Z"},
                   {"platforms",
                    {{"linux-x86_64",
                      {{"url", Server::get().origin() + "/d/release.tar.gz"},
                       {"signature", encode_base64(testing::sign(*key_, file, false, testing::release_comment("1.0.6")))}}}}}};
  Server::get().route("/d/check", 200, manifest.dump());

  Resources resources;
  auto found = check(config(), {});
  ASSERT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "no update" : found.error());
  // The update goes through a handle as the commands keep it, and the download reads it back from
  // there.
  auto rid = resources.add_update(std::move(**found));
  auto bytes = download(config(), *resources.update(rid), {}, sink);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  InstallEnv env;
  env.exe_path = bundle / "bin" / "falavia";
  // The verified bytes are installed over the bundle laid out above, whose marker makes it the
  // app's own.
  auto installed = install_package(*bytes, env);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(testing::read_file(bundle / "bin" / "falavia"), "new");
}

}  // namespace
}  // namespace falavia::updater
