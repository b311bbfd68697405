// Writes the host's command table as JSON to the file named by its one
// argument: every command the bridge answers, its arguments and the
// dispatcher's rejection texts (Registry::table). Run by the build; the
// front-end tests' fake bridge checks calls against the file.
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands/host_commands.h"
#include "commands/progress_file.h"
#include "updater/service.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: command_table <output.json>\n";
    return 2;
  }
  // The same registrations as the app's start-up; nothing here runs a command.
  falavia::commands::Registry registry;
  std::ostringstream unused_log;
  falavia::commands::register_host_commands(registry, {}, unused_log);
  falavia::commands::register_progress_commands(registry, {});
  falavia::updater::register_commands(
      registry, std::make_shared<const falavia::updater::Commands>(falavia::updater::default_config()));

  std::ofstream out(argv[1], std::ios::trunc);
  out << registry.table().dump(2) << "\n";
  if (!out.flush()) {
    std::cerr << "command_table: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
