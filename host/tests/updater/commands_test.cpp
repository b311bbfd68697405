// The bridge commands over JSON arguments, as the dispatcher hands them on.
#include <gtest/gtest.h>

#include <future>

#include "support.h"
#include "updater/minisign.h"
#include "updater/service.h"

namespace falavia::updater {
namespace {

using commands::Answer;
using nlohmann::json;
using testing::Entry;
using testing::Server;
using testing::TempDir;

// Each test gets a fresh key pair, an installed bundle marked as the app's own with an old
// executable, and the updater commands registered against a configuration and install environment
// that point at both.
class Commands_ : public ::testing::Test {
 protected:
  void SetUp() override {
    key = testing::make_key_pair(dir.path, "release");
    testing::write_file(dir.path / "root" / "falavia" / "bin" / "falavia", "old");
    testing::write_file(dir.path / "root" / "falavia" / kBundleMarker, "");
    Config config;
    config.endpoints = {Server::get().origin() + "/k/check?current_version={{current_version}}"};
    config.pubkey = key.pubkey_base64();
    config.current_version = "1.0.5";
    config.ca_file = Server::get().ca_file();
    InstallEnv env;
    env.exe_path = dir.path / "root" / "falavia" / "bin" / "falavia";
    // The commands share one const Commands object that holds the configuration and the
    // environment.
    register_commands(registry, std::make_shared<const Commands>(config, env));
  }

  // One call from the page, with its progress channel's messages kept in `events`.
  Answer call(const std::string& name, json args) {
    // Waiting on the promise makes call return only once the reply has been given, on whatever
    // thread gives it.
    std::promise<Answer> answer;
    commands::Reply reply([&](Answer a) { answer.set_value(std::move(a)); });
    registry.dispatch({name, std::move(args), "main", 1,
                       [this](std::uint64_t id) {
                         // The channel factory builds a channel for the id the page names in an
                         // onEvent argument. Its messages are appended under the lock so that
                         // appends stay ordered even if another thread writes them.
                         return commands::Channel(id, [this](const json& m) {
                           std::lock_guard lock(mutex);
                           events.push_back(m);
                         });
                       }},
                      reply);
    return answer.get_future().get();
  }

  // Publishes a signed 1.0.6 package and its manifest.
  void publish() {
    auto file = dir.path / "pkg.tar.gz";
    // The package holds only a new executable, so installing it turns the bundle's file from old
    // to new.
    testing::write_file(file, testing::make_archive({{Entry::File, "falavia/bin/falavia", "new", 0755}}));
    Server::get().route_file("/k/pkg.tar.gz", file);
    json manifest = {{"version", "1.0.6"},
                     {"url", Server::get().origin() + "/k/pkg.tar.gz"},
                     {"signature", encode_base64(testing::sign(key, file, false))}};
    // The check endpoint serves the dynamic form, with url and signature at the top level.
    Server::get().route("/k/check", 200, manifest.dump());
  }

