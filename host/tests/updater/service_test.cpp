// The update commands as the page reaches them: through the dispatcher.
#include <gtest/gtest.h>

#include <future>

#include "support.h"
#include "updater/minisign.h"
#include "commands/host_commands.h"
#include "updater/service.h"

namespace falavia::updater {
namespace {

using commands::Invocation;
using commands::Json;
using commands::Answer;
using commands::Registry;
using testing::Server;
using testing::TempDir;

class Service : public ::testing::Test {
 protected:
  // Turns the dispatcher's callback into a blocking call: the reply fills a promise and get()
  // waits for it. Channels made for the invocation log each message with its id under the mutex,
  // which the test takes again before reading messages.
  Answer call(const std::string& name, Json args, std::uint64_t page = 1) {
    std::promise<Answer> answer;
    commands::Reply reply([&](Answer a) { answer.set_value(std::move(a)); });
    Invocation inv{name, std::move(args), "main", page, [this](std::uint64_t id) {
                     return commands::Channel(id, [this, id](const Json& m) {
                       std::lock_guard lock(mutex);
                       messages.push_back({{"channel", id}, {"message", m}});
                     });
                   }};
    registry.dispatch(std::move(inv), reply);
    return answer.get_future().get();
  }

  Registry registry;
  std::mutex mutex;
  std::vector<Json> messages;
};

TEST_F(Service, RegistersTheFourCommandsWithTheBuildSettings) {
  app::AppDescription d;
  d.version = "1.0.5";
  ASSERT_TRUE(register_service(registry, d).ok());
  // register_service alone must register all four names, taking the current version from d.
  for (const char* name : {kCheckCommand, kDownloadCommand, kInstallCommand, kDownloadAndInstallCommand}) {
    EXPECT_TRUE(registry.has(name)) << name;
  }
  // Refused by the shell before anything runs.
  Answer o = call(kDownloadAndInstallCommand, {{"onEvent", {{"__channel", 1}}}});
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(o.error(), "invalid args `rid` for command `plugin:updater|download_and_install`: command "
                     "plugin:updater|download_and_install missing required key rid");
}

TEST_F(Service, CheckThenDownloadAndInstallOverTheBridge) {
  TempDir dir;
  auto key = testing::make_key_pair(dir.path, "release");
  testing::write_file(dir.path / "root" / "falavia" / "bin" / "falavia", "old");
  testing::write_file(dir.path / "root" / "falavia" / kBundleMarker, "");
  auto file = dir.path / "pkg.tar.gz";
  // A single executable file entry with mode 0755 replaces the old binary; the manifest below
  // signs this very file with the prehashed algorithm.
  testing::write_file(file, testing::make_archive({{testing::Entry::File, "falavia/bin/falavia", "new", 0755}}));
  Server::get().route_file("/s/pkg.tar.gz", file);
  Server::get().route("/s/check", 200,
                      Json{{"version", "1.0.6"},
                           {"url", Server::get().origin() + "/s/pkg.tar.gz"},
                           {"signature", encode_base64(testing::sign(key, file, false))}}
                          .dump());

  Config config;
  config.endpoints = {Server::get().origin() + "/s/check?current_version={{current_version}}"};
  config.pubkey = key.pubkey_base64();
  config.current_version = "1.0.5";
  config.ca_file = Server::get().ca_file();
  InstallEnv env;
  env.exe_path = dir.path / "root" / "falavia" / "bin" / "falavia";
  // Commands holds the config and install env; the registry shares it across calls as a const
  // pointer.
  register_commands(registry, std::make_shared<const Commands>(config, env));

  // check takes no arguments and answers with the update's version and a rid that later calls name
  // it by.
  Answer record = call(kCheckCommand, nullptr);
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ((*record)["version"], "1.0.6");

  // Another page does not see this page's update.
  Answer elsewhere = call(kDownloadAndInstallCommand, {{"rid", (*record)["rid"]}, {"onEvent", {{"__channel", 9}}}}, 2);
  // Page 2 passes page 1's rid, so only the page id differs from the successful call below.
  EXPECT_FALSE(elsewhere.ok());

  // Progress events go to channel 4, taken from onEvent; the answer itself is null on success.
  Answer done = call(kDownloadAndInstallCommand, {{"rid", (*record)["rid"]}, {"onEvent", {{"__channel", 4}}}});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->is_null());
  EXPECT_EQ(testing::read_file(dir.path / "root" / "falavia" / "bin" / "falavia"), "new");
  {
    std::lock_guard lock(mutex);
    // At least three messages: Started first, tagged with channel 4, and Finished last; what lies
    // between is not fixed here.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front()["channel"], 4);
    EXPECT_EQ(messages.front()["message"]["event"], "Started");
    EXPECT_EQ(messages.back()["message"], (Json{{"event", "Finished"}}));
  }

  // When the page goes away, its updates go with it.
  registry.page_gone(1);
  // page_gone dropped page 1's kept updates, so the same rid now finds nothing.
  Answer gone = call(kDownloadAndInstallCommand, {{"rid", (*record)["rid"]}, {"onEvent", {{"__channel", 5}}}});
  EXPECT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find("no update is kept"), std::string::npos) << gone.error();
}

// The page's direct update request (http_get) that begins over https is not
// led down to plain http by a redirect: no manifest arrives that way either.
TEST(DirectRequest, IsNotLedDownToPlainHttp) {
  const std::string manifest = R"({"version":"1.0.6","url":"http://attacker.example/falavia.tar.gz"})";
  Server& server = Server::get();
  server.route("/s/direct-real", 200, manifest);
  // Two redirects to the same path: one to the plain-http origin, one staying on https.
  server.route("/s/direct-down", 302, "", Json{{"Location", server.plain_origin() + "/s/direct-real"}});
  server.route("/s/direct-up", 302, "", Json{{"Location", server.origin() + "/s/direct-real"}});

  auto down = commands::http_get(server.origin() + "/s/direct-down", server.ca_file());
  EXPECT_FALSE(down.ok());
  // rfind at 0 is a prefix test: the error must start with "request: ".
  EXPECT_EQ(down.error().rfind("request: ", 0), 0u) << down.error();
  // The server logged no hit on the target path, so the redirect was refused before it was
  // followed.
  EXPECT_TRUE(server.requests("/s/direct-real").empty());

  // An https-to-https redirect is followed and the manifest comes through unchanged.
  auto up = commands::http_get(server.origin() + "/s/direct-up", server.ca_file());
  ASSERT_TRUE(up.ok()) << up.error();
  EXPECT_EQ(*up, manifest);
}

}  // namespace
}  // namespace falavia::updater
