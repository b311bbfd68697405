// The update service against an attacker who controls the network or the
// update server (but not the release key), end to end: the check and the
// install commands against the local HTTPS server, a temporary installed
// bundle that must come out byte-identical from every refused attack.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>

#include "support.h"
#include "updater/commands.h"
#include "updater/minisign.h"

namespace falavia::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Entry;
using testing::Server;
using testing::TempDir;

// The packaged app is a shell script that prints its version, so run_program can tell which
// release sits in the bundle.
std::string app(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// The package has the same layout write_bundle lays out on disk: the top folder, an executable
// bin/falavia and the marker file.
std::string app_package(const std::string& version) {
  return testing::make_archive({{Entry::Dir, "falavia/", "", 0755},
                                {Entry::File, "falavia/bin/falavia", app(version), 0755},
                                {Entry::File, std::string("falavia/") + kBundleMarker, "marker\n", 0644}});
}

// Runs exe through popen and returns what it printed, collected 64 bytes at a time. If popen
// fails, the result is an empty string.
std::string run_program(const fs::path& exe) {
  std::string out;
  FILE* p = popen(exe.c_str(), "r");
  if (!p) return "";
  char buf[64];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// A TCP port that takes connections (the kernel completes them) and never answers.
struct SilentPort {
  // The zeroed address gives port 0, so the kernel picks a free loopback port, and getsockname
  // reads that port back. The listen backlog lets the kernel complete connections, but nothing
  // ever accepts them or writes to them, so a client waits for data that never comes.
  SilentPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

class Attacks : public ::testing::Test {
 protected:
  // The key pairs are made once for the whole suite. key_ signs the releases, and other_ signs the
  // case that must fail on its key id.
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    key_ = new testing::KeyPair(testing::make_key_pair(keys_->path, "release"));
    other_ = new testing::KeyPair(testing::make_key_pair(keys_->path, "other"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete keys_;
  }

  // Each test gets a fresh bundle at 1.0.5, and env.exe_path points into it. The limits of 1000
  // entries and 16 MiB are the figures that appear in the archive refusal texts.
  void SetUp() override {
    write_bundle();
    env.exe_path = bundle / "bin" / "falavia";
    // Small caps so that the oversized cases stay small; the defaults take the same paths.
    env.limits = {1000, std::uint64_t{16} << 20};
  }

  // share/doc stands for a file of the installed app. A successful install replaces the folder
  // whole, so this file disappears, which the good-release test checks.
  void write_bundle() {
    testing::write_file(bundle / "bin" / "falavia", app("1.0.5"));
    fs::permissions(bundle / "bin" / "falavia", fs::perms(0755));
    testing::write_file(bundle / kBundleMarker, "marker\n");
    testing::write_file(bundle / "share" / "doc", "the installed app's own file");
  }

  // Each case uses its own /a/<name>/ prefix on the shared server, so routes from different cases
  // do not collide. The 1000 ms stall timeout, the 3000 ms check deadline and the 4 MiB package
  // cap are the figures quoted in the refusal texts "1 s", "3 s" and "4194304 bytes".
  Config config_for(const std::string& name) const {
    Config c;
    c.endpoints = {Server::get().origin() + "/a/" + name + "/check?current_version={{current_version}}"};
    c.pubkey = key_->pubkey_base64();
    c.current_version = "1.0.5";
    c.ca_file = Server::get().ca_file();
    c.stall_timeout_ms = 1000;
    c.check_deadline_ms = 3000;
    c.max_package_bytes = std::uint64_t{4} << 20;
    return c;
  }

  // Publishes `bytes` as /a/<name>/pkg.tar.gz with a manifest offering 1.0.6;
  // the signature is made over `signed_bytes` (default: the bytes served).
  struct Published {
    std::string url;
    std::string signature_text;
  };
  // The file is first written with signed_bytes and signed, then overwritten with bytes, so a case
  // can serve bytes other than the ones signed. edit can change the manifest before it is routed.
  // Publishing the same name again replaces both routes.
  Published publish(const std::string& name, const std::string& bytes, const std::string& comment,
                    const testing::KeyPair& key, const std::string* signed_bytes = nullptr,
                    const std::function<void(json&)>& edit = {}) {
    const fs::path file = keys_->path / (name + ".tar.gz");
    testing::write_file(file, signed_bytes ? *signed_bytes : bytes);
    Published p;
    p.signature_text = testing::sign(key, file, false, comment);
    testing::write_file(file, bytes);
    p.url = Server::get().origin() + "/a/" + name + "/pkg.tar.gz";
    Server::get().route_file("/a/" + name + "/pkg.tar.gz", file);
    json manifest = {{"version", "1.0.6"}, {"url", p.url}, {"signature", encode_base64(p.signature_text)}};
    if (edit) edit(manifest);
    Server::get().route("/a/" + name + "/check", 200, manifest.dump());
    return p;
  }

  // Check, then download and install, as the page does; the failure text.
  std::string attempt(const Config& config) {
    Commands service(config, env);
    Resources resources;
    auto record = service.check(resources, {});
    if (!record) return "check: " + record.error();
    if (record->is_null()) return "check: no update";
    events.clear();
    auto done = service.download_and_install(*resources.update((*record)["rid"]), {},
                                             [this](const json& e) { events.push_back(e); });
    if (!done) return "install: " + done.error();
    return "installed";
  }

  // Sums chunkLength over the Progress events, which gives the package bytes reported as received.
  std::uint64_t received() const {
    std::uint64_t n = 0;
    for (const auto& e : events) {
      if (e["event"] == "Progress") n += e["data"]["chunkLength"].get<std::uint64_t>();
    }
    return n;
  }

  // The bundle lives inside root, so a snapshot of root covers the bundle and any files left next
  // to it.
  TempDir root;
  fs::path bundle = root.path / "falavia";
  InstallEnv env;
  std::vector<json> events;
  static inline TempDir* keys_ = nullptr;
  static inline testing::KeyPair* key_ = nullptr;
  static inline testing::KeyPair* other_ = nullptr;
};

TEST_F(Attacks, EachIsRefusedAndTheBundleStaysByteIdentical) {
  const std::string good = app_package("1.0.6");
  const std::string comment = testing::release_comment("1.0.6");
  const std::string plain = Server::get().plain_origin();
  SilentPort silent;

  struct Case {
    std::string name;
    std::function<Config()> arrange;  // publishes, answers the settings to check with
    std::string refusal;              // part of the failure text
    std::function<void()> also = {};  // further checks after the attempt
  };
  // This 5 MiB body is over the 4 MiB max_package_bytes set by config_for.
  std::string bigger(5 << 20, '\0');
  for (std::size_t i = 0; i < bigger.size(); ++i) bigger[i] = static_cast<char>(i * 131 + 7);

  const std::vector<Case> cases = {
      {"old signed release offered as newer",
       [&] { publish("old", app_package("1.0.4"), testing::release_comment("1.0.4"), *key_);
             // A genuinely signed older release is offered under a newer version number. The
             // version in its trusted comment gives the mismatch away.
             return config_for("old"); },
       "signed as version 1.0.4 but offered as version 1.0.6"},
      {"trusted comment for another app",
       [&] { publish("app", good, "otherapp 1.0.6 x86_64-unknown-linux-gnu 2026-12-01T00:00:00Z", *key_);
             return config_for("app"); },
       "does not describe a Falavia release"},
      {"trusted comment for another version",
       [&] { publish("ver", good, testing::release_comment("1.0.7"), *key_); return config_for("ver"); },
       "signed as version 1.0.7 but offered as version 1.0.6"},
      {"trusted comment for another target",
       [&] { publish("target", good, testing::release_comment("1.0.6", "aarch64-apple-darwin"), *key_);
             return config_for("target"); },
       "signed for aarch64-apple-darwin, not for this system"},
      {"edited trusted comment",
       [&] {
         // This builds a valid 1.0.4 signature, then swaps its trusted comment for the 1.0.6 one.
         // The signature bytes are left as they were, so the comment no longer matches what was
         // signed.
         auto p = publish("edited", app_package("1.0.4"), testing::release_comment("1.0.4"), *key_);
         auto text = p.signature_text;
         auto at = text.find(testing::release_comment("1.0.4"));
         text.replace(at, testing::release_comment("1.0.4").size(), comment);
         // The second publish re-routes the package and the manifest, and edit puts the doctored
         // signature into the manifest.
         publish("edited", app_package("1.0.4"), comment, *key_, nullptr,
                 [&](json& m) { m["signature"] = encode_base64(text); });
         return config_for("edited");
       },
       kVerificationFailed},
      {"signed with another key",
       [&] { publish("key", good, comment, *other_); return config_for("key"); }, kKeyIdMismatch},
      {"flipped byte",
       [&] {
         std::string flipped = good;
         // Flips the lowest bit of the middle byte. The signature is made over good through
         // signed_bytes, so only the bytes served differ.
         flipped[flipped.size() / 2] ^= 0x01;
         publish("flip", flipped, comment, *key_, &good);
         return config_for("flip");
       },
       kVerificationFailed},
      {"manifest redirected to http",
       [&] {
         // A manifest that would install, but served over plain http.
         auto p = publish("mredir", good, comment, *key_);
         // A manifest that would install is served at /a/mredir/real, but the check route
         // redirects to that path on the plain-http origin. The also-check proves the redirect was
         // refused before it was followed.
         json m = {{"version", "1.0.6"}, {"url", p.url}, {"signature", encode_base64(p.signature_text)}};
         Server::get().route("/a/mredir/real", 200, m.dump());
         Server::get().route("/a/mredir/check", 302, "", json{{"Location", plain + "/a/mredir/real"}});
         return config_for("mredir");
       },
       "only https addresses are followed",
       [&] { EXPECT_TRUE(Server::get().requests("/a/mredir/real").empty()); }},
      {"package redirected to http",
       [&] {
         publish("predir", good, comment, *key_);
         // The package route redirects to plain http, and that target is a real copy of the file,
         // so only the scheme rule can stop the download.
         Server::get().route("/a/predir/pkg.tar.gz", 302, "", json{{"Location", plain + "/a/predir/real.tar.gz"}});
         Server::get().route_file("/a/predir/real.tar.gz", keys_->path / "predir.tar.gz");
         return config_for("predir");
       },
       "only https addresses are followed",
       [&] { EXPECT_TRUE(Server::get().requests("/a/predir/real.tar.gz").empty()); }},
      {"http download address",
       [&] {
         publish("httpurl", good, comment, *key_, nullptr,
                 [&](json& m) { m["url"] = plain + "/a/httpurl/pkg.tar.gz"; });
         return config_for("httpurl");
       },
       "The download address must use https",
       [&] { EXPECT_TRUE(Server::get().requests("/a/httpurl/pkg.tar.gz").empty()); }},
      {"oversized manifest (Content-Length)",
       [&] {
         // One MiB of notes pushes the manifest over the 1048576-byte limit, which the announced
         // Content-Length already shows.
         publish("bigm", good, comment, *key_, nullptr, [](json& m) { m["notes"] = std::string(1 << 20, 'n'); });
         return config_for("bigm");
       },
       "larger than the limit of 1048576 bytes"},
      {"oversized manifest (counted)",
       [&] {
         auto p = publish("bigm2", good, comment, *key_);
         json m = {{"version", "1.0.6"}, {"url", p.url}, {"signature", encode_base64(p.signature_text)},
                   {"notes", std::string(1 << 20, 'n')}};
         // Without a Content-Length, the size is only found while the body is counted.
         Server::get().route("/a/bigm2/check", 200, m.dump(), nullptr, /*omit_length=*/true);
         return config_for("bigm2");
       },
       "larger than the limit of 1048576 bytes"},
      {"oversized package (Content-Length)",
       [&] { publish("bigp", bigger, comment, *key_); return config_for("bigp"); },
       "larger than the limit of 4194304 bytes",
       [&] { EXPECT_EQ(received(), 0u) << "refused before any of the body is read"; }},
      {"oversized package (counted)",
       [&] {
         publish("bigp2", bigger, comment, *key_);
         // The package is served without a length, so the cap must be enforced while reading.
         // received() must never exceed 4 MiB.
         Server::get().route_file("/a/bigp2/pkg.tar.gz", keys_->path / "bigp2.tar.gz", /*omit_length=*/true);
         return config_for("bigp2");
       },
       "larger than the limit of 4194304 bytes",
       [&] { EXPECT_LE(received(), std::uint64_t{4} << 20) << "never more than the cap held"; }},
      {"silent server (check)",
       [&] {
         Config c = config_for("silent");
         // Points the check at SilentPort, where no byte ever arrives. The 1000 ms stall timeout
         // ends the request.
         c.endpoints = {"https://127.0.0.1:" + std::to_string(silent.port) + "/api/updates/check"};
         return c;
       },
       "no data arrived for 1 s"},
      {"silent server (package, after the first bytes)",
       [&] {
         publish("stall", good, comment, *key_);
         // The server sends the start of the package, then stops. This shows that the stall timer
         // also covers a download that has already begun.
         Server::get().route_json("/a/stall/pkg.tar.gz",
                                  {{"status", 200}, {"body_file", (keys_->path / "stall.tar.gz").string()},
                                   {"stall_after", 10}});
         return config_for("stall");
       },
       "no data arrived for 1 s"},
      {"trickling server (check): a byte now and then, never the whole answer",
       [&] {
         // The trickle keeps bytes coming often enough that the stall timer never fires. Only the
         // 3000 ms check deadline ends the request.
         Server::get().route_json("/a/trickle/check",
                                  {{"status", 200}, {"body", std::string(200, ' ') + "{}"}, {"trickle", 0.2}});
         return config_for("trickle");
       },
       "no complete answer within 3 s"},
      {"archive bomb (size)",
       [&] {
         // A 64 MiB entry, above the 16 MiB unpack limit in env.limits.
         publish("bomb", testing::make_archive({{Entry::File, "falavia/bin/falavia", app("1.0.6"), 0755},
                                                {Entry::File, "falavia/zeros", "", 0644, std::size_t{64} << 20}}),
                 comment, *key_);
         return config_for("bomb");
       },
       "it unpacks to more than 16 MiB"},
      {"archive bomb (a hard link carrying data)",
       [&] {
         // A hard-link entry that claims 20 MiB of data. Its size is expected to count toward the
         // 16 MiB unpack limit like a file's.
         publish("hardlink", testing::make_archive_by_hand({{Entry::File, "falavia/bin/falavia", app("1.0.6"), 0755},
                                                            {Entry::File, "falavia/a", "a", 0644},
                                                            {Entry::Hardlink, "falavia/b", "falavia/a", 0644,
                                                             std::size_t{20} << 20}}),
                 comment, *key_);
         return config_for("hardlink");
       },
       "it unpacks to more than 16 MiB"},
      {"archive bomb (entries)",
       [&] {
         // bin/falavia plus 1000 more entries makes 1001, one over the entry limit.
         std::vector<Entry> many = {{Entry::File, "falavia/bin/falavia", app("1.0.6"), 0755}};
         for (int i = 0; i < 1000; ++i) many.push_back({Entry::File, "falavia/f" + std::to_string(i), "", 0644});
         publish("many", testing::make_archive(many), comment, *key_);
         return config_for("many");
       },
       "it holds more than 1000 entries"},
      {"device entry",
       [&] {
         // A character-device entry must be refused by its type, whatever its size.
         publish("dev", testing::make_archive({{Entry::File, "falavia/bin/falavia", app("1.0.6"), 0755},
                                               {Entry::CharDevice, "falavia/null", "", 0666}}),
                 comment, *key_);
         return config_for("dev");
       },
       "`falavia/null` is a character device"},
      {"FIFO entry",
       [&] {
         publish("fifo", testing::make_archive({{Entry::File, "falavia/bin/falavia", app("1.0.6"), 0755},
                                                {Entry::Fifo, "falavia/pipe", "", 0644}}),
                 comment, *key_);
         return config_for("fifo");
       },
       "`falavia/pipe` is a FIFO"},
      {"no bin/falavia (an empty archive)",
       [&] { publish("empty", testing::make_archive({}), comment, *key_); return config_for("empty"); },
       "The update package holds no runnable app"},
  };

  // The snapshot is taken before arrange. arrange writes only into keys_, which lies outside root,
  // so any difference comes from the attempt itself. The printed outcome shows each refusal text
  // in the test log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = testing::snapshot(root.path);
    const std::string outcome = attempt(c.arrange());
    std::cout << "[attack] " << c.name << " -> " << outcome << "\n";
    EXPECT_NE(outcome, "installed");
    EXPECT_NE(outcome.find(c.refusal), std::string::npos) << outcome;
    EXPECT_EQ(testing::snapshot(root.path), before) << "the bundle and its folder changed";
    if (c.also) c.also();
  }
}

TEST_F(Attacks, AGoodReleaseStillInstallsAndRunsFromTheNextStart) {
  // The bundle runs 1.0.5 before the install and 1.0.6 after it.
  publish("good", app_package("1.0.6"), testing::release_comment("1.0.6"), *key_);
  EXPECT_EQ(run_program(bundle / "bin" / "falavia"), "1.0.5\n");
  EXPECT_EQ(attempt(config_for("good")), "installed");
  EXPECT_EQ(run_program(bundle / "bin" / "falavia"), "1.0.6\n");
  // share/doc is gone, so the folder was replaced whole. root holds nothing but falavia, so no
  // working files were left beside it.
  EXPECT_FALSE(fs::exists(bundle / "share" / "doc"));
  EXPECT_TRUE(fs::is_regular_file(bundle / kBundleMarker));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root.path)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"falavia"});

  // allowDowngrades reinstates an older signed release, as asked.
  publish("down", app_package("1.0.4"), testing::release_comment("1.0.4"), *key_,
          nullptr, [](json& m) { m["version"] = "1.0.4"; });
  // The manifest offers 1.0.4 while the current version is 1.0.5. The check returns an object only
  // because allow_downgrades is set.
  Config down = config_for("down");
  Commands service(down, env);
  Resources resources;
  CheckOptions downgrade;
  downgrade.allow_downgrades = true;
  auto record = service.check(resources, downgrade);
  ASSERT_TRUE(record.ok() && record->is_object()) << (record.ok() ? record->dump() : record.error());
  auto done = service.download_and_install(*resources.update((*record)["rid"]), {}, nullptr);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(run_program(bundle / "bin" / "falavia"), "1.0.4\n");
}

