#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <set>
#include <regex>
#include <sstream>

#include "commands/host_commands.h"
#include "temp_home.h"

namespace {
namespace fs = std::filesystem;
using falavia::Result;
using falavia::commands::read_data_file;
using falavia::commands::write_data_file;

class DataFiles : public TempHome {
 protected:
  Result<std::string> read(const std::string& name) { return read_data_file(name, log_); }
  Result<void> write(const std::string& name, const std::string& text) {
    return write_data_file(name, text, log_);
  }
  std::ostringstream log_;
};

TEST_F(DataFiles, MissingFileFailsWithOsError2AfterLoggingThePath) {
  const auto r = read("app_data.json");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read: No such file or directory (os error 2)");
  EXPECT_EQ(log_.str(), "[read_data_file] path: \"" + (data_dir() / "app_data.json").string() + "\"\n");
  EXPECT_FALSE(fs::exists(data_dir()));  // reading creates nothing
}

TEST_F(DataFiles, FirstWriteCreatesTheFolderAndRewritesReplaceWholly) {
  ASSERT_TRUE(write("app_data.json", "{\"word_progress\":{\"Bom dia\":{\"lvl\":3}}}").ok());
  EXPECT_EQ(log_.str(), "[write_data_file] path: \"" + (data_dir() / "app_data.json").string() + "\"\n");
  EXPECT_TRUE(fs::is_directory(data_dir()));

  ASSERT_TRUE(write("app_data.json", "{}").ok());  // shorter
  EXPECT_EQ(slurp(data_dir() / "app_data.json"), "{}");
  const auto r = read("app_data.json");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(*r, "{}");

  ASSERT_TRUE(write("user_custom.json", "").ok());
  EXPECT_EQ(*read("user_custom.json"), "");
  EXPECT_TRUE(read("user_custom.json").ok());
  // no temporary files are left behind
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 2);
}

TEST_F(DataFiles, TextRoundTripsByteForByte) {
  const std::string text = "{\"w\":\"ol\xC3\xA1 \xE2\x82\xAC \\u0000\",\n\"z\":\"\xF0\x9F\x98\x80\"}";
  ASSERT_TRUE(write("app_data.json", text).ok());
  EXPECT_EQ(*read("app_data.json"), text);
}

TEST_F(DataFiles, InvalidUtf8IsRefused) {
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "app_data.json") << "{\"a\":\"\xC3\x28\"}";
  const auto r = read("app_data.json");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "read: stream did not contain valid UTF-8");
}

TEST_F(DataFiles, OnlyPlainFileNamesAreAccepted) {
  fs::create_directories(root_ / "data");
  std::ofstream(root_ / "data" / "secret.json") << "outside";
  const std::string refused[] = {"", ".", "..", "../secret.json", "sub/app_data.json",
                                 "/etc/passwd", std::string("a\0b", 3)};
  for (const std::string& name : refused) {
    const auto w = write(name, "x");
    const auto r = read(name);
    EXPECT_FALSE(w.ok()) << name;
    EXPECT_FALSE(r.ok()) << name;
    EXPECT_EQ(w.error().rfind("path: ", 0), 0u) << w.error();
    EXPECT_EQ(r.error().rfind("path: ", 0), 0u) << r.error();
  }
  EXPECT_EQ(slurp(root_ / "data" / "secret.json"), "outside");
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_EQ(log_.str(), "");  // refused before the path line
}

