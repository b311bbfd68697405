// Replacing a temporary installed bundle with an unpacked package.
#include <gtest/gtest.h>

#include "support.h"
#include "updater/install.h"

namespace falavia::updater {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(bundle / "bin" / "falavia", "old app");
    write_file(bundle / "share" / "old-only", "x");
    env.exe_path = bundle / "bin" / "falavia";
    env.run = [this](const std::vector<std::string>& argv) { commands.push_back(argv); };
  }

  // The parent folder holds nothing but the bundle (no temporary leftovers).
  std::vector<std::string> parent_listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string good_package() {
    return testing::make_archive({
        {Entry::Dir, "falavia/", "", 0755},
        {Entry::Dir, "falavia/bin/", "", 0755},
        {Entry::File, "falavia/bin/falavia", "new app", 0755},
        {Entry::File, "falavia/share/doc/README", "read me", 0644},
        {Entry::Symlink, "falavia/share/readme", "doc/README"},
        {Entry::Hardlink, "falavia/share/doc/README.copy", "falavia/share/doc/README"},
    });
  }

  TempDir root;
  fs::path bundle = root.path / "falavia";
  InstallEnv env;
  std::vector<std::vector<std::string>> commands;
};

TEST_F(Install, ReplacesTheBundle) {
  auto r = install_package(good_package(), env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "new app");
  EXPECT_NE(fs::status(bundle / "bin" / "falavia").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_file(bundle / "share" / "readme"), "read me");
  EXPECT_EQ(read_file(bundle / "share" / "doc" / "README.copy"), "read me");
  EXPECT_FALSE(fs::exists(bundle / "share" / "old-only"));
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
  EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{{"touch", "--", bundle.string()}}));
}

TEST_F(Install, NeedsTheExecutableInABinFolder) {
  env.exe_path = root.path / "falavia" / "falavia";
  EXPECT_EQ(install_package(good_package(), env).error(), kNoExtractPath);
  env.exe_path = "/falavia";
  EXPECT_EQ(install_package(good_package(), env).error(), kNoExtractPath);
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "old app");
}

TEST_F(Install, RefusesEntriesThatLeaveTheBundle) {
  const std::vector<std::vector<Entry>> unsafe = {
      {{Entry::File, "falavia/../../escaped", "evil"}},
      {{Entry::File, "../escaped", "evil"}},
      {{Entry::File, "/tmp/falavia-escaped-absolute", "evil"}},
      {{Entry::Symlink, "falavia/bin/escaped", "/etc/passwd"}},
      {{Entry::Symlink, "falavia/bin/escaped", "../../escaped"}},
      {{Entry::Symlink, "falavia/escaped", ".."}},
      {{Entry::Hardlink, "falavia/bin/escaped", "../escaped"}},
      // A link inside, then a file written through it.
      {{Entry::Symlink, "falavia/lib", "bin"}, {Entry::File, "falavia/lib/x", "through a link"}},
  };
  for (const auto& entries : unsafe) {
    auto package = testing::make_archive([&] {
      std::vector<Entry> all = {{Entry::File, "falavia/bin/falavia", "new app", 0755}};
      all.insert(all.end(), entries.begin(), entries.end());
      return all;
    }());
    auto r = install_package(package, env);
    ASSERT_FALSE(r.ok()) << entries.front().path << " -> " << entries.front().content_or_target;
    EXPECT_TRUE(r.error().starts_with("Unsafe entry in update package") ||
                r.error().starts_with("Failed to unpack the update package"))
        << r.error();
    EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "old app");
    EXPECT_FALSE(fs::exists(root.path / "escaped"));
    EXPECT_FALSE(fs::exists(root.path.parent_path() / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/falavia-escaped-absolute"));
    EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
  }
  EXPECT_TRUE(commands.empty());
}

TEST_F(Install, BrokenArchiveLeavesTheBundle) {
  auto r = install_package("this is not a gzip file", env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "old app");
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
}

TEST_F(Install, MovesTheOldBundleBackWhenTheNewOneCannotBePlaced) {
  int calls = 0;
  env.move = [&](const fs::path& from, const fs::path& to) -> std::error_code {
    if (++calls == 2) return std::make_error_code(std::errc::io_error);  // the move-in
    fs::rename(from, to);
    return {};
  };
  auto r = install_package(good_package(), env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::io_error).message() + " (os error 5)");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "old app");
  EXPECT_EQ(read_file(bundle / "share" / "old-only"), "x");
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
  EXPECT_TRUE(commands.empty());
}

TEST_F(Install, OtherMoveAsideFailureIsReported) {
  env.move = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); };
  env.run_privileged = [](const std::vector<std::string>&) -> int { ADD_FAILURE() << "no privileged run"; return 1; };
  auto r = install_package(good_package(), env);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error 16)"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "old app");
}

TEST_F(Install, PermissionRefusedRunsTheAdministratorFallback) {
  env.move = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
  std::vector<std::vector<std::string>> privileged;
  // Stands in for pkexec: runs the same argument vector without it.
  env.run_privileged = [&](const std::vector<std::string>& argv) {
    privileged.push_back(argv);
    EXPECT_EQ(argv.front(), "pkexec");
    return spawn_and_wait(std::vector<std::string>(argv.begin() + 1, argv.end()));
  };
  auto r = install_package(good_package(), env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "new app");
  ASSERT_EQ(privileged.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(privileged[0].begin(), privileged[0].begin() + 5),
            (std::vector<std::string>{"pkexec", "/bin/mv", "-T", "--backup=numbered", "--"}));
  EXPECT_EQ(privileged[0].back(), bundle.string());
  EXPECT_EQ(privileged[1], (std::vector<std::string>{"pkexec", "/bin/rm", "-rf", "--", bundle.string() + ".~1~"}));
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
  EXPECT_EQ(commands, (std::vector<std::vector<std::string>>{{"touch", "--", bundle.string()}}));
}

TEST_F(Install, RefusedOrCancelledAdministratorFallback) {
  env.move = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::operation_not_permitted); };
  int runs = 0;
  env.run_privileged = [&](const std::vector<std::string>&) {
    ++runs;
    return 126;  // pkexec: the dialog was dismissed
  };
  auto r = install_package(good_package(), env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to move the new app into place");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "old app");
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
  EXPECT_TRUE(commands.empty());
}

}  // namespace
}  // namespace falavia::updater
