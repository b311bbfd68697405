/*
 * Tests the command registry and the host commands registered on it. The registry checks a call's
 * arguments against each command's declared keys and types before running anything, and answers
 * through a Reply callback. The fixture registers the host commands with a window interface and a
 * log stream. Tests flip the window's existence flag and its resize error, and the log stays empty
 * while no command has run. Each call is dispatched and then awaited through a promise, so a
 * handler may answer on the dispatching thread or on another one.
 */
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "app/description.h"
#include "commands/host_commands.h"
#include "temp_home.h"

namespace {
using namespace falavia::commands;

// Collects the answer of one call.
struct Awaited {
  std::promise<Answer> promise;
  // The promise is declared first, so it is already constructed when this initializer takes its
  // future.
  std::future<Answer> future = promise.get_future();
  // A std::promise can be set only once, so this reply must be invoked at most once per call.
  Reply reply{[this](Answer a) { promise.set_value(std::move(a)); }};
  Answer get() { return future.get(); }
};

class Dispatcher : public TempHome {
 protected:
  // The resize function records "label WxH" before it checks resize_error_, so resized_ shows the
  // attempt even when the resize then fails.
  Dispatcher() {
    register_host_commands(
        registry_,
        Windows{[this](std::string_view) { return window_exists_; },
                [this](std::string_view label, std::uint32_t w, std::uint32_t h) -> falavia::Result<void> {
                  resized_ = std::string(label) + " " + std::to_string(w) + "x" + std::to_string(h);
                  if (!resize_error_.empty()) return falavia::fail(resize_error_);
                  return {};
                }},
        log_);
  }

  // Sends request id 1 with no channel opener, so any channel argument fails. The window label
  // defaults to "main", the window the tests expect to be allowed. get() blocks until the handler
  // answers.
  Answer call(const std::string& name, Json args, const std::string& window = "main") {
    Awaited a;
    registry_.dispatch({name, std::move(args), window, 1, nullptr}, a.reply);
    return a.get();
  }

  Registry registry_;
  std::ostringstream log_;
  std::string resized_;
  // Returned by the window existence check that register_host_commands receives.
  bool window_exists_ = true;
  // Empty means the resize succeeds; otherwise the text becomes the failure.
  std::string resize_error_;
};

// Each case fails at lookup or at argument checking. The error names the first bad key and what
// was expected: width -1 is an "invalid value" for u32, while 1.5 and "800" are an "invalid type".
TEST_F(Dispatcher, RejectsBeforeAnyCommandRuns) {
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"nope", nullptr, "command nope not found"},
      {"plugin:updater|check", nullptr, "command plugin:updater|check not found"},  // until registered
      {"read_data_file", nullptr,
       "invalid args `filename` for command `read_data_file`: command read_data_file missing "
       "required key filename"},
      {"read_data_file", Json::object(),
       "invalid args `filename` for command `read_data_file`: command read_data_file missing "
       "required key filename"},
      {"read_data_file", {{"filename", 5}},
       "invalid args `filename` for command `read_data_file`: invalid type: integer `5`, expected a "
       "string"},
      {"read_data_file", {{"filename", nullptr}},
       "invalid args `filename` for command `read_data_file`: invalid type: null, expected a string"},
      {"write_data_file", {{"filename", "app_data.json"}},
       "invalid args `contents` for command `write_data_file`: command write_data_file missing "
       "required key contents"},
      {"write_data_file", {{"filename", "app_data.json"}, {"contents", {{"a", 1}}}},
       "invalid args `contents` for command `write_data_file`: invalid type: map, expected a string"},
      {"resize_window", {{"width", -1}, {"height", 10}},
       "invalid args `width` for command `resize_window`: invalid value: integer `-1`, expected u32"},
      {"resize_window", {{"width", 10}, {"height", 4294967296ULL}},
       "invalid args `height` for command `resize_window`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"resize_window", {{"width", 1.5}, {"height", 10}},
       "invalid args `width` for command `resize_window`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"resize_window", {{"width", "800"}, {"height", 10}},
       "invalid args `width` for command `resize_window`: invalid type: string \"800\", expected u32"},
      // A page's text that looks like a slot of the rejection text stays as it is.
      {"resize_window", {{"width", "{expected}"}, {"height", 10}},
       "invalid args `width` for command `resize_window`: invalid type: string \"{expected}\", expected u32"},
      {"http_get", Json::array({"https://a"}),
       "invalid args for command `http_get`: invalid type: sequence, expected a map of named "
       "arguments"},
  };
  for (const Case& c : cases) {
    const Answer r = call(c.name, c.args);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << " " << c.args;
  }
  // The empty log, the untouched resized_ and the absent data directory together show that
  // rejection happened before any handler ran.
  EXPECT_EQ(log_.str(), "");  // no command ran: no path line
  EXPECT_EQ(resized_, "");
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

// The same command fails from window "other" and succeeds from "main", so permission depends on
// the calling window's label.
TEST_F(Dispatcher, OnlyTheWindowsPermissionSetMayRun) {
  const Answer r = call("get_app_version", nullptr, "other");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(*call("get_app_version", nullptr), "1.0.5");
}