TEST_F(DataFiles, AWriteFailingHalfwayKeepsTheOldContent) {
  ASSERT_TRUE(write("app_data.json", "old progress").ok());
  // A file-size limit makes the write fail after its first bytes, as a full
  // disk would.
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  const auto r = write("app_data.json", std::string(1000, 'n'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "write: File too large (os error 27)");
  EXPECT_EQ(slurp(data_dir() / "app_data.json"), "old progress");
  EXPECT_EQ(std::distance(fs::directory_iterator(data_dir()), fs::directory_iterator()), 1);
}

TEST_F(DataFiles, ReplacementIsAtomicForReadersHoldingTheOldFile) {
  ASSERT_TRUE(write("app_data.json", "first version").ok());
  std::ifstream held(data_dir() / "app_data.json");
  ASSERT_TRUE(write("app_data.json", "second").ok());
  // The old file was replaced by a new one, never cut and rewritten in place.
  std::ostringstream old;
  old << held.rdbuf();
  EXPECT_EQ(old.str(), "first version");
  EXPECT_EQ(slurp(data_dir() / "app_data.json"), "second");
}

TEST_F(DataFiles, NewFilesGetTheUsualModeAndRewritesKeepTheirs) {
  const mode_t old_mask = umask(022);
  ASSERT_TRUE(write("app_data.json", "a").ok());
  struct stat st {};
  ASSERT_EQ(stat((data_dir() / "app_data.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  chmod((data_dir() / "app_data.json").c_str(), 0600);
  ASSERT_TRUE(write("app_data.json", "b").ok());
  ASSERT_EQ(stat((data_dir() / "app_data.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(old_mask);
}

TEST_F(DataFiles, ADataFolderThatIsAFileFailsToCreate) {
  fs::create_directories(root_ / "data");
  std::ofstream(root_ / "data" / "com.falavia.desktop") << "not a folder";
  const auto r = write("app_data.json", "x");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("create dir: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos);
}

// Names in the data folder, sorted.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST_F(DataFiles, UnfinishedWritesOfTheFileAreRemovedAndNothingElse) {
  ASSERT_TRUE(write("app_data.json", "{}").ok());
  const fs::path d = data_dir();
  // Left by writers killed mid-write.
  for (const char* stale : {".app_data.json.AbC123", ".app_data.json.zzzzzz"})
    std::ofstream(d / stale) << "{\"word_pro";
  // Not ours to remove: other names, another data file's, a folder, a link.
  const std::set<std::string> others = {".app_data.json.tmp", ".app_data.json.ABCDEFG", "app_data.json.AbC123",
                                        ".user_custom.json.AbC123", ".app_data.json.dir123", ".app_data.json.lnk123",
                                        ".app_data.json.Held00"};
  for (const char* name : {".app_data.json.tmp", ".app_data.json.ABCDEFG", "app_data.json.AbC123",
                           ".user_custom.json.AbC123"})
    std::ofstream(d / name) << "x";
  fs::create_directory(d / ".app_data.json.dir123");
  std::ofstream(root_ / "elsewhere") << "keep";
  fs::create_symlink(root_ / "elsewhere", d / ".app_data.json.lnk123");
  // One still being written by another running instance: it holds the lock.
  std::ofstream(d / ".app_data.json.Held00") << "{";
  const int held = open((d / ".app_data.json.Held00").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ASSERT_TRUE(write("app_data.json", "{\"a\":1}").ok());
  close(held);
  std::set<std::string> expected = others;
  expected.insert("app_data.json");
  EXPECT_EQ(names_in(d), expected);
  EXPECT_EQ(slurp(root_ / "elsewhere"), "keep");
  EXPECT_NE(log_.str().find("removed an unfinished write: \"" + (d / ".app_data.json.AbC123").string() + "\""),
            std::string::npos) << log_.str();

  // Writing the other file removes only its own.
  std::ofstream(d / ".app_data.json.Xy9876") << "{";
  ASSERT_TRUE(write("user_custom.json", "[]").ok());
  EXPECT_TRUE(fs::exists(d / ".app_data.json.Xy9876"));
  EXPECT_FALSE(fs::exists(d / ".user_custom.json.AbC123"));
}

// The old file is put in place by someone else (a crash of the page's first
// save never happens here: the file is what the learner had).
class DamagedFiles : public DataFiles {
 protected:
  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(data_dir());
    std::ofstream(data_dir() / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::vector<fs::path> kept(const std::string& name) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data_dir()))
      if (e.path().filename().string().rfind(name + ".damaged-", 0) == 0) out.push_back(e.path());
    return out;
  }
};

TEST_F(DamagedFiles, ADamagedFileIsKeptOnceBeforeItIsReplaced) {
  const std::pair<const char*, std::string> damaged[] = {
      {"cut short", "{\"word_progress\":{\"Bom dia\":{\"lvl\":4,\"ne"},
      {"not JSON", "lorem ipsum"},
      {"invalid UTF-8", "{\"word_progress\":{\"Ol\xE1\":{\"lvl\":4,\"next\":1}}}"},
      {"a stray byte after the document", std::string("{}\0", 3)},
      // The page reads any other shape as an empty document.
      {"an array where the document belongs", "[{\"word_progress\":{}}]"},
      {"null", "null"},
      // The page skips one byte-order mark, not two.
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}"},
  };
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    TearDown();
    SetUp();
    log_.str("");
    put("app_data.json", bytes);
    ASSERT_TRUE(write("app_data.json", "{\"word_progress\":{}}").ok());
    EXPECT_EQ(slurp(data_dir() / "app_data.json"), "{\"word_progress\":{}}");
    const auto copies = kept("app_data.json");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(slurp(copies[0]), bytes);
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(),
                                 std::regex(R"(app_data\.json\.damaged-\d{8}T\d{6}Z)")))
        << copies[0];
    EXPECT_NE(log_.str().find("kept the damaged old file as"), std::string::npos);
    // Later saves replace the healthy file without keeping anything.
    ASSERT_TRUE(write("app_data.json", "{\"word_progress\":{\"a\":{}}}").ok());
    EXPECT_EQ(kept("app_data.json").size(), 1u);
  }
}

TEST_F(DamagedFiles, HealthyEmptyAndOwnFilesAreNotKept) {
  // What the page uses, also behind the byte-order mark an editor may write;
  // an empty file holds nothing.
  const std::pair<const char*, std::string> healthy[] = {
      {"app_data.json", "{\"word_progress\":{}}"},
      {"app_data.json", "\xEF\xBB\xBF{\"word_progress\":{\"Ol\xC3\xA1\":{\"lvl\":3,\"next\":0}}}"},
      {"user_custom.json", "\xEF\xBB\xBF [\"Ol\xC3\xA1\"]\n"},
      {"app_data.json", ""},
  };
  for (const auto& [name, old] : healthy) {
    put(name, old);
    ASSERT_TRUE(write(name, "{}").ok());
  }
  // What this process wrote itself is not checked again, whatever it holds.
  ASSERT_TRUE(write("user_custom.json", "[\"cut").ok());
  ASSERT_TRUE(write("user_custom.json", "[]").ok());
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"app_data.json", "user_custom.json"}));
}

