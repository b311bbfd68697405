// Start-up only: build the application description on its big-stack
// thread, register the commands, run the window.
#include <iostream>
#include <string_view>

#include "app/helper_guard.h"
#include "app/startup.h"
#include "commands/host_commands.h"
#include "shell/shell.h"

#ifdef FALAVIA_HAS_UPDATER
#include "updater/service.h"
#endif

int main(int argc, char** argv) {
  // First, while this process is alone: nothing the web engine starts may
  // outlive the app, however the app ends.
  falavia::app::start_helper_guard(falavia::shell::engine_helpers());

  falavia::shell::Options options;
  // The only switch: tests drive the window through WebDriver.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;

  // A second start on the same data folder hands over to the running app and
  // ends here, before anything touches the learner's files.
  if (const auto status = falavia::shell::claim_instance(std::cerr)) return *status;

  falavia::app::Startup startup;
  startup.build = falavia::app::build_description;
  startup.run = [&options](const falavia::app::AppDescription& d) -> std::optional<std::string> {
    falavia::commands::Registry registry(d.permissions);
#ifdef FALAVIA_HAS_UPDATER
    if (auto refused = falavia::updater::register_service(registry, d)) return refused;
#endif
    falavia::commands::register_host_commands(registry, falavia::shell::resize_window, std::cerr);
    return falavia::shell::run(d, registry, options);
  };
  return falavia::app::start(startup, std::cerr);
}
