// The shipped app: the update settings are the build's (see settings.h).
#include "updater/settings.h"

namespace falavia::updater {

void adjust_settings(Config&, InstallEnv&) {}

}  // namespace falavia::updater