TEST_F(DamagedFiles, EachDamagedContentIsKeptOnceAndNeverOverwritten) {
  put("user_custom.json", "[\"Olá\",");
  ASSERT_TRUE(write("user_custom.json", "[]").ok());
  // The same damage put back (a backup restored): already kept.
  put("user_custom.json", "[\"Olá\",");
  ASSERT_TRUE(write("user_custom.json", "[]").ok());
  ASSERT_EQ(kept("user_custom.json").size(), 1u);
  // Another damage within the same second gets a name of its own.
  put("user_custom.json", "[\"Sim\",");
  ASSERT_TRUE(write("user_custom.json", "[]").ok());
  std::set<std::string> contents;
  for (const auto& p : kept("user_custom.json")) contents.insert(slurp(p));
  EXPECT_EQ(contents, (std::set<std::string>{"[\"Olá\",", "[\"Sim\","}));
}

// A file that exists but cannot be read (no permission here; an I/O error or
// a lost network share alike) is never replaced: the write fails, and the
// file is saved over again once it can be read.
TEST_F(DamagedFiles, AFileThatCannotBeReadIsNotReplaced) {
  const std::string held = "{\"word_progress\":{\"Ol\xC3\xA1\":{\"lvl\":5,\"next\":0}}}";
  put("app_data.json", held);
  const fs::path file = data_dir() / "app_data.json";
  chmod(file.c_str(), 0);
  // Root reads any file: then the reading and writing is done by a child
  // that has become an ordinary user owning the folder.
  const bool as_root = geteuid() == 0;
  if (as_root) {
    for (const auto& e : fs::recursive_directory_iterator(root_)) lchown(e.path().c_str(), 65534, 65534);
    chown(root_.c_str(), 65534, 65534);
  }
  const auto body = [&]() -> int {
    const auto refused_read = read("app_data.json");
    if (refused_read || refused_read.error() != "read: Permission denied (os error 13)") return 2;
    const auto refused_write = write("app_data.json", "{\"probe\":1}");
    if (refused_write || refused_write.error() != "write: Permission denied (os error 13)") return 3;
    if (names_in(data_dir()) != std::set<std::string>{"app_data.json"}) return 4;
    // Readable again: the next save goes ahead.
    if (chmod(file.c_str(), 0600) != 0) return 5;
    if (const auto again = read("app_data.json"); !again || *again != held) return 5;
    return write("app_data.json", "{\"probe\":2}").ok() ? 0 : 6;
  };
  if (as_root) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
      _exit(body());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  } else {
    ASSERT_EQ(body(), 0);
  }
  EXPECT_EQ(slurp(file), "{\"probe\":2}");
  EXPECT_TRUE(kept("app_data.json").empty());
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Root can read a file of mode 000: it is saved over, and the new file is
  // the learner's to read and write again, not a copy of the 000.
  if (as_root) {
    chmod(file.c_str(), 0);
    ASSERT_TRUE(write("app_data.json", "{}").ok());
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(DataFiles, NonRegularFilesInPlaceFailToReadAndAreNeverKept) {
  fs::create_directories(data_dir());
  // A folder: nothing can be read or written in its place, and it stays.
  fs::create_directory(data_dir() / "app_data.json");
  EXPECT_EQ(read("app_data.json").error(), "read: Is a directory (os error 21)");
  const auto w = write("app_data.json", "{}");
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.error().rfind("write: ", 0), 0u) << w.error();
  EXPECT_TRUE(fs::is_directory(data_dir() / "app_data.json"));
  // A link to itself: unreadable even for root; a save replaces the link.
  fs::create_symlink("user_custom.json", data_dir() / "user_custom.json");
  EXPECT_EQ(read("user_custom.json").error(), "read: Too many levels of symbolic links (os error 40)");
  ASSERT_TRUE(write("user_custom.json", "[]").ok());
  EXPECT_EQ(*read("user_custom.json"), "[]");
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"app_data.json", "user_custom.json"}));
}

