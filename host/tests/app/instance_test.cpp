// One app per data folder: the id a folder's app claims on the session bus,
// and the folder lock that refuses a second process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/instance.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using falavia::app::FolderLock;
using falavia::app::instance_id;
using State = FolderLock::State;

TEST(InstanceId, IsTheAppIdForTheUsualFolderAndOneIdPerOtherFolder) {
  const fs::path usual = "/home/ana/.local/share/com.falavia.desktop";
  EXPECT_EQ(instance_id(usual, usual), "com.falavia.desktop");
  EXPECT_EQ(instance_id("/home/ana/.local//share/./com.falavia.desktop", usual),
            "com.falavia.desktop");

  const std::string a = instance_id("/tmp/t1/data/com.falavia.desktop", usual);
  const std::string b = instance_id("/tmp/t2/data/com.falavia.desktop", usual);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, instance_id("/tmp/t1/data/com.falavia.desktop", usual));  // stable
  // A valid D-Bus well-known name and application id.
  const std::regex valid(R"(com\.falavia\.desktop\.folder_[0-9a-f]{16})");
  EXPECT_TRUE(std::regex_match(a, valid)) << a;
  EXPECT_TRUE(std::regex_match(instance_id("/tmp/ü ñ/\"x\"", usual), valid));
}

class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/falavia-lock-XXXXXX";
    root_ = mkdtemp(pattern);
    dir_ = root_ / "data" / "com.falavia.desktop";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_, dir_;
};

TEST_F(FolderLockTest, ASecondLockOnTheFolderIsBusyUntilTheFirstEnds) {
  {
    FolderLock first(dir_);
    EXPECT_EQ(first.state(), State::held);
    EXPECT_TRUE(fs::is_directory(dir_));  // made on a first start
    std::ofstream(dir_ / "app_data.json") << "{\"k\":1}";

    FolderLock second(dir_);
    EXPECT_EQ(second.state(), State::busy);
  }
  // The busy attempt left the learner's files as they were.
  std::ifstream in(dir_ / "app_data.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\"k\":1}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);  // and the lock file

  FolderLock again(dir_);
  EXPECT_EQ(again.state(), State::held);
}

TEST_F(FolderLockTest, AProgramTheAppStartsDoesNotKeepTheLock) {
  pid_t child = 0;
  {
    FolderLock lock(dir_);
    ASSERT_EQ(lock.state(), State::held);
    // Like a browser started by the app, it outlives the lock's owner.
    char sleep[] = "sleep", secs[] = "30";
    char* argv[] = {sleep, secs, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  FolderLock next(dir_);
  EXPECT_EQ(next.state(), State::held);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(FolderLockTest, IsUnavailableWhereTheFolderCannotBeMade) {
  std::ofstream(root_ / "data") << "a file where the folder should be";
  FolderLock lock(dir_);
  EXPECT_EQ(lock.state(), State::unavailable);
  EXPECT_FALSE(lock.error().empty());
}

}  // namespace
