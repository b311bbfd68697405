/*
 * Registers the updater's four commands so each call runs on a detached worker thread, with found
 * updates and downloaded packages kept per page. Settings are validated once here; a refusal is
 * returned and nothing is registered.
 */
#include "app/update_service.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "updater/commands.h"
#ifdef FALAVIA_TEST_HOOKS
#include "updater/test_hooks.h"
#endif

namespace falavia::app {
namespace {

// Found updates and downloaded packages belong to the page that asked and
// go when it goes.
class PageResources {
 public:
  std::shared_ptr<updater::Resources> for_page(std::uint64_t page) {
    const std::lock_guard guard(lock_);
    // A page's first call creates its resources; its later calls share them.
    auto& slot = pages_[page];
    if (!slot) slot = std::make_shared<updater::Resources>();
    return slot;
  }
  void drop(std::uint64_t page) {
    const std::lock_guard guard(lock_);
    // Erasing drops only the map's reference; a worker still running for the page keeps its copy
    // alive until it finishes.
    pages_.erase(page);
  }

 private:
  std::mutex lock_;
  std::map<std::uint64_t, std::shared_ptr<updater::Resources>> pages_;
};

}  // namespace

std::optional<std::string> register_update_service(commands::Registry& registry,
                                                   const AppDescription&) {
  updater::Config config = updater::default_config();
  updater::InstallEnv install_env;
#ifdef FALAVIA_TEST_HOOKS
  updater::apply_test_environment(config, install_env);
#endif
  if (auto valid = updater::validate(config); !valid) return valid.error();

  auto service = std::make_shared<const updater::Commands>(std::move(config), std::move(install_env));
  auto pages = std::make_shared<PageResources>();
  // When a page goes, its found updates and packages go with it.
  registry.on_page_gone([pages](std::uint64_t page) { pages->drop(page); });

  using commands::Arg;
  // The service checks its own arguments (names, types, handles); only the
  // progress channel is declared here so that it arrives as a Channel.
  const std::vector<commands::Param> with_channel{{"onEvent", Arg::Channel, false}};
  for (const char* name : {updater::kCheckCommand, updater::kDownloadCommand,
                           updater::kInstallCommand, updater::kDownloadAndInstallCommand}) {
    registry.add_async(
        name, with_channel,
        [service, pages, name = std::string(name)](const commands::Call& call, commands::Reply reply) {
          auto resources = pages->for_page(call.page);
          std::optional<commands::Channel> channel = call.channel("onEvent");
          // Everything the worker needs is captured by value because the thread is detached and
          // may outlive this handler and the call it was given.
          std::thread([service, resources, name, args = call.args, channel, reply] {
            const updater::EventSink on_event = [channel](const nlohmann::json& message) {
              if (channel) channel->send(message);
            };
            auto result = updater::run_command(*service, *resources, name, args, on_event);
            // No result means run_command did not take the name, reported as a command not found;
            // otherwise the command's own value or error settles the reply.
            if (!result) {
              reply.reject(commands::not_found(name));
            } else if (result->ok()) {
              reply.resolve(result->value());
            } else {
              reply.reject(result->error());
            }
          }).detach();
        });
  }
  return std::nullopt;
}

}  // namespace falavia::app
