#include "updater/test_hooks.h"

#include <cstdlib>

namespace falavia::updater {

void apply_test_environment(Config& config, InstallEnv& env) {
  if (const char* endpoint = std::getenv("FALAVIA_TEST_UPDATER_ENDPOINT")) config.endpoints = {endpoint};
  if (const char* key = std::getenv("FALAVIA_TEST_UPDATER_PUBKEY")) config.pubkey = key;
  if (const char* ca = std::getenv("FALAVIA_TEST_UPDATER_CA_FILE")) config.ca_file = ca;
  if (const char* exe = std::getenv("FALAVIA_TEST_UPDATER_EXE")) env.exe_path = exe;
}

}  // namespace falavia::updater
