#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <sstream>

#include "commands/host_commands.h"
#include "temp_home.h"

namespace {
namespace fs = std::filesystem;
using falavia::commands::Outcome;
using falavia::commands::read_data_file;
using falavia::commands::write_data_file;

class DataFiles : public TempHome {
 protected:
  Outcome read(const std::string& name) { return read_data_file(name, log_); }
  Outcome write(const std::string& name, const std::string& text) {
    return write_data_file(name, text, log_);
  }
  std::ostringstream log_;
};

TEST_F(DataFiles, MissingFileFailsWithOsError2AfterLoggingThePath) {
  const Outcome r = read("app_data.json");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "read: No such file or directory (os error 2)");
  EXPECT_EQ(log_.str(), "[read_data_file] path: \"" + (data_dir() / "app_data.json").string() + "\"\n");
  EXPECT_FALSE(fs::exists(data_dir()));  // reading creates nothing
}

TEST_F(DataFiles, FirstWriteCreatesTheFolderAndRewritesReplaceWholly) {
  ASSERT_TRUE(write("app_data.json", "{\"word_progress\":{\"Bom dia\":{\"lvl\":3}}}").ok);
  EXPECT_EQ(log_.str(), "[write_data_file] path: \"" + (data_dir() / "app_data.json").string() + "\"\n");
  EXPECT_TRUE(fs::is_directory(data_dir()));

  ASSERT_TRUE(write("app_data.json", "{}").ok);  // shorter
  EXPECT_EQ(slurp(data_dir() / "app_data.json"), "{}");
  const Outcome r = read("app_data.json");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "{}");

  ASSERT_TRUE(write("user_custom.json", "").ok);
  EXPECT_EQ(read("user_custom.json").value, "");
  EXPECT_TRUE(read("user_custom.json").ok);
  // no temporary files are left behind
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 2);
}

TEST_F(DataFiles, TextRoundTripsByteForByte) {
  const std::string text = "{\"w\":\"ol\xC3\xA1 \xE2\x82\xAC \\u0000\",\n\"z\":\"\xF0\x9F\x98\x80\"}";
  ASSERT_TRUE(write("app_data.json", text).ok);
  EXPECT_EQ(read("app_data.json").value, text);
}

TEST_F(DataFiles, InvalidUtf8IsRefused) {
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "app_data.json") << "{\"a\":\"\xC3\x28\"}";
  const Outcome r = read("app_data.json");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "read: stream did not contain valid UTF-8");
}

TEST_F(DataFiles, OnlyPlainFileNamesAreAccepted) {
  fs::create_directories(root_ / "data");
  std::ofstream(root_ / "data" / "secret.json") << "outside";
  const std::string refused[] = {"", ".", "..", "../secret.json", "sub/app_data.json",
                                 "/etc/passwd", std::string("a\0b", 3)};
  for (const std::string& name : refused) {
    const Outcome w = write(name, "x");
    const Outcome r = read(name);
    EXPECT_FALSE(w.ok) << name;
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(w.value.get<std::string>().rfind("path: ", 0), 0u) << w.value;
    EXPECT_EQ(r.value.get<std::string>().rfind("path: ", 0), 0u) << r.value;
  }
  EXPECT_EQ(slurp(root_ / "data" / "secret.json"), "outside");
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_EQ(log_.str(), "");  // refused before the path line
}

TEST_F(DataFiles, AWriteFailingHalfwayKeepsTheOldContent) {
  ASSERT_TRUE(write("app_data.json", "old progress").ok);
  // A file-size limit makes the write fail after its first bytes, as a full
  // disk would.
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  const Outcome r = write("app_data.json", std::string(1000, 'n'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "write: File too large (os error 27)");
  EXPECT_EQ(slurp(data_dir() / "app_data.json"), "old progress");
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1);
}

TEST_F(DataFiles, ReplacementIsAtomicForReadersHoldingTheOldFile) {
  ASSERT_TRUE(write("app_data.json", "first version").ok);
  std::ifstream held(data_dir() / "app_data.json");
  ASSERT_TRUE(write("app_data.json", "second").ok);
  // The old file was replaced by a new one, never cut and rewritten in place.
  std::ostringstream old;
  old << held.rdbuf();
  EXPECT_EQ(old.str(), "first version");
  EXPECT_EQ(slurp(data_dir() / "app_data.json"), "second");
}

TEST_F(DataFiles, NewFilesGetTheUsualModeAndRewritesKeepTheirs) {
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(write("app_data.json", "a").ok);
  struct stat st {};
  ASSERT_EQ(stat((data_dir() / "app_data.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  chmod((data_dir() / "app_data.json").c_str(), 0600);
  ASSERT_TRUE(write("app_data.json", "b").ok);
  ASSERT_EQ(stat((data_dir() / "app_data.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(old_mask);
}

TEST_F(DataFiles, ADataFolderThatIsAFileFailsToCreate) {
  fs::create_directories(root_ / "data");
  std::ofstream(root_ / "data" / "com.falavia.desktop") << "not a folder";
  const Outcome r = write("app_data.json", "x");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("create dir: ", 0), 0u) << r.value;
  EXPECT_NE(r.value.get<std::string>().find("(os error "), std::string::npos);
}

TEST(QuotedPath, EscapesLikeAStringLiteral) {
  using falavia::commands::quoted_path;
  EXPECT_EQ(quoted_path("/home/ana/x.json"), "\"/home/ana/x.json\"");
  EXPECT_EQ(quoted_path("/a \"b\"\\c"), "\"/a \\\"b\\\"\\\\c\"");
  EXPECT_EQ(quoted_path("/t\tn\nr\r\x01" "\x7f"), "\"/t\\tn\\nr\\r\\u{1}\\u{7f}\"");
  EXPECT_EQ(quoted_path("/p\xC3\xA3o"), "\"/p\xC3\xA3o\"");
}

}  // namespace
