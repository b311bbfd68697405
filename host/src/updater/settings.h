// The last word on the update service's settings before it starts. Exactly
// one definition is linked into each executable: the shipped app's
// (as_built.cpp) leaves the build's settings as they are; the end-to-end
// tests' build of the app (`falavia-testhooks`, test_hooks.cpp) takes the
// endpoint, key, trust anchor and bundle from its environment. So no
// environment variable can point the shipped app at another update server.
#pragma once

#include "updater/install.h"
#include "updater/updater.h"

namespace falavia::updater {

void adjust_settings(Config& config, InstallEnv& env);

}  // namespace falavia::updater
