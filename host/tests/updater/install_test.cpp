// Replacing a temporary installed bundle with an unpacked package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "support.h"
#include "updater/helper.h"
#include "updater/install.h"
#include "updater/minisign.h"

namespace falavia::updater {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// An installed bundle as `make install` lays it out, under a parent folder
// that holds nothing else.
void lay_out_bundle(const fs::path& bundle, const std::string& exe_content) {
  write_file(bundle / "bin" / "falavia", exe_content);
  fs::permissions(bundle / "bin" / "falavia", fs::perms(0755));
  write_file(bundle / kBundleMarker, "marker\n");
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    lay_out_bundle(bundle, "old app");
    write_file(bundle / "share" / "old-only", "x");
    env.exe_path = bundle / "bin" / "falavia";
  }

  // The parent folder holds nothing but the bundle (no temporary leftovers).
  std::vector<std::string> parent_listing() const { return listing(root.path); }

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
};

TEST_F(Install, ReplacesTheBundle) {
  auto r = install_package(good_package(), env);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "new app");
  EXPECT_NE(fs::status(bundle / "bin" / "falavia").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_file(bundle / "share" / "readme"), "read me");
  EXPECT_EQ(read_file(bundle / "share" / "doc" / "README.copy"), "read me");
  EXPECT_FALSE(fs::exists(bundle / "share" / "old-only"));
  // A package without the marker still leaves the folder marked as the app's own.
  EXPECT_TRUE(fs::is_regular_file(bundle / kBundleMarker));
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
}

TEST_F(Install, NeedsTheExecutableInABinFolder) {
  env.exe_path = root.path / "falavia" / "falavia";
  EXPECT_EQ(install_package(good_package(), env).error().rfind(kNoExtractPath, 0), 0u);
  env.exe_path = "/falavia";
  EXPECT_EQ(install_package(good_package(), env).error().rfind(kNoExtractPath, 0), 0u);
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "old app");
}

// Anywhere but a marked bundle folder the install refuses, says how this copy
// was installed, and changes nothing.
TEST_F(Install, RefusesFoldersThatAreNotTheAppsOwn) {
  TempDir prefix;
  write_file(prefix.path / "bin" / "falavia", "app in a shared prefix");
  write_file(prefix.path / "bin" / "other-tool", "another program");
  write_file(prefix.path / "share" / "com.falavia.desktop" / "app_data.json", "{\"word_progress\":{}}");
  TempDir build;
  write_file(build.path / "host" / "falavia", "a build");

  struct Case {
    fs::path exe;
    bool distro;
    std::string says;
  };
  const std::vector<Case> cases = {
      {prefix.path / "bin" / "falavia", false, "not an app folder of its own"},
      {build.path / "host" / "falavia", false, "not an app folder of its own"},
      {bundle / "bin" / "falavia", true, "installed from your system's package"},
  };
  for (const auto& c : cases) {
    const auto before = testing::snapshot(prefix.path);
    InstallEnv e = env;
    e.exe_path = c.exe;
    e.distro_package = c.distro;
    auto r = install_package(good_package(), e);
    ASSERT_FALSE(r.ok()) << c.exe;
    EXPECT_EQ(r.error().rfind(kNoExtractPath, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    EXPECT_EQ(testing::snapshot(prefix.path), before);
    EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "old app");
  }
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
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
}

TEST_F(Install, BrokenArchiveLeavesTheBundle) {
  auto r = install_package("this is not a gzip file", env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "old app");
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
}

TEST_F(Install, AFailedExchangeLeavesTheBundle) {
  const auto before = testing::snapshot(root.path);
  env.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::io_error); };
  auto r = install_package(good_package(), env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string(kMoveRefused) + ": " + std::make_error_code(std::errc::io_error).message() +
                           " (os error 5); the installed app is unchanged");
  EXPECT_EQ(testing::snapshot(root.path), before);
}

