// Test-only settings for the end-to-end tests: a build of the app compiled
// with FALAVIA_TEST_HOOKS (the `falavia-testhooks` executable, never the
// shipped `falavia`) reads the update endpoint, public key, CA file and the
// installed bundle's executable path from the environment.
#pragma once

#ifndef FALAVIA_TEST_HOOKS
#error "test_hooks.h belongs to the test-hooks build only"
#endif

#include "updater/install.h"
#include "updater/updater.h"

namespace falavia::updater {

// FALAVIA_TEST_UPDATER_ENDPOINT  replaces the endpoint template
// FALAVIA_TEST_UPDATER_PUBKEY    replaces the public key (Base64 of the key file's text)
// FALAVIA_TEST_UPDATER_CA_FILE   an extra trust anchor (the test server's CA)
// FALAVIA_TEST_UPDATER_EXE       the executable path whose bundle an install replaces
void apply_test_environment(Config& config, InstallEnv& env);

}  // namespace falavia::updater
