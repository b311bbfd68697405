// The update service in the host: its four commands registered with the
// bridge's dispatcher, each run on a worker thread, with found updates and
// downloaded packages kept per page.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/description.h"
#include "commands/dispatcher.h"
#include "updater/commands.h"

namespace falavia::updater {

// Reads the settings (endpoint, public key, the description's version),
// finishes or undoes an interrupted install of this app's bundle, and
// registers the commands. A failure means the settings are refused and the
// application must not start.
Result<void> register_service(commands::Registry& registry, const app::AppDescription& description);

// Registers the commands over the given service (tests pass their own settings).
void register_commands(commands::Registry& registry, std::shared_ptr<const Commands> service);

}  // namespace falavia::updater
