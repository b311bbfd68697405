// A release made by scripts/make-package is found, verified and installed.
#include <gtest/gtest.h>

#include "support.h"
#include "updater/install.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace falavia::updater {
namespace {

namespace fs = std::filesystem;
using testing::Server;
using testing::TempDir;

TEST(MakePackage, ReleaseIsFoundVerifiedAndInstalled) {
  TempDir t;
  auto key = testing::make_key_pair(t.path, "release");
  // A stand-in for the real build: same cache settings, an install step that
  // lays out bin/falavia.
  testing::write_file(t.path / "src" / "falavia", "#!/bin/sh\necho 1.0.6\n");
  // Pins version 1.0.6, which names the archive and is offered to the 1.0.5 updater below, and
  // sets the test key as FALAVIA_UPDATER_PUBKEY.
  testing::write_file(t.path / "src" / "CMakeLists.txt",
                      "cmake_minimum_required(VERSION 3.25)\n"
                      "project(falavia VERSION 1.0.6 LANGUAGES NONE)\n"
                      "set(FALAVIA_VENDOR_ORIGIN \"https://falavia.example\" CACHE STRING \"\")\n"
                      "set(FALAVIA_UPDATER_PUBKEY \"" + key.pubkey_base64() + "\" CACHE STRING \"\")\n"
                      "include(" FALAVIA_SOURCE_DIR "/cmake/FalaviaBundle.cmake)\n"
                      "install(PROGRAMS falavia DESTINATION ${FALAVIA_BUNDLE_DIR}/bin)\n"
                      "falavia_bundle_rules()\n");
  ASSERT_EQ(testing::run_quietly({"cmake", "-S", (t.path / "src").string(), "-B", (t.path / "build").string()}), 0);

  const std::string script = FALAVIA_MAKE_PACKAGE_SCRIPT;
  const auto dist = t.path / "dist";
  // Without a key it refuses.
  EXPECT_NE(testing::run_quietly({"env", "-u", "FALAVIA_SIGNING_KEY", "FALAVIA_DIST_DIR=" + dist.string(), script,
                                  (t.path / "build").string()}),
            0);
  // A build for a distribution package lays out no bundle marker: no update package from it.
  ASSERT_EQ(testing::run_quietly({"cmake", "-S", (t.path / "src").string(), "-B", (t.path / "distro").string(),
                                  "-DFALAVIA_DISTRO_PACKAGE=ON"}),
            0);
  // Even with a signing key the script fails on the distro build, and no archive may be left in
  // its output dir.
  EXPECT_NE(testing::run_quietly({"env", "FALAVIA_SIGNING_KEY=" + key.secret_file.string(),
                                  "FALAVIA_DIST_DIR=" + (t.path / "distro-dist").string(), script,
                                  (t.path / "distro").string()}),
            0);
  EXPECT_FALSE(fs::exists(t.path / "distro-dist" / "falavia-1.0.6-x86_64-unknown-linux-gnu.tar.gz"));
  // The real run: the base URL points release links at the test server under /rel, and the release
  // notes become the manifest body checked below.
  ASSERT_EQ(testing::run_quietly({"env", "FALAVIA_SIGNING_KEY=" + key.secret_file.string(),
                                  "FALAVIA_DIST_DIR=" + dist.string(),
                                  "FALAVIA_RELEASE_BASE_URL=" + Server::get().origin() + "/rel",
                                  "FALAVIA_RELEASE_NOTES=Mais verbos", script, (t.path / "build").string()}),
            0);

  // Must match the archive name the script writes: name, version and target triple.
  const std::string name = "falavia-1.0.6-x86_64-unknown-linux-gnu.tar.gz";
  Server::get().route_file("/rel/" + name, dist / name);
  // latest.json is served at /rel/check whatever the query, so the check sees exactly what the
  // script wrote.
  Server::get().route("/rel/check", 200, testing::read_file(dist / "latest.json"));

  Config config;
  config.endpoints = {Server::get().origin() + "/rel/check?current_version={{current_version}}"};
  config.pubkey = key.pubkey_base64();
  // Older than the 1.0.6 release, so check reports an update.
  config.current_version = "1.0.5";
  config.ca_file = Server::get().ca_file();
  auto found = check(config, {});
  ASSERT_TRUE(found.ok()) << found.error();
  // A successful check can still hold no update, so both layers are asserted.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->body, "Mais verbos");

  auto bytes = download(config, **found, {}, nullptr);
  ASSERT_TRUE(bytes.ok()) << bytes.error();

  TempDir root;
  // A fake bundle install: an old binary and the bundle marker at the top of the tree, the layout
  // install_package replaces.
  testing::write_file(root.path / "falavia" / "bin" / "falavia", "old");
  testing::write_file(root.path / "falavia" / kBundleMarker, "");
  InstallEnv env;
  // The tree is given only through the executable path.
  env.exe_path = root.path / "falavia" / "bin" / "falavia";
  auto installed = install_package(*bytes, env);
  ASSERT_TRUE(installed.ok()) << installed.error();
  // Seeing the source script here shows it passed through cmake install, the packaging script, the
  // manifest, the download and the install.
  EXPECT_EQ(testing::read_file(root.path / "falavia" / "bin" / "falavia"), "#!/bin/sh\necho 1.0.6\n");
}

}  // namespace
}  // namespace falavia::updater