TEST_F(Dispatcher, RunsHostCommands) {
  EXPECT_EQ(*call("get_app_version", Json::object()), "1.0.5");
  // A successful write answers with JSON null rather than a value.
  const Answer w = call("write_data_file", {{"filename", "app_data.json"}, {"contents", "{}"}});
  EXPECT_TRUE(w.ok());
  EXPECT_TRUE(w->is_null());
  // The unknown key "extra" is ignored rather than rejected.
  EXPECT_EQ(*call("read_data_file", {{"filename", "app_data.json"}, {"extra", true}}), "{}");

  // 4294967295 is the largest u32 and height 0 is accepted. These are the boundaries opposite the
  // rejected -1 and 4294967296.
  EXPECT_TRUE(call("resize_window", {{"width", 4294967295U}, {"height", 0}}).ok());
  EXPECT_EQ(resized_, "main 4294967295x0");
  resize_error_ = "too large";
  // The window's own failure text comes back prefixed with "resize: ".
  EXPECT_EQ(call("resize_window", {{"width", 800}, {"height", 600}}).error(), "resize: too large");
  window_exists_ = false;
  // When the existence check returns false, the call fails with "no main window", naming the
  // calling window's label.
  EXPECT_EQ(call("resize_window", {{"width", 800}, {"height", 600}}).error(), "no main window");
}

// The handler gets the Call and its own Reply, then answers from a detached thread. The channel
// and the reply are therefore captured by value so they outlive the handler. Keys are declared
// with a type; the third field false marks "timeout" as optional.
TEST(Registry, AsyncCommandsAnswerFromAnotherThreadWithChannelsAndOptions) {
  Registry registry;
  registry.add_async("plugin:updater|download",
                     {{"rid", Arg::U64}, {"onEvent", Arg::Channel}, {"timeout", Arg::U64, false}},
                     [](const Call& call, Reply reply) {
                       // The channel argument arrives as {"__channel": 7}. The dispatcher turns it
                       // into a Channel through the opener passed with the call, which here is
                       // open.
                       const Channel events = *call.channel("onEvent");
                       // In the dispatch below, "timeout" is present but null and has() reports
                       // false, so the call resolves to false.
                       const bool timed = call.has("timeout");
                       std::thread([events, reply, timed] {
                         events.send({{"event", "Started"}});
                         events.send({{"event", "Finished"}});
                         reply.resolve(timed);
                         reply.reject("ignored: a call is answered once");
                       }).detach();
                     });
  std::mutex lock;
  std::vector<std::string> sent;
  // Each Channel built here tags every message with its id. The mutex guards sent because the
  // messages arrive from the handler's thread.
  auto open = [&](std::uint64_t id) {
    return Channel(id, [&, id](const Json& m) {
      const std::lock_guard guard(lock);
      sent.push_back(std::to_string(id) + ":" + m["event"].get<std::string>());
    });
  };
  Awaited a;
  registry.dispatch({"plugin:updater|download", {{"rid", 3}, {"onEvent", {{"__channel", 7}}}, {"timeout", nullptr}},
                     "main", 1, open},
                    a.reply);
  const Answer r = a.get();
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(*r, false);
  // Both events reached channel 7 in order before the reply resolved.
  EXPECT_EQ(sent, (std::vector<std::string>{"7:Started", "7:Finished"}));

  Awaited bad;
  // A plain integer where a channel is declared is rejected before the handler runs.
  registry.dispatch({"plugin:updater|download", {{"rid", 3}, {"onEvent", 7}}, "main", 1, open},
                    bad.reply);
  EXPECT_EQ(bad.get().error(),
            "invalid args `onEvent` for command `plugin:updater|download`: invalid type: integer "
            "`7`, expected a channel");
}

// One handler drops its Reply without answering and the other throws. Both calls must still get an
// error answer; otherwise the blocking get() calls below would wait forever.
TEST(Registry, ADroppedReplyStillSettlesTheCall) {
  Registry registry;
  registry.add_async("forgetful", {}, [](const Call&, Reply) {});
  registry.add("throws", {}, [](const Call&) -> Answer { throw std::runtime_error("boom"); });
  Awaited thrown;
  std::promise<Answer> forgotten;
  // The only handle is the temporary one the dispatcher passes on.
  registry.dispatch({"forgetful", nullptr, "main", 1, nullptr},
                    Reply([&](Answer o) { forgotten.set_value(std::move(o)); }));
  registry.dispatch({"throws", nullptr, "main", 1, nullptr}, thrown.reply);
  EXPECT_FALSE(forgotten.get_future().get().ok());
  // The exception's message becomes the error text unchanged.
  EXPECT_EQ(thrown.get().error(), "boom");
}

// page_gone passes the page id to every listener registered with on_page_gone.
TEST(Registry, TellsListenersWhenAPageIsGone) {
  Registry registry;
  std::vector<std::uint64_t> gone;
  registry.on_page_gone([&](std::uint64_t page) { gone.push_back(page); });
  registry.page_gone(4);
  EXPECT_EQ(gone, std::vector<std::uint64_t>{4});
}

}  // namespace