// A file system that cannot exchange two folders: the bundle folder stays and
// the new app's entries move into it (the kill test shows that it can run at
// every step); what only the old app had goes.
TEST_F(Install, WithoutTheExchangeTheEntriesMoveIntoTheBundle) {
  env.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::invalid_argument); };
  const auto perms = fs::status(bundle).permissions();
  struct stat folder {};
  ASSERT_EQ(::stat(bundle.c_str(), &folder), 0);
  auto r = install_package(good_package(), env);
  ASSERT_TRUE(r.ok()) << r.error();
  struct stat now {};
  ASSERT_EQ(::stat(bundle.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, folder.st_ino) << "the same folder";
  EXPECT_EQ(fs::status(bundle).permissions(), perms);
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "new app");
  EXPECT_EQ(read_file(bundle / "share" / "readme"), "read me");
  EXPECT_EQ(read_file(bundle / "share" / "doc" / "README.copy"), "read me");
  EXPECT_FALSE(fs::exists(bundle / "share" / "old-only"));
  EXPECT_EQ(listing(bundle), (std::vector<std::string>{".falavia-bundle", "bin", "share"}));
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});

  // As an older version left it: the bundle moved aside as current_app, a half-unpacked new one.
  const auto before = testing::snapshot(bundle);
  fs::create_directories(root.path / ".falavia-old-abc123");
  fs::rename(bundle, root.path / ".falavia-old-abc123" / "current_app");
  write_file(root.path / ".falavia-new-def456" / "app" / "bin" / "fal", "half");
  (void)recover_bundle(bundle);
  EXPECT_EQ(testing::snapshot(bundle), before);
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
}

// Leftovers beside a folder that is not the app's own are not ours to remove,
// and a folder an install in progress holds is left alone.
TEST_F(Install, RecoveryRemovesOnlyWhatIsOurs) {
  TempDir other;
  write_file(other.path / "falavia" / "bin" / "falavia", "not a bundle");
  write_file(other.path / ".falavia-new-zzz" / "x", "whose?");
  (void)recover_bundle(other.path / "falavia");
  EXPECT_TRUE(fs::exists(other.path / ".falavia-new-zzz" / "x"));

  // An install holds the lock file it made in its folder, open for writing.
  fs::create_directories(root.path / ".falavia-new-busy");
  int fd = ::open((root.path / ".falavia-new-busy" / ".falavia-lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::thread([&] { (void)recover_bundle(bundle); }).join();  // another open file description: as another process
  EXPECT_TRUE(fs::exists(root.path / ".falavia-new-busy"));
  ::close(fd);
  (void)recover_bundle(bundle);
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
}

// Recovery finishes an entry-by-entry install from its list; a list that
// cannot be the new app's whole tree (empty, or cut short before the app or
// the marker) would have it remove them: it is refused, and the bundle and
// the unpacked folder stay as they are.
TEST_F(Install, AnEmptyOrShortListOfNewEntriesIsRefusedAtRecovery) {
  const fs::path fresh = root.path / ".falavia-new-abc123";
  const std::pair<const char*, std::string> lists[] = {
      {"empty", ""},
      {"without the marker", std::string("bin\0bin/falavia\0", 16)},
      {"without the app", std::string("bin\0", 4) + kBundleMarker + std::string(1, '\0')},
  };
  for (const auto& [what, list] : lists) {
    SCOPED_TRACE(what);
    lay_out_bundle(fresh, "new app");
    write_file(fresh / ".falavia-merge", list);
    const auto before = testing::snapshot(bundle);
    const auto r = recover_bundle(bundle);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("left as it is"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("lacks"), std::string::npos) << r.error();
    EXPECT_EQ(testing::snapshot(bundle), before);
    EXPECT_EQ(read_file(fresh / "bin" / "falavia"), "new app");
    fs::remove_all(fresh);
  }
}

// The package must hold the app itself before anything is replaced.
TEST_F(Install, APackageWithoutARunnableAppIsRefused) {
  const std::vector<std::vector<Entry>> not_an_app = {
      {},
      {{Entry::File, "falavia/bin/falavia", "not executable", 0644}},
      {{Entry::Dir, "falavia/bin/falavia/", "", 0755}},
      {{Entry::File, "falavia/bin/other", "x", 0755}, {Entry::Symlink, "falavia/bin/falavia", "other"}},
  };
  const auto before = testing::snapshot(root.path);
  for (const auto& entries : not_an_app) {
    auto r = install_package(testing::make_archive(entries), env);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("The update package holds no runnable app", 0), 0u) << r.error();
    EXPECT_EQ(testing::snapshot(root.path), before);
  }
}

// The administrator path: the installed bundle's own helper, run through
// pkexec with an argument vector, checks the package itself and installs it.
class PrivilegedInstall : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    write_file(bundle / kHelperPath, "#!/bin/false\n");
    fs::permissions(bundle / kHelperPath, fs::perms(0755));
    key = testing::make_key_pair(keys.path, "release");
    config.pubkey = key.pubkey_base64();
    config.current_version = "1.0.5";
    env.can_write = [](const fs::path&) { return false; };
    // The bundle lies in a temporary folder; where root keeps it is the next test's.
    env.check_privileged = [](const fs::path&) -> Result<void> { return {}; };
  }

  Package signed_package(std::string_view bytes) {
    write_file(keys.path / "pkg.tar.gz", bytes);
    kept = std::string(bytes);
    return Package{kept, encode_base64(testing::sign(key, keys.path / "pkg.tar.gz", false)), "1.0.6"};
  }

  TempDir keys;
  testing::KeyPair key;
  Config config;
  std::string kept;
};