// An update installed and waiting for a restart is not rolled back: an offer
// must be newer than the installed version too, at the check and again at
// the install (of an offer found before that update was installed).
TEST_F(Attacks, NoRollbackThroughAnInstallWaitingForARestart) {
  // This check finds 1.0.6 and keeps the record in found_then, before 1.0.7 is installed.
  publish("r106", app_package("1.0.6"), testing::release_comment("1.0.6"), *key_);
  Commands earlier(config_for("r106"), env);
  Resources found_then;
  auto found = earlier.check(found_then, {});
  ASSERT_TRUE(found.ok() && found->is_object()) << (found.ok() ? found->dump() : found.error());

  publish("r107", app_package("1.0.7"), testing::release_comment("1.0.7"), *key_, nullptr,
          [](json& m) { m["version"] = "1.0.7"; });
  EXPECT_EQ(attempt(config_for("r107")), "installed");
  // The marker of the installed bundle records the version line of the release now in place.
  EXPECT_NE(testing::read_file(bundle / kBundleMarker).find("version 1.0.7\n"), std::string::npos);

  // Still running 1.0.5, with 1.0.7 installed: a signed 1.0.6 is no update.
  EXPECT_EQ(attempt(config_for("r106")), "check: no update");
  // The record found earlier must now be refused at install time, and the bundle must keep running
  // 1.0.7.
  auto done = earlier.download_and_install(*found_then.update((*found)["rid"]), {}, nullptr);
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("not newer than the installed version 1.0.7"), std::string::npos) << done.error();
  EXPECT_EQ(run_program(bundle / "bin" / "falavia"), "1.0.7\n");
}

