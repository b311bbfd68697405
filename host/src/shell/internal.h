// Pieces shared by the shell's files.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

#include "app/description.h"
#include "commands/dispatcher.h"

namespace falavia::shell {

// Runs tasks on the main loop strictly in the order they were posted, from
// any thread. Answers and channel messages share it, so a progress message
// sent before an answer reaches the page first.
void post_to_main(std::function<void()> task);

void register_app_scheme(WebKitWebContext* context, const app::AppDescription& description);

struct Bridge;
// Installs the page-side shim and the message handler on `manager`.
Bridge* install_bridge(WebKitUserContentManager* manager, WebKitWebView* view,
                       const app::AppDescription& description, commands::Registry& registry);
// The view loaded a new page: channels and per-page resources of the old one end.
void bridge_page_changed(Bridge* bridge);

bool is_app_uri(const app::AppDescription& description, std::string_view uri);

}  // namespace falavia::shell