// New data files get 0666 less the umask without the process's umask ever
// changing: files other threads create meanwhile keep theirs.
TEST_F(DataFiles, FilesOtherThreadsCreateMeanwhileKeepTheUmask) {
  const mode_t old_mask = umask(022);
  fs::create_directories(data_dir());
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  std::atomic<bool> done{false};
  std::atomic<int> created{0};
  std::atomic<int> unmasked{0};
  std::thread creator([&] {
    for (int n = 0; !done; n++) {
      const fs::path file = other / std::to_string(n);
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644) unmasked++;
      if (fd >= 0) ::close(fd);
      ::unlink(file.c_str());
      created++;
    }
  });
  std::set<std::string> modes;
  // The moment a process-wide umask change leaves open is short: many
  // writes, so that files made meanwhile are many too.
  for (int i = 0; i < 1000; i++) {
    fs::remove(data_dir() / "app_data.json");  // each write makes a new file
    ASSERT_TRUE(write("app_data.json", "{}").ok());
    struct stat st {};
    ASSERT_EQ(stat((data_dir() / "app_data.json").c_str(), &st), 0);
    modes.insert(std::to_string(st.st_mode & 0777));
  }
  done = true;
  creator.join();
  EXPECT_GT(created.load(), 0);
  EXPECT_EQ(unmasked.load(), 0) << "of " << created.load() << " files made meanwhile";
  EXPECT_EQ(modes, (std::set<std::string>{std::to_string(0644)}));
  umask(old_mask);
}

