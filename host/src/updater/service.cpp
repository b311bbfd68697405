#include "updater/service.h"

#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "updater/settings.h"

namespace falavia::updater {
namespace {

using commands::Answer;
using commands::Arg;
using commands::Call;
using commands::invalid_args;
using commands::Json;

// Update records live as long as the page that found them.
class PageResources {
 public:
  std::shared_ptr<Resources> for_page(std::uint64_t page) {
    std::lock_guard lock(mutex_);
    auto& r = pages_[page];
    if (!r) r = std::make_shared<Resources>();
    return r;
  }
  void drop(std::uint64_t page) {
    std::lock_guard lock(mutex_);
    pages_.erase(page);
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Resources>> pages_;
};

bool clean_header_text(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

// `headers`: a list of [name, value] pairs, or an object of name → value; no
// line breaks, which would smuggle in headers of their own.
Result<std::vector<Header>> headers_of(const Call& call) {
  std::vector<Header> out;
  if (!call.has("headers")) return out;
  const Json& h = call.args["headers"];
  const auto bad = [&] { return fail(invalid_args(call.command, "headers", "expected a list of name/value pairs")); };
  const auto add = [&](const Json& name, const Json& value) {
    if (!name.is_string() || !value.is_string()) return false;
    Header header{name.get<std::string>(), value.get<std::string>()};
    if (header.name.empty() || !clean_header_text(header.name) || !clean_header_text(header.value)) return false;
    out.push_back(std::move(header));
    return true;
  };
  if (h.is_array()) {
    for (const auto& pair : h) {
      if (!pair.is_array() || pair.size() != 2 || !add(pair[0], pair[1])) return bad();
    }
  } else if (h.is_object()) {
    for (const auto& [name, value] : h.items()) {
      if (!add(Json(name), value)) return bad();
    }
  } else {
    return bad();
  }
  return out;
}

template <class T>
std::optional<T> optional_arg(const Call& call, const char* name) {
  if (!call.has(name)) return std::nullopt;
  return call.args[name].get<T>();
}

// The thing a handle names, kept for the calling page.
template <class T>
Result<std::shared_ptr<const T>> kept(const Call& call, const char* key, std::shared_ptr<const T> found,
                                     const char* what) {
  if (!found)
    return fail(invalid_args(call.command, key,
                             std::string("no ") + what + " is kept under handle " +
                                 std::to_string(call.args[key].get<std::uint64_t>())));
  return found;
}

Result<std::shared_ptr<const Update>> update_of(const Call& call, const Resources& resources, const char* key) {
  return kept(call, key, resources.update(call.args[key].get<std::int64_t>()), "update");
}

// The headers and time limit any request of the page may carry.
template <class Options>
Result<Options> request_options(const Call& call) {
  Options options;
  auto headers = headers_of(call);
  if (!headers) return fail(headers.error());
  options.headers = std::move(*headers);
  options.timeout_ms = optional_arg<std::uint64_t>(call, "timeout");
  return options;
}

// What both download commands take: the update named by `rid`, and their options.
struct DownloadRequest {
  std::shared_ptr<const Update> update;
  DownloadOptions options;
};
Result<DownloadRequest> download_request(const Call& call, const Resources& resources) {
  auto update = update_of(call, resources, "rid");
  if (!update) return fail(update.error());
  auto options = request_options<DownloadOptions>(call);
  if (!options) return fail(options.error());
  return DownloadRequest{std::move(*update), std::move(*options)};
}

// One command's work, on the worker thread, with the calling page's resources.
using Work = std::function<Answer(const Commands&, Resources&, const Call&, const EventSink&)>;

Answer run_check(const Commands& service, Resources& resources, const Call& call, const EventSink&) {
  auto options = request_options<CheckOptions>(call);
  if (!options) return fail(options.error());
  options->proxy = optional_arg<std::string>(call, "proxy");
  options->target = optional_arg<std::string>(call, "target");
  options->allow_downgrades = optional_arg<bool>(call, "allowDowngrades").value_or(false);
  return service.check(resources, *options);
}

Answer run_download(const Commands& service, Resources& resources, const Call& call, const EventSink& sink) {
  auto request = download_request(call, resources);
  if (!request) return fail(request.error());
  auto bytes = service.download(*request->update, request->options, sink);
  if (!bytes) return fail(bytes.error());
  return Json(resources.add_package(std::move(*bytes)));
}

Answer run_install(const Commands& service, Resources& resources, const Call& call, const EventSink&) {
  auto update = update_of(call, resources, "updateRid");
  if (!update) return fail(update.error());
  auto bytes = kept(call, "bytesRid", resources.package(call.args["bytesRid"].get<std::int64_t>()), "package");
  if (!bytes) return fail(bytes.error());
  return commands::to_answer(service.install(**update, **bytes));
}

Answer run_download_and_install(const Commands& service, Resources& resources, const Call& call,
                                const EventSink& sink) {
  auto request = download_request(call, resources);
  if (!request) return fail(request.error());
  return commands::to_answer(service.download_and_install(*request->update, request->options, sink));
}

}  // namespace

void register_commands(commands::Registry& registry, std::shared_ptr<const Commands> service) {
  auto pages = std::make_shared<PageResources>();
  registry.on_page_gone([pages](std::uint64_t page) { pages->drop(page); });

  const auto add = [&](const char* name, std::vector<commands::Param> params, Work work) {
    registry.add_async(name, std::move(params), [service, pages, work](const Call& call, commands::Reply reply) {
      auto resources = pages->for_page(call.page);
      EventSink sink;
      if (auto channel = call.channel("onEvent")) {
        sink = [channel = *channel](const Json& m) { channel.send(m); };
      }
      // Network and disk work stay off the window's thread.
      std::thread([service, resources, work, call, sink, reply] {
        reply.answer(work(*service, *resources, call, sink));
      }).detach();
    });
  };
  const std::vector<commands::Param> download_params = {{"rid", Arg::U64},
                                                        {"onEvent", Arg::Channel},
                                                        {"headers", Arg::Any, false},
                                                        {"timeout", Arg::U64, false}};
  add(kCheckCommand,
      {{"headers", Arg::Any, false},
       {"timeout", Arg::U64, false},
       {"proxy", Arg::Text, false},
       {"target", Arg::Text, false},
       {"allowDowngrades", Arg::Bool, false}},
      run_check);
  add(kDownloadCommand, download_params, run_download);
  add(kInstallCommand, {{"updateRid", Arg::U64}, {"bytesRid", Arg::U64}}, run_install);
  add(kDownloadAndInstallCommand, download_params, run_download_and_install);
}

Result<void> register_service(commands::Registry& registry, const app::AppDescription& description) {
  Config config = default_config();
  config.current_version = description.version;
  InstallEnv env;
  adjust_settings(config, env);
  if (auto valid = validate(config); !valid) return valid;
  // An update stopped half-way (power cut, killed) is finished or undone before the window opens.
  // One it cannot finish (a folder that needs administrator rights, a list
  // that is not the new app's whole tree) is said where the learner's
  // terminal and the logs see it; the app runs as it is.
  if (auto recovered = recover_interrupted_update(env); !recovered)
    std::cerr << "[update] " << recovered.error() << std::endl;
  register_commands(registry, std::make_shared<const Commands>(std::move(config), std::move(env)));
  return {};
}

}  // namespace falavia::updater