// `cmake --install` of this build into a prefix shared with other programs
// and the learner's data: a signed update replaces the app's own folder and
// nothing else.
TEST_F(Attacks, AnUpdateInASharedPrefixTouchesNothingButTheAppsFolder) {
  TempDir prefix;
  // Installs this build into an empty prefix. bin/falavia must be a relative symlink into
  // lib/falavia, which is the app's own folder.
  ASSERT_EQ(testing::run_quietly({"cmake", "--install", FALAVIA_BUILD_DIR, "--prefix", prefix.path.string()}), 0);
  const fs::path link = prefix.path / "bin" / "falavia";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../lib/falavia/bin/falavia");
  const fs::path installed = prefix.path / "lib" / "falavia";
  ASSERT_TRUE(fs::is_regular_file(installed / kBundleMarker));
  ASSERT_TRUE(fs::is_regular_file(installed / kHelperPath));
  EXPECT_NE(testing::read_file(installed / kBundleMarker).find("\nversion 1.0.5\n"), std::string::npos);
  // The helper's own polkit action: an administrator's password, the app's own message.
  const std::string policy =
      testing::read_file(prefix.path / "share" / "polkit-1" / "actions" / "com.falavia.desktop.update.policy");
  // The polkit action must require administrator authentication and name the installed helper's
  // path.
  EXPECT_NE(policy.find("<action id=\"com.falavia.desktop.update\">"), std::string::npos) << policy;
  EXPECT_NE(policy.find("<allow_active>auth_admin</allow_active>"), std::string::npos) << policy;
  EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" +
                        (installed / kHelperPath).string() + "</annotate>"),
            std::string::npos)
      << policy;

  // These files belong to other programs and to the learner's data, and they must all survive the
  // update unchanged.
  testing::write_file(prefix.path / "bin" / "other-tool", "#!/bin/sh\necho other\n");
  testing::write_file(prefix.path / "lib" / "other" / "libother.so", "ELF of another program");
  testing::write_file(prefix.path / "share" / "other" / "data.txt", "another program's data");
  testing::write_file(prefix.path / "share" / "com.falavia.desktop" / "app_data.json",
                      R"({"word_progress":{"Bom dia":{"lvl":3,"next":1765000000}}})");
  testing::write_file(prefix.path / "share" / "com.falavia.desktop" / "user_custom.json", R"({"items":["Obrigado"]})");
  // Snapshots the whole prefix except for entries whose path starts with lib/falavia, which the
  // update may replace.
  auto outside_the_app = [&] {
    auto all = testing::snapshot(prefix.path);
    std::erase_if(all, [](const auto& kv) { return kv.first.starts_with("lib/falavia"); });
    return all;
  };
  const auto before = outside_the_app();

  publish("prefix", app_package("1.0.6"), testing::release_comment("1.0.6"), *key_);
  // Starting through the symlink checks that the update resolves the real folder under lib rather
  // than replacing the link.
  env.exe_path = link;  // started through the link, as from the menu or a shell
  EXPECT_EQ(attempt(config_for("prefix")), "installed");

  EXPECT_EQ(outside_the_app(), before);
  EXPECT_EQ(run_program(link), "1.0.6\n");
  std::vector<std::string> lib;
  for (const auto& e : fs::directory_iterator(prefix.path / "lib")) lib.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(lib.begin(), lib.end());
  EXPECT_EQ(lib, (std::vector<std::string>{"falavia", "other"}));
}

}  // namespace
}  // namespace falavia::updater