// Set-user-id, set-group-id and sticky bits are nobody's business in a data
// file: a rewrite keeps the permission bits only.
TEST_F(DataFiles, ARewriteCarriesNoSpecialModeBits) {
  ASSERT_TRUE(write("app_data.json", "{}").ok());
  const fs::path file = data_dir() / "app_data.json";
  ASSERT_EQ(chmod(file.c_str(), 07640), 0);
  ASSERT_TRUE(write("app_data.json", "{\"a\":1}").ok());
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A FIFO (or a device) named like a data file would block a read on the
// window's thread: refused at once, and left where it is.
TEST_F(DataFiles, AFifoInAFilesPlaceIsRefusedWithoutBlocking) {
  fs::create_directories(data_dir());
  const fs::path fifo = data_dir() / "app_data.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto read_answer = std::async(std::launch::async, [&] { return read("app_data.json"); });
  const bool read_back = read_answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  auto write_answer = std::async(std::launch::async, [&] { return write("app_data.json", "{}"); });
  const bool write_back = write_answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!read_back || !write_back) {
    // Unblock whatever waits on the FIFO so the test can end.
    ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    FAIL() << "a command blocked on the FIFO";
  }
  EXPECT_EQ(read_answer.get().error(), "read: not a regular file");
  EXPECT_EQ(write_answer.get().error(), "write: not a regular file");
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"app_data.json"}));
}

// A data file kept elsewhere (a synced folder) through a link stays a link:
// the file it leads to is replaced, in its own folder, also through a chain
// of links and when it does not exist yet.
TEST_F(DataFiles, ALinkedDataFileStaysALinkAndItsTargetIsReplaced) {
  fs::create_directories(data_dir());
  const fs::path synced = root_ / "synced";
  fs::create_directories(synced);
  std::ofstream(synced / "progress.json") << "{\"old\":1}";
  fs::create_symlink(synced / "progress.json", data_dir() / "app_data.json");
  fs::create_symlink("../../synced/chain.json", data_dir() / "user_custom.json");
  fs::create_symlink("words.json", synced / "chain.json");  // not there yet
  ASSERT_TRUE(write("app_data.json", "{\"new\":2}").ok());
  ASSERT_TRUE(write("user_custom.json", "[\"Sim\"]").ok());
  EXPECT_TRUE(fs::is_symlink(data_dir() / "app_data.json"));
  EXPECT_TRUE(fs::is_symlink(data_dir() / "user_custom.json"));
  EXPECT_TRUE(fs::is_symlink(synced / "chain.json"));
  EXPECT_EQ(slurp(synced / "progress.json"), "{\"new\":2}");
  EXPECT_EQ(slurp(synced / "words.json"), "[\"Sim\"]");
  EXPECT_EQ(*read("app_data.json"), "{\"new\":2}");
  EXPECT_EQ(*read("user_custom.json"), "[\"Sim\"]");
  // Nothing left over on either side of the links.
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"app_data.json", "user_custom.json"}));
  EXPECT_EQ(names_in(synced), (std::set<std::string>{"chain.json", "progress.json", "words.json"}));
}

TEST(QuotedPath, EscapesLikeAStringLiteral) {
  using falavia::commands::quoted_path;
  EXPECT_EQ(quoted_path("/home/ana/x.json"), "\"/home/ana/x.json\"");
  EXPECT_EQ(quoted_path("/a \"b\"\\c"), "\"/a \\\"b\\\"\\\\c\"");
  EXPECT_EQ(quoted_path("/t\tn\nr\r\x01" "\x7f"), "\"/t\\tn\\nr\\r\\u{1}\\u{7f}\"");
  EXPECT_EQ(quoted_path("/p\xC3\xA3o"), "\"/p\xC3\xA3o\"");
}

}  // namespace
