#include "commands/dispatcher.h"

#include <atomic>
#include <limits>
#include <stdexcept>

namespace falavia::commands {

struct Reply::State {
  Deliver deliver;
  std::atomic<bool> answered{false};

  ~State() {
    // The page's promise must settle even if a command forgot its reply.
    if (!answered.exchange(true) && deliver)
      deliver(fail("the command ended without an answer"));
  }
};

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Reply::answer(Answer answer) const {
  if (state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(answer));
}

bool Call::has(const std::string& name) const {
  const auto it = args.find(name);
  return it != args.end() && !it->is_null();
}

const std::string& Call::text(const std::string& name) const {
  return args.at(name).get_ref<const std::string&>();
}

std::optional<Channel> Call::channel(const std::string& name) const {
  const auto it = channels.find(name);
  if (it == channels.end()) return std::nullopt;
  return it->second;
}

std::string invalid_args(const std::string& command, const std::string& arg,
                         const std::string& reason) {
  return "invalid args `" + arg + "` for command `" + command + "`: " + reason;
}

std::string not_found(const std::string& command) { return "command " + command + " not found"; }

namespace {

// How a received value is named in a type complaint.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::object: return "map";
    case Json::value_t::array: return "sequence";
    default: return "value";
  }
}

std::string expected(Arg type) {
  switch (type) {
    case Arg::Text: return "a string";
    case Arg::Bool: return "a boolean";
    case Arg::U32: return "u32";
    case Arg::U64: return "u64";
    case Arg::I64: return "i64";
    case Arg::Number: return "a number";
    case Arg::Object: return "a map";
    case Arg::Array: return "a sequence";
    case Arg::Channel: return "a channel";
    case Arg::Any: return "any value";
  }
  return "a value";
}

// Done when `v` fits `type`; else the complaint.
Result<void> type_check(const Json& v, Arg type) {
  const auto wrong = [&] { return fail("invalid type: " + describe(v) + ", expected " + expected(type)); };
  const auto out_of_range = [&] { return fail("invalid value: " + describe(v) + ", expected " + expected(type)); };
  const auto when = [&](bool fits) -> Result<void> {
    if (!fits) return wrong();
    return {};
  };
  switch (type) {
    case Arg::Any: return {};
    case Arg::Text: return when(v.is_string());
    case Arg::Bool: return when(v.is_boolean());
    case Arg::Number: return when(v.is_number());
    case Arg::Object: return when(v.is_object());
    case Arg::Array: return when(v.is_array());
    case Arg::U32:
    case Arg::U64:
    case Arg::I64: {
      if (!v.is_number_integer()) return wrong();
      if (type == Arg::I64) {
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return out_of_range();
        return {};
      }
      if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return out_of_range();
      if (type == Arg::U32 && v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return out_of_range();
      return {};
    }
    case Arg::Channel:
      return when(v.is_object() && v.size() == 1 && v.contains("__channel") && v["__channel"].is_number_integer() &&
                  v["__channel"].get<std::int64_t>() >= 0);
  }
  return wrong();
}

}  // namespace

Registry::Registry(Permissions permissions)
    : permissions_(std::move(permissions)) {}

void Registry::add(std::string name, std::vector<Param> params, Handler handler) {
  add_async(std::move(name), std::move(params),
            [h = std::move(handler)](const Call& call, const Reply& reply) { reply.answer(h(call)); });
}

void Registry::add_async(std::string name, std::vector<Param> params, AsyncHandler handler) {
  if (!handler) throw std::invalid_argument("command " + name + " has no handler");
  commands_[std::move(name)] = Entry{std::move(params), std::move(handler)};
}

bool Registry::has(const std::string& name) const { return commands_.contains(name); }

Result<void> Registry::check(const Invocation& inv) const {
  const auto cmd = commands_.find(inv.command);
  if (cmd == commands_.end()) return fail(not_found(inv.command));
  const auto allowed = permissions_.find(inv.window);
  if (allowed == permissions_.end() || !allowed->second.contains(inv.command))
    return fail(inv.command + " not allowed on window " + inv.window);
  if (!inv.args.is_null() && !inv.args.is_object())
    return fail("invalid args for command `" + inv.command + "`: invalid type: " + describe(inv.args) +
                ", expected a map of named arguments");
  for (const Param& p : cmd->second.params) {
    const auto it = inv.args.is_object() ? inv.args.find(p.name) : inv.args.end();
    const bool absent = !inv.args.is_object() || it == inv.args.end();
    if (absent || it->is_null()) {
      if (!p.required) continue;
      if (absent)
        return fail(invalid_args(inv.command, p.name,
                                 "command " + inv.command + " missing required key " + p.name));
    }
    if (auto fits = type_check(*it, p.type); !fits) return fail(invalid_args(inv.command, p.name, fits.error()));
  }
  return {};
}

void Registry::dispatch(Invocation inv, const Reply& reply) const {
  if (auto checked = check(inv); !checked) {
    reply.reject(checked.error());
    return;
  }
  const Entry& entry = commands_.at(inv.command);
  Call call{inv.command, inv.args.is_null() ? Json::object() : std::move(inv.args), inv.window,
            inv.page, {}};
  for (const Param& p : entry.params) {
    if (p.type != Arg::Channel || !call.has(p.name)) continue;
    const auto id = call.args[p.name]["__channel"].get<std::uint64_t>();
    call.channels.emplace(p.name, inv.open_channel ? inv.open_channel(id) : Channel(id, nullptr));
  }
  try {
    entry.run(call, reply);
  } catch (const std::exception& e) {
    reply.reject(e.what());
  }
}

void Registry::on_page_gone(std::function<void(std::uint64_t)> listener) {
  page_listeners_.push_back(std::move(listener));
}

void Registry::page_gone(std::uint64_t page) const {
  for (const auto& l : page_listeners_) l(page);
}

}  // namespace falavia::commands
