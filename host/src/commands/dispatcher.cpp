/*
 * Checks and runs the page's command invocations. A Registry holds named commands, each with typed
 * parameters and a handler. dispatch first runs check (command known, window matching, arguments a
 * map, each parameter present and of its kind), then builds a Call and opens its channels before
 * running the handler. Every rejection text is filled in from placeholder templates that table()
 * also exports. A Reply delivers one answer at most, and its shared State rejects the call if none
 * came.
 */
#include "commands/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>

namespace falavia::commands {

// Reached through a shared_ptr, so a Reply passed on to an async handler shares it; the destructor
// runs when the last holder lets go.
struct Reply::State {
  Deliver deliver;
  // Set once by exchange: whichever of answer() or the destructor gets there first delivers, and
  // the other does nothing.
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

// The exchange is atomic, so two racing answers deliver only one; the second returns here.
void Reply::answer(Answer answer) const {
  if (state_->answered.exchange(true)) return;
  if (state_->deliver) state_->deliver(std::move(answer));
}

// A null value counts as absent, matching check(), which lets an optional parameter be sent as
// null.
bool Call::has(const std::string& name) const {
  const auto it = args.find(name);
  return it != args.end() && !it->is_null();
}

// Throws when the argument is missing or not a string; dispatch catches that and rejects the call
// with its text.
const std::string& Call::text(const std::string& name) const {
  return args.at(name).get_ref<const std::string&>();
}

std::optional<Channel> Call::channel(const std::string& name) const {
  const auto it = channels.find(name);
  if (it == channels.end()) return std::nullopt;
  return it->second;
}

namespace {

// The rejection texts, with {placeholders} for what varies. They go into the
// command table too, so the tests' fake bridge words its rejections with
// these very texts.
const std::map<std::string, std::string> kTexts = {
    {"not_found", "command {command} not found"},
    {"not_allowed", "{command} not allowed on window {window}"},
    {"not_a_map", "invalid args for command `{command}`: invalid type: {value}, expected a map of named arguments"},
    {"invalid_args", "invalid args `{arg}` for command `{command}`: {reason}"},
    {"missing", "command {command} missing required key {arg}"},
    {"invalid_type", "invalid type: {value}, expected {expected}"},
    {"invalid_value", "invalid value: {value}, expected {expected}"},
};

// How a received value is named in a complaint, by its JSON type; {json} is
// the value written as JSON.
const std::map<std::string, std::string> kValues = {
    {"null", "null"},       {"boolean", "boolean `{json}`"}, {"string", "string {json}"},
    {"integer", "integer `{json}`"}, {"float", "floating point `{json}`"}, {"map", "map"},
    {"sequence", "sequence"},
};

// Each argument kind: its name in the table, and what a complaint expects.
struct Kind {
  Arg arg;
  const char* name;
  const char* expected;
};
// kind() scans this array, so every Arg value must appear here or it throws logic_error.
constexpr Kind kKinds[] = {
    {Arg::Text, "Text", "a string"},       {Arg::Bool, "Bool", "a boolean"},     {Arg::U32, "U32", "u32"},
    {Arg::U64, "U64", "u64"},              {Arg::I64, "I64", "i64"},             {Arg::Number, "Number", "a number"},
    {Arg::Object, "Object", "a map"},      {Arg::Array, "Array", "a sequence"}, {Arg::Any, "Any", "any value"},
    {Arg::Channel, "Channel", "a channel"},
};

const Kind& kind(Arg arg) {
  for (const Kind& k : kKinds)
    if (k.arg == arg) return k;
  throw std::logic_error("an argument kind without a name");
}

// The text `key` with each {name} replaced by its value. One pass over the
// template: a value holding "{…}" (a page's string) stays as it is.
std::string text(const std::string& key, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  const std::string& templ = kTexts.at(key);
  std::string out;
  // Example: "command {command} not found" with command "x{arg}" gives "command x{arg} not found",
  // because inserted values are never scanned again. A placeholder with no value is copied with
  // its braces, and a '{' with no '}' after it ends the scan, copying the rest as it is.
  for (std::size_t i = 0; i < templ.size();) {
    const auto open = templ.find('{', i);
    const auto close = open == std::string::npos ? open : templ.find('}', open);
    if (close == std::string::npos) {
      out.append(templ, i);
      break;
    }
    out.append(templ, i, open - i);
    const std::string_view name(templ.data() + open + 1, close - open - 1);
    const auto value = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (value != values.end())
      out += value->second;
    else
      out.append(templ, open, close - open + 1);
    i = close + 1;
  }
  return out;
}

// Null and any other type not listed (discarded, binary) keep "null". For example, the string "hi"
// becomes `string "hi"` and 5 becomes "integer `5`".
std::string describe(const Json& v) {
  const char* type = "null";
  switch (v.type()) {
    case Json::value_t::boolean: type = "boolean"; break;
    case Json::value_t::string: type = "string"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: type = "integer"; break;
    case Json::value_t::number_float: type = "float"; break;
    case Json::value_t::object: type = "map"; break;
    case Json::value_t::array: type = "sequence"; break;
    default: break;
  }
  std::string out = kValues.at(type);
  if (const auto at = out.find("{json}"); at != std::string::npos) out.replace(at, 6, v.dump());
  return out;
}

// Done when `v` fits `type`; else the complaint.
Result<void> type_check(const Json& v, Arg type) {
  const auto complaint = [&](const char* key) {
    return fail(text(key, {{"value", describe(v)}, {"expected", kind(type).expected}}));
  };
  const auto wrong = [&] { return complaint("invalid_type"); };
  const auto out_of_range = [&] { return complaint("invalid_value"); };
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
      // A float such as 1.0 is refused here even when it is whole.
      if (!v.is_number_integer()) return wrong();
      if (type == Arg::I64) {
        if (v.is_number_unsigned() &&
            v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return out_of_range();
        return {};
      }
      // Example: -1 as U32 is a signed negative, so it gives "invalid value: integer `-1`,
      // expected u32". 4294967296 passes this test but fails the U32 bound below.
      if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return out_of_range();
      if (type == Arg::U32 && v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return out_of_range();
      return {};
    }
    case Arg::Channel:
      // Only {"__channel": n} with exactly one key and n a non-negative integer fits, which lets
      // dispatch read n as uint64.
      return when(v.is_object() && v.size() == 1 && v.contains("__channel") && v["__channel"].is_number_integer() &&
                  v["__channel"].get<std::int64_t>() >= 0);
  }
  // Reached only for an Arg value the switch does not list.
  return wrong();
}

}  // namespace

std::string invalid_args(const std::string& command, const std::string& arg, const std::string& reason) {
  return text("invalid_args", {{"arg", arg}, {"command", command}, {"reason", reason}});
}

std::string not_found(const std::string& command) { return text("not_found", {{"command", command}}); }

Registry::Registry(std::string window) : window_(std::move(window)) {}

// The synchronous handler's answer is handed straight to the Reply once it returns.
void Registry::add(std::string name, std::vector<Param> params, Handler handler) {
  add_async(std::move(name), std::move(params),
            [h = std::move(handler)](const Call& call, const Reply& reply) { reply.answer(h(call)); });
}

void Registry::add_async(std::string name, std::vector<Param> params, AsyncHandler handler) {
  if (!handler) throw std::invalid_argument("command " + name + " has no handler");
  // A name already registered is replaced, not kept.
  commands_[std::move(name)] = Entry{std::move(params), std::move(handler)};
}

bool Registry::has(const std::string& name) const { return commands_.contains(name); }

// The order sets which complaint wins: an unknown command is reported as not found even when the
// window is also wrong. Null args count as an empty map. A required parameter sent as null passes
// the absence test and reaches type_check, e.g. "invalid args `name` for command `c`: invalid
// type: null, expected a string".
Result<void> Registry::check(const Invocation& inv) const {
  const auto cmd = commands_.find(inv.command);
  if (cmd == commands_.end()) return fail(not_found(inv.command));
  if (inv.window != window_) return fail(text("not_allowed", {{"command", inv.command}, {"window", inv.window}}));
  if (!inv.args.is_null() && !inv.args.is_object())
    return fail(text("not_a_map", {{"command", inv.command}, {"value", describe(inv.args)}}));
  for (const Param& p : cmd->second.params) {
    const auto it = inv.args.is_object() ? inv.args.find(p.name) : inv.args.end();
    const bool absent = !inv.args.is_object() || it == inv.args.end();
    if (absent || it->is_null()) {
      if (!p.required) continue;
      if (absent)
        return fail(invalid_args(inv.command, p.name, text("missing", {{"command", inv.command}, {"arg", p.name}})));
    }
    // Dereferenced only when present: an absent parameter has either continued or returned above.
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
  // Null args become an empty object, so has() and find() work on every Call.
  Call call{inv.command, inv.args.is_null() ? Json::object() : std::move(inv.args), inv.window,
            inv.page, {}};
  for (const Param& p : entry.params) {
    if (p.type != Arg::Channel || !call.has(p.name)) continue;
    // Safe after check, which accepted only a non-negative integer id; without an open_channel
    // function the Channel gets no sink.
    const auto id = call.args[p.name]["__channel"].get<std::uint64_t>();
    call.channels.emplace(p.name, inv.open_channel ? inv.open_channel(id) : Channel(id, nullptr));
  }
  // A handler that throws std::exception is rejected with its message instead of taking the
  // dispatcher down.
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
  // Every listener hears each departed page, in the order it was added; none is ever removed.
  for (const auto& l : page_listeners_) l(page);
}

// Gives the other side everything it needs to check and word complaints the same way: each
// command's parameters with kind name and required flag, the expected text of each kind, and the
// value and rejection templates.
Json Registry::table() const {
  Json commands = Json::object();
  for (const auto& [name, entry] : commands_) {
    Json params = Json::array();
    for (const Param& p : entry.params)
      params.push_back({{"name", p.name}, {"kind", kind(p.type).name}, {"required", p.required}});
    commands[name] = std::move(params);
  }
  Json kinds = Json::object();
  for (const Kind& k : kKinds) kinds[k.name] = k.expected;
  return {{"window", window_}, {"commands", std::move(commands)}, {"kinds", std::move(kinds)},
          {"values", kValues}, {"texts", kTexts}};
}

}  // namespace falavia::commands
