#include "commands/host_commands.h"

#include <ostream>
#include <thread>

#include "app/description.h"
#include "platform/system.h"

namespace falavia::commands {

std::string get_app_version() { return app::kVersion; }

// Only web addresses reach the system opener, and only as an argument:
// no shell ever sees the text.
Result<void> open_url(const std::string& url) {
  const auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string{} : url.substr(0, colon);
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (scheme != "http" && scheme != "https")
    return fail("open: only http and https addresses can be opened");
  if (url.find('\0') != std::string::npos) return fail("open: invalid address");

  if (auto opened = platform::open_in_browser(url); !opened) return fail("open: " + opened.error());
  return {};
}

void register_host_commands(Registry& registry, Windows windows, std::ostream& log) {
  registry.add("read_data_file", {{"filename", Arg::Text}}, [&log](const Call& c) {
    return to_answer(read_data_file(c.text("filename"), log));
  });
  registry.add("write_data_file", {{"filename", Arg::Text}, {"contents", Arg::Text}},
               [&log](const Call& c) {
                 return to_answer(write_data_file(c.text("filename"), c.text("contents"), log));
               });
  registry.add("get_app_version", {}, [](const Call&) -> Answer { return Json(get_app_version()); });
  // A request may take long (a slow or silent server, name resolution); it
  // runs on its own thread so the window stays responsive meanwhile.
  registry.add_async("http_get", {{"url", Arg::Text}}, [](const Call& c, const Reply& reply) {
    std::thread([url = c.text("url"), reply] { reply.answer(to_answer(http_get(url))); }).detach();
  });
  // The opener may take long too (a browser that starts slowly): it is
  // waited for on its own thread, so saves and every other call are
  // answered meanwhile, and its exit status still becomes the answer.
  registry.add_async("open_url", {{"url", Arg::Text}}, [](const Call& c, const Reply& reply) {
    std::thread([url = c.text("url"), reply] { reply.answer(to_answer(open_url(url))); }).detach();
  });
  registry.add("resize_window", {{"width", Arg::U32}, {"height", Arg::U32}},
               [windows = std::move(windows)](const Call& c) -> Answer {
                 if (!windows.exists || !windows.exists(app::kMainWindow)) return fail("no main window");
                 const auto resized = windows.resize(app::kMainWindow, c.args["width"].get<std::uint32_t>(),
                                                     c.args["height"].get<std::uint32_t>());
                 if (!resized) return fail("resize: " + resized.error());
                 return Json(nullptr);
               });
}

}  // namespace falavia::commands
