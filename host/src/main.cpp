// Start-up only: build the application description on its big-stack
// thread, register the commands, run the window.
#include <iostream>
#include <string_view>

#include "app/startup.h"
#include "commands/host_commands.h"
#include "commands/progress_file.h"
#include "platform/window.h"
#include "updater/service.h"

int main(int argc, char** argv) {
  // First, while this process is alone: nothing the web engine starts may
  // outlive the app, however the app ends.
  (void)falavia::platform::guard_engine_helpers();

  falavia::platform::Options options;
  // The only switch: tests drive the window through WebDriver.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") options.automation = true;

  // A second start on the same data folder hands over to the running app and
  // ends here, before anything touches the learner's files.
  if (const auto claim = falavia::platform::claim_instance(std::cerr); !claim.runs_app) return claim.exit_status;

  falavia::app::Startup startup;
  startup.build = falavia::app::build_description;
  startup.run = [&options](const falavia::app::AppDescription& d) -> falavia::Result<void> {
    falavia::commands::Registry registry(d.window.label);
    if (auto registered = falavia::updater::register_service(registry, d); !registered) return registered;
    falavia::commands::register_host_commands(registry, falavia::platform::windows(), std::cerr);
    falavia::commands::register_progress_commands(registry, falavia::platform::view_controls());
    return falavia::platform::run(d, registry, options);
  };
  return falavia::app::start(startup, std::cerr);
}
