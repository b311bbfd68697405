// open_url hands web addresses to xdg-open as one argument. A stand-in
// xdg-open on PATH records what it received.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/description.h"
#include "commands/host_commands.h"

namespace {
namespace fs = std::filesystem;
using falavia::commands::open_url;
using namespace falavia::commands;
using namespace std::chrono_literals;

class OpenUrl : public ::testing::Test {
 protected:
  // mkdtemp fills in the X characters of pattern. PATH is set to that directory alone, so the only
  // xdg-open found is the test's script. XDG_DATA_HOME also points there, so data files land in
  // the same temporary directory.
  void SetUp() override {
    char pattern[] = "/tmp/falavia-open-XXXXXX";
    dir_ = mkdtemp(pattern);
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  // XDG_DATA_HOME is unset rather than restored to a previous value.
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir_);
  }
  // Writes a shell script named xdg-open. It records its argument count and then each argument on
  // its own line in "args", and exits with status.
  void fake_opener(int status) {
    const fs::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << (dir_ / "args").string()
                          << "'\nexit " << status << "\n";
    chmod(script.c_str(), 0755);
  }
  std::string recorded() {
    std::ifstream in(dir_ / "args");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string old_path_;
};

TEST_F(OpenUrl, PassesTheAddressAsItsOnlyArgument) {
  fake_opener(0);
  // The address holds a command substitution and both kinds of quote. A count of 1 and the text
  // unchanged show it arrived as one argument, and the missing file shows no shell ran the
  // substitution.
  const std::string url = "https://falavia.example/faq.php?lang=de&x=$(touch pwned);'\"";
  const auto r = open_url(url);
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(to_answer(r)->is_null());  // what the page receives
  EXPECT_EQ(recorded(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  // The scheme check ignores case.
  EXPECT_TRUE(open_url("HTTP://falavia.example/").ok());
}

TEST_F(OpenUrl, RefusesEverythingButWebAddresses) {
  fake_opener(0);
  // Each rejected address fails with "open: " before the opener is started, so no "args" file
  // appears.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "--help", "", "mailto:a@b.c",
                          "httpx://a", "/usr/bin/xterm"}) {
    const auto r = open_url(url);
    EXPECT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().rfind("open: ", 0), 0u) << url;
  }
  EXPECT_FALSE(fs::exists(dir_ / "args"));  // the opener never ran
}

// A nonzero exit status becomes the error, and a missing opener gives the OS error text.
TEST_F(OpenUrl, ReportsAFailingOrMissingOpener) {
  fake_opener(3);
  const auto failed = open_url("https://falavia.example/");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "open: xdg-open exited with status 3");

  fs::remove(dir_ / "xdg-open");
  const auto missing = open_url("https://falavia.example/");
  EXPECT_EQ(missing.error(), "open: No such file or directory (os error 2)");
}

TEST_F(OpenUrl, OtherCallsAreAnsweredWhileTheOpenerRuns) {
  // A slow browser start: the opener waits until the test lets it go (or
  // gives up after ten seconds, so a blocking dispatch fails instead of hanging).
  const fs::path script = dir_ / "xdg-open";
  // The script polls every 0.02 s for the "go" file, at most 500 times, which is about ten
  // seconds, then exits 4.
  std::ofstream(script) << "#!/bin/sh\ni=0\nwhile [ ! -e '" << (dir_ / "go").string()
                        << "' ] && [ $i -lt 500 ]; do /bin/sleep 0.02; i=$((i+1)); done\nexit 4\n";
  chmod(script.c_str(), 0755);

  Registry registry;
  std::ostringstream log;
  register_host_commands(registry, {}, log);
  struct Awaited {
    std::promise<Answer> promise;
    std::future<Answer> future = promise.get_future();
    Reply reply{[this](Answer a) { promise.set_value(std::move(a)); }};
  } opened, read;
  registry.dispatch({"open_url", {{"url", "https://falavia.example/faq.php"}}, "main", 1, nullptr},
                    opened.reply);
  registry.dispatch({"read_data_file", {{"filename", "app_data.json"}}, "main", 1, nullptr},
                    read.reply);

  // A ready result with no wait shows read_data_file was answered while open_url was still
  // running. The read fails because no data file was written.
  ASSERT_EQ(read.future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(read.future.get().error().rfind("read: ", 0), 0u);
  EXPECT_EQ(opened.future.wait_for(0s), std::future_status::timeout);

  std::ofstream(dir_ / "go") << "";
  // After "go" exists the script exits 4 within one poll. The 30 s bound only keeps a stuck opener
  // from hanging the test.
  ASSERT_EQ(opened.future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(opened.future.get().error(), "open: xdg-open exited with status 4");
}

}  // namespace