TEST_F(PrivilegedInstall, TheHelperUnpacksAndExchangesItself) {
  std::vector<std::vector<std::string>> privileged;
  std::ostringstream helper_err;
  // Stands in for pkexec: runs the helper's code with the same arguments, as
  // the helper inside the bundle.
  env.run_privileged = [&](const std::vector<std::string>& argv) {
    privileged.push_back(argv);
    InstallEnv as_helper = env;
    as_helper.exe_path = argv.at(1);
    as_helper.can_write = nullptr;
    return update_helper_main({argv.begin() + 2, argv.end()}, config, as_helper, helper_err);
  };
  const fs::path helper = fs::canonical(bundle / kHelperPath);
  auto package = signed_package(good_package());
  auto r = install_package(package, env);
  ASSERT_TRUE(r.ok()) << r.error() << helper_err.str();
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "new app");
  ASSERT_EQ(privileged.size(), 1u);
  const auto& argv = privileged[0];
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 3),
            (std::vector<std::string>{"pkexec", helper.string(), "--install"}));
  EXPECT_EQ(argv[4], package.signature);
  EXPECT_EQ(argv[5], "1.0.6");
  EXPECT_FALSE(fs::exists(argv[3])) << "the package handed over is removed";
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});

  // The helper trusts no argument: bytes changed under it, or another version claimed.
  lay_out_bundle(bundle, "old app");
  const auto before = testing::snapshot(root.path);
  // An older release, signed as such: the helper's own version rules, not the caller's.
  write_file(keys.path / "old.tar.gz", good_package());
  const auto old_signature =
      encode_base64(testing::sign(key, keys.path / "old.tar.gz", false, testing::release_comment("1.0.4")));
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--install", (keys.path / "old.tar.gz").string(), old_signature, "1.0.4"}, "not newer than the running version"},
      {{"--install", (keys.path / "pkg.tar.gz").string(), package.signature, "1.0.7"}, "signed as version 1.0.6"},
      {{"--install", (keys.path / "pkg.tar.gz").string(), package.signature, "1.0.6", "--yes"}, "usage:"},
      // The privileged step never downgrades, whoever asks.
      {{"--install", (keys.path / "old.tar.gz").string(), old_signature, "1.0.4", "--allow-downgrades"}, "usage:"},
      {{"--install", "/nonexistent", package.signature, "1.0.6"}, "cannot read"},
  };
  for (const auto& [args, says] : refused) {
    helper_err.str("");
    InstallEnv as_helper = env;
    as_helper.exe_path = bundle / kHelperPath;
    EXPECT_NE(update_helper_main(args, config, as_helper, helper_err), 0);
    EXPECT_NE(helper_err.str().find(says), std::string::npos) << helper_err.str();
  }
  write_file(keys.path / "pkg.tar.gz", testing::make_archive({{Entry::File, "falavia/bin/falavia", "evil", 0755}}));
  helper_err.str("");
  InstallEnv as_helper = env;
  as_helper.exe_path = bundle / kHelperPath;
  EXPECT_EQ(update_helper_main({"--install", (keys.path / "pkg.tar.gz").string(), package.signature, "1.0.6"}, config,
                               as_helper, helper_err),
            1);
  EXPECT_NE(helper_err.str().find(kVerificationFailed), std::string::npos) << helper_err.str();
  EXPECT_EQ(testing::snapshot(root.path), before);
}

// An administrator's prompt for a program someone else can change would run
// that someone's code as root: such a helper is refused before any prompt.
TEST_F(PrivilegedInstall, AHelperOthersCanChangeIsNeverRunAsRoot) {
  EXPECT_TRUE(check_privileged_program("/usr/bin/env").ok());  // root's, in root's folders
  const auto checked = check_privileged_program(bundle / kHelperPath);
  ASSERT_FALSE(checked.ok());
  const std::string& problem = checked.error();
  // Not root's (run as a user), or under the temporary folder anyone may write to (run as root).
  EXPECT_TRUE(problem.ends_with("is not owned by root") || problem.ends_with("can be changed by others than root"))
      << problem;

  env.check_privileged = nullptr;  // the real check
  int prompts = 0;
  env.run_privileged = [&](const std::vector<std::string>&) { return ++prompts, 0; };
  const auto before = testing::snapshot(root.path);
  auto r = install_package(signed_package(good_package()), env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(kMoveRefused, 0), 0u) << r.error();
  EXPECT_NE(r.error().find(problem), std::string::npos) << r.error();
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(testing::snapshot(root.path), before);
}

