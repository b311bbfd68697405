// The command bridge's dispatcher: named commands with declared arguments,
// who may call them, and the answers. This is the one command table:
// registering a command is also what lets the main window call it, and the
// build writes the table (names, arguments, rejection texts) as JSON for the
// front-end tests' fake bridge (host/tools/command_table.cpp).
//
// Registering a command (any library can do this before the window opens):
//
//   registry.add("get_app_version", {}, [](const Call&) -> Result<Json> {
//     return Json("1.0.5");             // or fail("text"): the page's error value
//   });
//
//   // Answers later, from any thread; `onEvent` arrives as a Channel.
//   registry.add_async("plugin:updater|download",
//       {{"rid", Arg::U64}, {"onEvent", Arg::Channel}, {"timeout", Arg::U64, false}},
//       [](const Call& call, Reply reply) {
//         Channel progress = *call.channel("onEvent");
//         std::thread([=] {
//           progress.send({{"event", "Finished"}});
//           reply.resolve(nullptr);              // or reply.reject("text")
//         }).detach();
//       });
//
// Arguments are checked against the declaration before the handler runs; a
// call that fails the checks, names an unknown command or one its window may
// not call is rejected with a text and runs nothing. `Reply` and `Channel`
// are cheap shared handles: copy them into worker threads freely. A Reply
// answers once (later answers are ignored); one dropped unanswered rejects
// the call, so the page's promise always settles. Channel messages are
// delivered in the order sent, and before an answer sent after them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/description.h"
#include "base/result.h"

namespace falavia::commands {

using Json = nlohmann::json;

// A command's answer: its JSON result, or its error value, a text for every
// command. Typed results become answers through to_answer: the value as
// JSON, null for "done".
using Answer = Result<Json>;

template <class T>
Answer to_answer(Result<T> result) {
  if (!result) return fail(result.error());
  return Json(std::move(*result));
}
inline Answer to_answer(Result<void> result) {
  if (!result) return fail(result.error());
  return Json(nullptr);
}

// Answers one call exactly once, from any thread.
class Reply {
 public:
  using Deliver = std::function<void(Answer)>;
  explicit Reply(Deliver deliver);

  void answer(Answer answer) const;
  void resolve(Json result = nullptr) const { answer(std::move(result)); }
  void reject(std::string text) const { answer(fail(std::move(text))); }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A channel the page created; sends JSON messages to its handler.
class Channel {
 public:
  using Send = std::function<void(const Json&)>;
  Channel(std::uint64_t id, Send send) : id_(id), send_(std::move(send)) {}

  std::uint64_t id() const { return id_; }
  void send(const Json& message) const {
    if (send_) send_(message);
  }

 private:
  std::uint64_t id_;
  Send send_;
};

enum class Arg {
  Text,     // JSON string
  Bool,
  U32,      // integer 0 .. 4294967295
  U64,      // non-negative integer
  I64,
  Number,   // any JSON number
  Object,
  Array,
  Any,      // any JSON value, checked by the command itself
  Channel,  // {"__channel": id} made by the page's falavia.channel()
};

struct Param {
  std::string name;
  Arg type;
  bool required = true;  // optional arguments may be absent or null
};

// One call as a command sees it.
struct Call {
  std::string command;
  Json args;            // an object; declared arguments have their declared types
  std::string window;   // label of the calling window
  std::uint64_t page;   // changes each time the view loads a new page
  std::map<std::string, Channel> channels;  // arguments declared as Arg::Channel

  bool has(const std::string& name) const;  // present and not null
  const std::string& text(const std::string& name) const;
  std::optional<Channel> channel(const std::string& name) const;
};

// What the shell hands the dispatcher for each message from the page.
struct Invocation {
  std::string command;
  Json args;  // null when the page passed none
  std::string window;
  std::uint64_t page = 0;
  // Makes the Channel for a channel id found in the arguments.
  std::function<Channel(std::uint64_t id)> open_channel;
};

// The texts of the shell's rejections, for commands that check further.
std::string invalid_args(const std::string& command, const std::string& arg,
                         const std::string& reason);
std::string not_found(const std::string& command);

class Registry {
 public:
  using Handler = std::function<Answer(const Call&)>;
  using AsyncHandler = std::function<void(const Call&, Reply)>;

  // Every command registered here may be called from the window labelled
  // `window`, and from no other.
  explicit Registry(std::string window = app::kMainWindow);

  // Runs on the main thread; the call is answered when it returns.
  void add(std::string name, std::vector<Param> params, Handler handler);
  // Answers through the Reply, now or later, from any thread.
  void add_async(std::string name, std::vector<Param> params, AsyncHandler handler);
  bool has(const std::string& name) const;

  // Checks and runs one call; answers through `reply` (perhaps later).
  void dispatch(Invocation invocation, const Reply& reply) const;
  // Only the checks: done when the call may run, else the rejection text.
  Result<void> check(const Invocation& invocation) const;

  // Called by the shell when the page identified by `page` has gone away;
  // commands that keep per-page resources listen here.
  void on_page_gone(std::function<void(std::uint64_t page)> listener);
  void page_gone(std::uint64_t page) const;

  // The table as JSON: {"window", "commands": {name: [{"name", "kind",
  // "required"}]}, "kinds": {kind: expected text}, "values": {JSON type:
  // how a received value is named}, "texts": {rejection: text}}, the texts
  // with {placeholders} for what varies.
  Json table() const;

 private:
  struct Entry {
    std::vector<Param> params;
    AsyncHandler run;
  };
  std::string window_;
  std::map<std::string, Entry> commands_;
  std::vector<std::function<void(std::uint64_t)>> page_listeners_;
};

}  // namespace falavia::commands
