/*
 * Implements the progress-file and zoom commands on top of the Registry. save_progress_file checks
 * its arguments, asks the view for a path, and writes the text whole from the dialog's callback.
 * keep_before_import checks the size and that the text is a progress object, then creates a new,
 * never-overwriting file in the data folder. get_zoom reads the stored factor, and set_zoom checks
 * the range and hands the view the factor or none. Every argument check runs before the view is
 * asked, so a bad call never opens a dialog.
 */
#include "commands/progress_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "app/paths.h"
#include "app/zoom.h"
#include "base/replace_file.h"
#include "base/fd.h"
#include "base/os_error.h"

namespace falavia::commands {
namespace fs = std::filesystem;

namespace {

// The format yields 16 characters plus the terminator, so the 32-byte buffer always holds it.
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Rejects empty names, "." and "..", slashes and NULs, so the suggested name is a single path
// component of at most 255 bytes.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

Result<void> check_size(const std::string& command, const std::string& contents) {
  if (contents.size() > kProgressFileLimit)
    return fail(invalid_args(command, "contents", "more than " + std::to_string(kProgressFileLimit) + " bytes"));
  return {};
}

// Only the page's own progress file is kept in the data folder.
bool is_progress_file(const std::string& contents) {
  // Parsing with exceptions disabled turns malformed text into a discarded value instead of a
  // throw.
  const auto doc = Json::parse(contents, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  const auto format = doc.find("format");
  return format != doc.end() && format->is_string() && *format == kProgressFormat;
}

// The descriptor is taken by value, so it is closed on every path; fsync runs before close so the
// data is on disk, and a failing close is reported too.
Result<void> write_to(Fd fd, const std::string& contents) {
  if (auto w = write_all(fd.get(), contents); !w) return w;
  if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
  return fd.close();
}

}  // namespace

// A file the learner chose may already hold an earlier export: it is
// replaced whole or not at all.
Result<void> write_progress_file(const fs::path& path, const std::string& contents) {
  if (auto replaced = replace_file(path, contents); !replaced) return fail("write: " + replaced.error());
  return {};
}

Result<fs::path> keep_before_import(const std::string& contents) {
  const auto dir = app::data_dir();
  if (!dir) return fail("path: unknown path");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail("create dir: " + os_error_text(ec));
  const std::string stamp = utc_stamp();
  // Two imports within one second each keep their own copy.
  for (int n = 0; n < 100; n++) {
    const fs::path kept =
        *dir / ("falavia-progress.before-import-" + stamp + (n ? "-" + std::to_string(n) : "") + ".json");
    // O_EXCL makes creation fail rather than overwrite, so an existing copy is never touched;
    // EEXIST moves on to the next name (stamp, stamp-1 … stamp-99).
    Fd fd(::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid() && errno == EEXIST) continue;
    if (!fd.valid()) return fail("write: " + os_error_text(errno));
    // A failed write unlinks the partial file so no half copy is left behind.
    if (auto written = write_to(std::move(fd), contents); !written) {
      ::unlink(kept.c_str());
      return fail("write: " + written.error());
    }
    (void)sync_path(*dir, true);
    return kept;
  }
  return fail("write: " + os_error_text(EEXIST));
}

void register_progress_commands(Registry& registry, platform::ViewControls view) {
  registry.add_async(
      "save_progress_file", {{"name", Arg::Text}, {"contents", Arg::Text}, {"title", Arg::Text, false}},
      [view](const Call& c, const Reply& reply) {
        const std::string& name = c.text("name");
        if (!is_plain_name(name))
          return reply.reject(invalid_args(c.command, "name", "not a plain file name"));
        if (auto size = check_size(c.command, c.text("contents")); !size) return reply.reject(size.error());
        if (!view.choose_save_path || !view.exists || !view.exists(c.window))
          return reply.reject("no main window");
        // The reply and a copy of the contents are captured because the dialog answers later; a
        // cancel resolves null rather than rejecting.
        view.choose_save_path(c.window, name, c.has("title") ? c.text("title") : std::string(),
                                 [reply, contents = c.text("contents")](std::optional<fs::path> path) {
                                   if (!path) return reply.resolve(nullptr);
                                   auto written = write_progress_file(*path, contents);
                                   if (!written) return reply.reject(written.error());
                                   reply.resolve(path->string());
                                 });
      });
  registry.add("keep_before_import", {{"contents", Arg::Text}}, [](const Call& c) -> Answer {
    if (auto size = check_size(c.command, c.text("contents")); !size) return fail(size.error());
    if (!is_progress_file(c.text("contents")))
      return fail(invalid_args(c.command, "contents", "not a progress file"));
    auto kept = keep_before_import(c.text("contents"));
    if (!kept) return fail(kept.error());
    return Json(kept->string());
  });
  registry.add("get_zoom", {}, [](const Call&) -> Answer {
    const auto dir = app::data_dir();
    const auto zoom = dir ? app::stored_zoom(*dir) : std::nullopt;
    return zoom ? Json(*zoom) : Json(nullptr);
  });
  // Declared Any so that null can arrive; the range is checked here, e.g. 0.4 or "1" are rejected
  // while 1.25 is kept.
  registry.add("set_zoom", {{"zoom", Arg::Any}}, [view](const Call& c) -> Answer {
    const Json& zoom = c.args["zoom"];
    std::optional<double> wanted;
    if (!zoom.is_null()) {
      if (!zoom.is_number() || !std::isfinite(zoom.get<double>()) || zoom.get<double>() < app::kMinZoom ||
          zoom.get<double>() > app::kMaxZoom)
        return fail(invalid_args(c.command, "zoom", "not null or a zoom from 0.5 to 2"));
      wanted = zoom.get<double>();
    }
    // The window is checked only after the argument, so a bad zoom is reported as invalid args
    // even without a window.
    if (!view.zoom || !view.exists || !view.exists(c.window)) return fail("no main window");
    return to_answer(view.zoom(c.window, wanted));
  });
}

}  // namespace falavia::commands