  TempDir dir;
  testing::KeyPair key;
  commands::Registry registry;
  std::mutex mutex;
  std::vector<json> events;
};

TEST_F(Commands_, CheckThenDownloadAndInstall) {
  publish();
  // headers travels as an array of name-value pairs.
  auto record = call(kCheckCommand, json{{"headers", json::array({json::array({"X-Falavia", "1"})})}});
  ASSERT_TRUE(record.ok()) << record.error();
  ASSERT_TRUE(record->is_object());
  EXPECT_EQ((*record)["version"], "1.0.6");

  // rid is the handle the check returned. onEvent names progress channel 3, whose last message
  // must be Finished.
  auto done = call(kDownloadAndInstallCommand, json{{"rid", (*record)["rid"]}, {"onEvent", {{"__channel", 3}}}});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->is_null());
  EXPECT_EQ(testing::read_file(dir.path / "root" / "falavia" / "bin" / "falavia"), "new");
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  // The caller's headers of the check go with the download too.
  EXPECT_EQ(Server::get().requests("/k/pkg.tar.gz").back()["headers"]["X-Falavia"], "1");
}

TEST_F(Commands_, DownloadThenInstallByHandles) {
  publish();
  auto record = call(kCheckCommand, nullptr);
  ASSERT_TRUE(record.ok()) << record.error();
  auto bytes = call(kDownloadCommand, json{{"rid", (*record)["rid"]}, {"onEvent", {{"__channel", 1}}}});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(testing::read_file(dir.path / "root" / "falavia" / "bin" / "falavia"), "old");
  // install takes two handles: the update's and the downloaded bytes'.
  auto done = call(kInstallCommand, json{{"updateRid", (*record)["rid"]}, {"bytesRid", *bytes}});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(testing::read_file(dir.path / "root" / "falavia" / "bin" / "falavia"), "new");
}

TEST_F(Commands_, WrongArgumentsAreRejectedBeforeAnyRequest) {
  publish();
  auto record = call(kCheckCommand, json::object());
  ASSERT_TRUE(record.ok()) << record.error();
  const json rid = (*record)["rid"];
  // Counting downloads before the cases lets the end of the test show that no case started a
  // download.
  const std::size_t downloads = Server::get().requests("/k/pkg.tar.gz").size();

  // Each case breaks one argument: rid missing, of the wrong type or unknown; onEvent missing; a
  // negative timeout; a header value containing CR LF; bytesRid missing or naming an update;
  // headers as a plain string; allowDowngrades as a string.
  struct Case {
    const char* command;
    json args;
    const char* key;
  } cases[] = {
      {kDownloadAndInstallCommand, {{"onEvent", {{"__channel", 1}}}}, "rid"},
      {kDownloadAndInstallCommand, {{"rid", "1"}, {"onEvent", {{"__channel", 1}}}}, "rid"},
      {kDownloadAndInstallCommand, {{"rid", 4242}, {"onEvent", {{"__channel", 1}}}}, "rid"},
      {kDownloadAndInstallCommand, {{"rid", rid}}, "onEvent"},
      {kDownloadCommand, {{"rid", rid}, {"onEvent", {{"__channel", 1}}}, {"timeout", -5}}, "timeout"},
      {kDownloadCommand, {{"rid", rid}, {"onEvent", {{"__channel", 1}}}, {"headers", {{"X-Bad", "a\r\nInjected: 1"}}}},
       "headers"},
      {kInstallCommand, {{"updateRid", rid}}, "bytesRid"},
      {kInstallCommand, {{"updateRid", rid}, {"bytesRid", rid}}, "bytesRid"},
      {kCheckCommand, {{"headers", "Accept: */*"}}, "headers"},
      {kCheckCommand, {{"allowDowngrades", "yes"}}, "allowDowngrades"},
  };
  // With rid missing and onEvent malformed, the error names rid, so rid is checked first.
  EXPECT_EQ(call(kDownloadAndInstallCommand, {{"onEvent", 1}}).error(),
            "invalid args `rid` for command `plugin:updater|download_and_install`: command "
            "plugin:updater|download_and_install missing required key rid");
  for (const auto& c : cases) {
    std::string command = c.command;
    const Answer r = call(command, c.args);
    ASSERT_FALSE(r.ok()) << command << " " << c.args;
    EXPECT_EQ(r.error().rfind("invalid args `" + std::string(c.key) + "` for command `" + command + "`", 0), 0u)
        << r.error();
  }
  EXPECT_EQ(Server::get().requests("/k/pkg.tar.gz").size(), downloads);
  // An unregistered command gets its own not-found error.
  EXPECT_EQ(call("plugin:updater|restart", json::object()).error(), "command plugin:updater|restart not found");
  EXPECT_TRUE(events.empty());
  // Rejected calls send no events and leave the installed app as it was.
  EXPECT_EQ(testing::read_file(dir.path / "root" / "falavia" / "bin" / "falavia"), "old");
}

}  // namespace
}  // namespace falavia::updater
