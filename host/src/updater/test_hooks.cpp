// The end-to-end tests' build of the app only (see settings.h):
// FALAVIA_TEST_UPDATER_ENDPOINT  replaces the endpoint template
// FALAVIA_TEST_UPDATER_PUBKEY    replaces the public key (Base64 of the key file's text)
// FALAVIA_TEST_UPDATER_CA_FILE   an extra trust anchor (the test server's CA)
// FALAVIA_TEST_UPDATER_EXE       the executable path whose bundle an install replaces
#include <cstdlib>

#include "updater/settings.h"

namespace falavia::updater {

void adjust_settings(Config& config, InstallEnv& env) {
  if (const char* endpoint = std::getenv("FALAVIA_TEST_UPDATER_ENDPOINT")) config.endpoints = {endpoint};
  if (const char* key = std::getenv("FALAVIA_TEST_UPDATER_PUBKEY")) config.pubkey = key;
  if (const char* ca = std::getenv("FALAVIA_TEST_UPDATER_CA_FILE")) config.ca_file = ca;
  if (const char* exe = std::getenv("FALAVIA_TEST_UPDATER_EXE")) env.exe_path = exe;
}

}  // namespace falavia::updater
