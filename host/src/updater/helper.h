// The privileged step of an install into a folder the learner cannot change
// (a system-wide install). The platform runs the installed bundle's own helper
// with administrator rights (platform::as_administrator: pkexec, under the
// polkit action com.falavia.desktop.update, on the GTK backend),
//   libexec/falavia-update-helper --install <package file> <signature> <version>
// with an argument vector. Every run first finishes (or undoes) an install
// of the bundle that was cut short; `--recover` does only that.
// It trusts none of them: it reads the package, verifies it with the key,
// version and target it was built with, installs it into its own bundle (so
// the tree stays root's) and never an older version than the installed one:
// nothing its caller passes can ask for a downgrade.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "updater/install.h"
#include "updater/updater.h"

namespace falavia::updater {

// `args` without the program name. 0 when installed; 1 refused (the reason on
// `err`); 2 wrong arguments. Never a status platform::administrator_refused
// reads as a refusal.
int update_helper_main(const std::vector<std::string>& args, const Config& config, InstallEnv env, std::ostream& err);

}  // namespace falavia::updater