// An administrator's install cut short (here: the helper killed while its
// entries moved in one by one) cannot be finished by the app, which runs as
// the learner: it says so and changes nothing, and the helper's next run
// finishes it.
TEST_F(PrivilegedInstall, AnInterruptedInstallIsFinishedByTheHelpersNextRun) {
  env.run_privileged = [&](const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
      InstallEnv as_helper;
      as_helper.exe_path = argv.at(1);
      as_helper.exchange = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::invalid_argument);
      };
      int moves = 0;
      as_helper.at_step = [&](std::string_view step) {
        if (step == "move" && ++moves == 2) raise(SIGKILL);
      };
      std::ostringstream err;
      _exit(update_helper_main({argv.begin() + 2, argv.end()}, config, as_helper, err));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  };
  const auto cut = install_package(signed_package(good_package()), env);
  ASSERT_FALSE(cut.ok());
  EXPECT_NE(cut.error().find("ended with status 137 before it was done"), std::string::npos) << cut.error();
  EXPECT_NE(cut.error().find("the administrator step of the next update finishes"), std::string::npos) << cut.error();
  ASSERT_GT(parent_listing().size(), 1u) << "the install left its folder beside the bundle";

  const auto before = testing::snapshot(root.path);
  const auto told = recover_interrupted_update(env);
  ASSERT_FALSE(told.ok());
  EXPECT_NE(told.error().find("needs administrator rights"), std::string::npos) << told.error();
  EXPECT_EQ(testing::snapshot(root.path), before);

  InstallEnv as_helper = env;
  as_helper.exe_path = bundle / kHelperPath;
  as_helper.can_write = nullptr;
  std::ostringstream helper_err;
  EXPECT_EQ(update_helper_main({"--recover"}, config, as_helper, helper_err), 0) << helper_err.str();
  EXPECT_EQ(read_file(bundle / "bin" / "falavia"), "new app");
  EXPECT_EQ(read_file(bundle / "share" / "readme"), "read me");
  EXPECT_FALSE(fs::exists(bundle / "share" / "old-only"));
  EXPECT_EQ(parent_listing(), std::vector<std::string>{"falavia"});
  EXPECT_TRUE(recover_interrupted_update(env).ok()) << "nothing is left to finish";
}

TEST_F(PrivilegedInstall, ACancelledPromptLeavesTheOldApp) {
  const auto before = testing::snapshot(root.path);
  for (int status : {126, 127, 1}) {
    int runs = 0;
    env.run_privileged = [&](const std::vector<std::string>&) {
      ++runs;
      return status;  // 126: the dialog was dismissed; 127: not authorised
    };
    auto r = install_package(signed_package(good_package()), env);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(kMoveRefused, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(status == 1 ? "ended with status 1" : "permission was not given"), std::string::npos)
        << r.error();
    EXPECT_NE(r.error().find("the installed app is unchanged"), std::string::npos) << r.error();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(testing::snapshot(root.path), before);
  }
}

