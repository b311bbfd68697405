#include "commands/host_commands.h"

#include <ostream>
#include <thread>

#include "app/description.h"
#include "base/spawn.h"

namespace falavia::commands {

Outcome get_app_version() { return Outcome::success(app::kVersion); }

// Only web addresses reach the system opener, and only as an argument:
// no shell ever sees the text.
Outcome open_url(const std::string& url) {
  const auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string{} : url.substr(0, colon);
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (scheme != "http" && scheme != "https")
    return Outcome::failure("open: only http and https addresses can be opened");
  if (url.find('\0') != std::string::npos) return Outcome::failure("open: invalid address");

  const auto ended = spawn_and_wait({"xdg-open", url});
  if (!ended) return Outcome::failure("open: " + ended.error());
  if (ended->success()) return Outcome::success();
  if (!ended->signalled)
    return Outcome::failure("open: xdg-open exited with status " + std::to_string(ended->code));
  return Outcome::failure("open: xdg-open was stopped by signal " + std::to_string(ended->code));
}

void register_host_commands(Registry& registry, ResizeWindow resize, std::ostream& log) {
  registry.add("read_data_file", {{"filename", Arg::Text}}, [&log](const Call& c) {
    return read_data_file(c.text("filename"), log);
  });
  registry.add("write_data_file", {{"filename", Arg::Text}, {"contents", Arg::Text}},
               [&log](const Call& c) {
                 return write_data_file(c.text("filename"), c.text("contents"), log);
               });
  registry.add("get_app_version", {}, [](const Call&) { return get_app_version(); });
  // A request may take long (a slow or silent server, name resolution); it
  // runs on its own thread so the window stays responsive meanwhile.
  registry.add_async("http_get", {{"url", Arg::Text}}, [](const Call& c, const Reply& reply) {
    std::thread([url = c.text("url"), reply] { reply.answer(http_get(url)); }).detach();
  });
  // The opener may take long too (a browser that starts slowly): it is
  // waited for on its own thread, so saves and every other call are
  // answered meanwhile, and its exit status still becomes the answer.
  registry.add_async("open_url", {{"url", Arg::Text}}, [](const Call& c, const Reply& reply) {
    std::thread([url = c.text("url"), reply] { reply.answer(open_url(url)); }).detach();
  });
  registry.add("resize_window", {{"width", Arg::U32}, {"height", Arg::U32}},
               [resize = std::move(resize)](const Call& c) {
                 if (!resize) return Outcome::failure("no main window");
                 const ResizeResult r = resize(app::kMainWindow, c.args["width"].get<std::uint32_t>(),
                                               c.args["height"].get<std::uint32_t>());
                 if (!r.found) return Outcome::failure("no main window");
                 if (!r.error.empty()) return Outcome::failure("resize: " + r.error);
                 return Outcome::success();
               });
}

}  // namespace falavia::commands
