#include "updater/service.h"

#include <map>
#include <mutex>
#include <thread>

#ifdef FALAVIA_TEST_HOOKS
#include "updater/test_hooks.h"
#endif

namespace falavia::updater {
namespace {

using commands::Arg;
using commands::Param;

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

}  // namespace

void register_commands(commands::Registry& registry, std::shared_ptr<const Commands> service) {
  auto pages = std::make_shared<PageResources>();
  registry.on_page_gone([pages](std::uint64_t page) { pages->drop(page); });

  auto add = [&](const char* name, std::vector<Param> params) {
    registry.add_async(name, std::move(params),
                       [service, pages, name = std::string(name)](const commands::Call& call, commands::Reply reply) {
                         auto resources = pages->for_page(call.page);
                         EventSink sink;
                         if (auto channel = call.channel("onEvent")) {
                           sink = [channel = *channel](const nlohmann::json& m) { channel.send(m); };
                         }
                         // Network and disk work stay off the window's thread.
                         std::thread([service, resources, name, args = call.args, sink, reply] {
                           auto result = run_command(*service, *resources, name, args, sink);
                           if (!result) {
                             reply.reject(commands::not_found(name));
                           } else if (result->ok()) {
                             reply.resolve(std::move(result->value()));
                           } else {
                             reply.reject(result->error());
                           }
                         }).detach();
                       });
  };
  const std::vector<Param> download = {{"rid", Arg::U64},
                                       {"onEvent", Arg::Channel},
                                       {"headers", Arg::Any, false},
                                       {"timeout", Arg::U64, false}};
  add(kCheckCommand, {{"headers", Arg::Any, false},
                      {"timeout", Arg::U64, false},
                      {"proxy", Arg::Text, false},
                      {"target", Arg::Text, false},
                      {"allowDowngrades", Arg::Bool, false}});
  add(kDownloadCommand, download);
  add(kInstallCommand, {{"updateRid", Arg::U64}, {"bytesRid", Arg::U64}});
  add(kDownloadAndInstallCommand, download);
}

Result<void> register_service(commands::Registry& registry, const app::AppDescription& description) {
  Config config = default_config();
  config.current_version = description.version;
  InstallEnv env;
#ifdef FALAVIA_TEST_HOOKS
  apply_test_environment(config, env);
#endif
  if (auto valid = validate(config); !valid) return valid;
  // An update stopped half-way (power cut, killed) is finished or undone before the window opens.
  recover_interrupted_update(env);
  register_commands(registry, std::make_shared<const Commands>(std::move(config), std::move(env)));
  return {};
}

}  // namespace falavia::updater
