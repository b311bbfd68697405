/*
 * Tests the progress-file and zoom commands by dispatching them by name through a Registry over
 * fake window controls. The fixture's ViewControls callbacks record the zoom they were given and
 * the name and title a save dialog was opened with, and they answer that dialog with a path the
 * test picks. Each call blocks on a promise until the command replies. TempHome points HOME and
 * XDG_DATA_HOME at a fresh folder, so the data folder the tests inspect belongs to the running
 * test alone. The tests check the files written, and they check that refused arguments touch
 * neither the disk, the dialog nor the zoom control.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <regex>

#include "app/zoom.h"
#include "commands/progress_file.h"
#include "temp_home.h"

namespace {
namespace fs = std::filesystem;
using namespace falavia::commands;

// Turns the callback-style Reply into a blocking get(): the reply's callback fulfils the promise,
// and get() waits on its future. The promise is declared first so that it is built before
// get_future() and the capturing lambda use it. The lambda captures this, so an Awaited must stay
// where it was built until the command has answered.
struct Awaited {
  std::promise<Answer> promise;
  std::future<Answer> future = promise.get_future();
  Reply reply{[this](Answer a) { promise.set_value(std::move(a)); }};
  Answer get() { return future.get(); }
};

// The smallest text the tests treat as a valid progress file. The written copies are compared byte
// for byte against it.
const std::string kProgress = R"({"format":"falavia-progress","version":1,"files":{}})";

// The commands over a window that records what it was asked: the zoom it
// was set to, and the name a save dialog suggested (answering with
// `chosen_`, or cancelling when that is empty).
class ProgressFile : public TempHome {
 protected:
  // Only the label "main" exists, which is the label call() dispatches from. choose_save_path
  // answers at once, inside the call, so the command's save completes before call() returns.
  ProgressFile() {
    falavia::platform::ViewControls windows;
    windows.exists = [](std::string_view label) { return label == "main"; };
    windows.zoom = [this](std::string_view, std::optional<double> zoom) -> falavia::Result<void> {
      zoomed_ = zoom;
      zoom_calls_++;
      return {};
    };
    windows.choose_save_path = [this](std::string_view, const std::string& suggested, const std::string& title,
                                      falavia::platform::ViewControls::SavePathDone done) {
      suggested_ = suggested;
      title_ = title;
      // When chosen_ has been reset, this passes an empty optional, which the save test expects to
      // come back as a null answer, with nothing written.
      done(chosen_);
    };
    register_progress_commands(registry_, windows);
  }

  // Dispatches as if from the "main" window and blocks until the reply arrives, so the answer is
  // final when this returns.
  Answer call(const std::string& name, Json args) {
    Awaited a;
    registry_.dispatch({name, std::move(args), "main", 1, nullptr}, a.reply);
    return a.get();
  }

  // A missing data folder counts as empty, so a test that only refuses arguments can assert that
  // no folder or file was made.
  std::vector<fs::path> kept() const {
    std::vector<fs::path> out;
    if (!fs::exists(data_dir())) return out;
    for (const auto& e : fs::directory_iterator(data_dir())) out.push_back(e.path());
    return out;
  }

  Registry registry_;
  std::optional<double> zoomed_;
  int zoom_calls_ = 0;
  std::string suggested_;
  std::string title_;
  std::optional<fs::path> chosen_;
};

// The two contents differ by a trailing space, so each saved copy can be told apart. The names
// must still differ when both calls fall in the same second, and the regex's optional "-N" suffix
// allows for that. The timestamp is the compact UTC form, eight digits, T, six digits, Z.
TEST_F(ProgressFile, KeepBeforeImportWritesADatedCopyBesideTheDataFilesNeverOverAnother) {
  const Answer first = call("keep_before_import", {{"contents", kProgress}});
  ASSERT_TRUE(first.ok()) << first.error();
  const Answer second = call("keep_before_import", {{"contents", kProgress + " "}});
  ASSERT_TRUE(second.ok()) << second.error();

  const fs::path a = first->get<std::string>(), b = second->get<std::string>();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), data_dir());
  EXPECT_TRUE(std::regex_match(a.filename().string(),
                               std::regex(R"(falavia-progress\.before-import-\d{8}T\d{6}Z(-\d+)?\.json)")));
  EXPECT_EQ(slurp(a), kProgress);
  EXPECT_EQ(slurp(b), kProgress + " ");
  EXPECT_EQ(kept().size(), 2u);
}

// Each case must fail with exactly this message. The oversized case is one byte over
// kProgressFileLimit, so it lands just past the boundary.
TEST_F(ProgressFile, RefusedArgumentsRunNothing) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"keep_before_import", {{"contents", "{\"format\":\"other\"}"}},
       "invalid args `contents` for command `keep_before_import`: not a progress file"},
      {"keep_before_import", {{"contents", "not json"}},
       "invalid args `contents` for command `keep_before_import`: not a progress file"},
      {"keep_before_import", {{"contents", "[\"falavia-progress\"]"}},
       "invalid args `contents` for command `keep_before_import`: not a progress file"},
      {"keep_before_import", {{"contents", std::string(kProgressFileLimit + 1, ' ')}},
       "invalid args `contents` for command `keep_before_import`: more than 20971520 bytes"},
      {"keep_before_import", Json::object(),
       "invalid args `contents` for command `keep_before_import`: command keep_before_import missing required "
       "key contents"},
      {"save_progress_file", {{"name", "../escape.json"}, {"contents", "{}"}},
       "invalid args `name` for command `save_progress_file`: not a plain file name"},
      {"save_progress_file", {{"name", ""}, {"contents", "{}"}},
       "invalid args `name` for command `save_progress_file`: not a plain file name"},
      {"set_zoom", {{"zoom", 3.5}}, "invalid args `zoom` for command `set_zoom`: not null or a zoom from 0.5 to 2"},
      {"set_zoom", {{"zoom", "1.5"}}, "invalid args `zoom` for command `set_zoom`: not null or a zoom from 0.5 to 2"},
      {"set_zoom", Json::object(),
       "invalid args `zoom` for command `set_zoom`: command set_zoom missing required key zoom"},
  };
  for (const Case& c : cases) {
    const Answer a = call(c.command, c.args);
    ASSERT_FALSE(a.ok()) << c.command << " " << c.args.dump().substr(0, 80);
    EXPECT_EQ(a.error(), c.error);
  }
  // These three checks together show that no refused command reached the disk, the dialog or the
  // zoom control.
  EXPECT_TRUE(kept().empty());
  EXPECT_TRUE(suggested_.empty());  // no dialog was shown
  EXPECT_EQ(zoom_calls_, 0);
}

TEST_F(ProgressFile, SaveWritesWhereTheLearnerChoseAndACancelWritesNothing) {
  fs::create_directories(root_ / "docs");
  chosen_ = root_ / "docs" / "mine.json";
  // The non-ASCII contents check that the bytes are written unchanged. The name and title must
  // reach the dialog as given.
  const Answer saved = call("save_progress_file", {{"name", "falavia-progress-2026-12-17.json"},
                                                   {"contents", "{\"a\":\"ção\"}"},
                                                   {"title", "Fortschritt exportieren"}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(suggested_, "falavia-progress-2026-12-17.json");
  EXPECT_EQ(title_, "Fortschritt exportieren");
  // The answer is the path the dialog returned, as a string.
  EXPECT_EQ(*saved, Json(chosen_->string()));
  EXPECT_EQ(slurp(*chosen_), "{\"a\":\"ção\"}");

  // Saved again over the same file: replaced whole, also when shorter.
  ASSERT_TRUE(call("save_progress_file", {{"name", "x.json"}, {"contents", "{}"}}).ok());
  EXPECT_EQ(slurp(*chosen_), "{}");

  // With no path chosen the dialog cancels, and the command answers null rather than an error.
  chosen_.reset();
  const Answer cancelled = call("save_progress_file", {{"name", "x.json"}, {"contents", "{}"}});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled->is_null());

  // The parent folders do not exist, and the save does not create them. The write error is passed
  // back as the answer's error text.
  chosen_ = root_ / "missing" / "folder" / "x.json";
  const Answer failed = call("save_progress_file", {{"name", "x.json"}, {"contents", "{}"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "write: No such file or directory (os error 2)");
}

TEST_F(ProgressFile, ZoomIsReadFromTheDataFolderAndSetThroughTheWindow) {
  // Before anything is stored, get_zoom answers null. The value store_zoom writes into data_dir()
  // is what get_zoom then reads.
  EXPECT_TRUE(call("get_zoom", nullptr)->is_null());
  fs::create_directories(data_dir());
  ASSERT_TRUE(falavia::app::store_zoom(data_dir(), 1.25).ok());
  EXPECT_EQ(*call("get_zoom", nullptr), Json(1.25));

  ASSERT_TRUE(call("set_zoom", {{"zoom", 1.5}}).ok());
  EXPECT_EQ(zoomed_, 1.5);
  // A null zoom is passed through to the window as an empty optional. zoom_calls_ shows that each
  // set_zoom reaches the window exactly once.
  ASSERT_TRUE(call("set_zoom", {{"zoom", nullptr}}).ok());
  EXPECT_EQ(zoomed_, std::nullopt);
  EXPECT_EQ(zoom_calls_, 2);
}

}  // namespace
