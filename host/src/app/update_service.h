// Wires the update service into the command bridge: its four operations
// run on worker threads, each page keeps its own found updates and
// downloaded packages, and progress goes to the page's channel.
#pragma once

#include <optional>
#include <string>

#include "app/description.h"
#include "commands/dispatcher.h"

namespace falavia::app {

// Registers "plugin:updater|check", "|download", "|install" and
// "|download_and_install". Returns the service's refusal of its settings
// (for example an endpoint that is not https), which stops start-up.
std::optional<std::string> register_update_service(commands::Registry& registry,
                                                   const AppDescription& description);

}  // namespace falavia::app