// Killed at any moment, an install leaves the old or the new app at the
// bundle's path, and one start-up recovery leaves nothing else behind.
//
// Every step the install announces is a kill point; on top, kills after a
// random delay, from a seed (FALAVIA_KILL_SEED replays a run).
class KillDuringInstall : public ::testing::Test {
 protected:
  static std::string app(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

  static std::string new_package() {
    std::vector<Entry> entries = {{Entry::Dir, "falavia/", "", 0755},
                                  {Entry::File, "falavia/bin/falavia", app("1.0.6"), 0755},
                                  {Entry::File, std::string("falavia/") + kBundleMarker, "marker\n", 0644}};
    for (int i = 0; i < 12; ++i) {
      entries.push_back({Entry::File, "falavia/share/data/" + std::to_string(i), std::string(20000, 'a' + i % 26), 0644});
    }
    return testing::make_archive(entries);
  }

  // The installed app: version 1.0.5 and a file the new one no longer has.
  static void lay_out_old(const fs::path& bundle) {
    lay_out_bundle(bundle, app("1.0.5"));
    write_file(bundle / "share" / "data" / "old", "only in 1.0.5");
  }

  // How the install replaces the bundle: in one exchange, or entry by entry
  // where the file system cannot exchange folders.
  static InstallEnv install_env(const fs::path& bundle, bool exchange) {
    InstallEnv env;
    env.exe_path = bundle / "bin" / "falavia";
    if (!exchange) {
      env.exchange = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::invalid_argument); };
    }
    return env;
  }

  // Runs the install in a child; `kill_at` stops it at that step (counted from 1),
  // or after `delay` when kill_at is 0. The child's exit status.
  int install_in_child(const fs::path& bundle, const std::string& package, bool exchange, int kill_at,
                       std::chrono::microseconds delay) {
    pid_t pid = fork();
    if (pid == 0) {
      InstallEnv env = install_env(bundle, exchange);
      int steps = 0;
      env.at_step = [&](std::string_view) {
        if (++steps == kill_at) raise(SIGKILL);
      };
      _exit(install_package(package, env).ok() ? 0 : 1);
    }
    if (kill_at == 0) {
      std::this_thread::sleep_for(delay);
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // What the bundle's path runs.
  static std::string run_bundle(const fs::path& bundle) {
    std::string out;
    FILE* p = popen((bundle / "bin" / "falavia").c_str(), "r");
    if (!p) return "";
    char buf[64];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
  }

  // What the bundle's path runs after the kill and one recovery. Right after
  // the kill, before any recovery, it runs too: the app must be able to
  // start to recover (its launcher links to bin/falavia in the bundle).
  std::string kill_and_recover(const std::string& package, bool exchange, int kill_at,
                               std::chrono::microseconds delay, const std::string& what) {
    TempDir root;
    const fs::path bundle = root.path / "falavia";
    lay_out_old(bundle);
    install_in_child(bundle, package, exchange, kill_at, delay);
    const auto killed = run_bundle(bundle);
    EXPECT_TRUE(killed == "1.0.5\n" || killed == "1.0.6\n") << what << ": runs `" << killed << "` before recovery";
    (void)recover_bundle(bundle);
    const auto runs = run_bundle(bundle);
    EXPECT_TRUE(runs == "1.0.5\n" || runs == "1.0.6\n") << what << ": runs `" << runs << "`";
    EXPECT_EQ(listing(root.path), std::vector<std::string>{"falavia"}) << what;
    // One app or the other, whole: never a mix of their files.
    EXPECT_EQ(listing(bundle / "share" / "data").size(), runs == "1.0.6\n" ? 12u : 1u) << what;
    return runs;
  }
};

TEST_F(KillDuringInstall, AtEveryStepAndAtRandomMoments) {
  const std::string package = new_package();
  const char* seed_text = std::getenv("FALAVIA_KILL_SEED");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 20261216u;
  std::mt19937 rng(seed);

  // [exchange?, the steps that path must announce]
  const std::vector<std::pair<bool, std::vector<const char*>>> paths = {
      {true, {"unpack", "flush", "exchange", "exchanged", "remove-old"}},
      {false, {"unpack", "flush", "exchange", "commit", "move", "prune"}},
  };
  for (const auto& [exchange, announced] : paths) {
    const std::string way = exchange ? "exchange: " : "entry by entry: ";
    // Count the steps of a whole install, and time it.
    TempDir probe;
    lay_out_old(probe.path / "falavia");
    InstallEnv env = install_env(probe.path / "falavia", exchange);
    std::vector<std::string> steps;
    env.at_step = [&](std::string_view s) { steps.emplace_back(s); };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(install_package(package, env).ok()) << way;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    for (const char* s : announced) EXPECT_NE(std::find(steps.begin(), steps.end(), s), steps.end()) << way << s;

    std::map<std::string, int> outcomes;
    for (int k = 1; k <= static_cast<int>(steps.size()); ++k) {
      ++outcomes[kill_and_recover(package, exchange, k, {},
                                  way + "killed at step " + std::to_string(k) + " (" + steps[k - 1] + ")")];
    }
    // Before the exchange (or the list of entries to move) the old app stays, after it the new one.
    EXPECT_GT(outcomes["1.0.5\n"], 0) << way;
    EXPECT_GT(outcomes["1.0.6\n"], 0) << way;

    std::uniform_int_distribution<long> delay(0, took.count() * 2 + 2000);
    for (int i = 0; i < 25; ++i) {
      const auto d = std::chrono::microseconds(delay(rng));
      kill_and_recover(package, exchange, 0, d,
                       way + "seed " + std::to_string(seed) + ", kill " + std::to_string(i) + " after " +
                           std::to_string(d.count()) + " µs");
    }
  }
}

}  // namespace
}  // namespace falavia::updater
