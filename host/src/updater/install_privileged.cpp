// The install of a bundle whose folder this process cannot change: the
// bundle's own update helper, run with administrator rights (pkexec, an
// argument vector), checks the package against its own key and does the
// whole install itself, so the tree keeps its owner. Also the check that a
// program may be run so at all.
#include "updater/install_parts.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/os_error.h"
#include "base/spawn.h"
#include "platform/system.h"

namespace falavia::updater {
using namespace detail;
namespace {

// The exit status, with the failures of the start as an elevating program
// reports its own (127) and 128 + the signal that stopped it.
int run_and_wait(const std::vector<std::string>& argv) {
  const auto ended = spawn_and_wait(argv);
  if (!ended) return 127;
  return ended->signalled ? 128 + ended->code : ended->code;
}

}  // namespace

namespace detail {

// The bundle's folder is not ours to change: the bundle's own update helper,
// run with administrator rights, checks the package against its own key and
// does the whole install itself, so the tree keeps its owner.
Result<void> install_privileged(const Package& package, const fs::path& bundle, const InstallEnv& env) {
  std::error_code ec;
  fs::path helper = bundle / kHelperPath;
  if (!is_regular_executable(helper)) {
    return fail(std::string(kMoveRefused) + ": the app's folder needs administrator rights and the installed app "
                "has no update helper (" + helper.string() + "); the installed app is unchanged");
  }
  if (package.signature.empty()) {
    return fail(std::string(kMoveRefused) + ": the app's folder needs administrator rights; the installed app is unchanged");
  }
  // Checked where it is, and run from there: no link may send pkexec elsewhere.
  helper = fs::canonical(helper, ec);
  const auto check = env.check_privileged ? env.check_privileged : check_privileged_program;
  if (auto fit = ec ? Result<void>(fail(os_error_text(ec))) : check(helper); !fit) {
    return fail(std::string(kMoveRefused) + ": the app's folder needs administrator rights, and its update helper " +
                "is not one to run with them (" + fit.error() + "); the installed app is unchanged");
  }
  std::string templ = (fs::temp_directory_path(ec) / "falavia-update-XXXXXX").string();
  Fd file(::mkstemp(templ.data()));
  if (!file.valid()) return fail("Failed to keep the update for the administrator step: " + os_error_text(errno));
  Scratch kept{templ};
  if (auto r = write_all(file.get(), package.bytes); !r)
    return fail("Failed to keep the update for the administrator step: " + r.error());

  const auto argv =
      platform::as_administrator({helper.string(), "--install", templ, package.signature, package.version});
  const auto run_privileged = env.run_privileged ? env.run_privileged : run_and_wait;
  const int status = run_privileged(argv);
  if (status == 0) return {};
  if (platform::administrator_refused(status)) {
    return fail(std::string(kMoveRefused) +
                ": the administrator's permission was not given; the installed app is unchanged");
  }
  // Stopped on the way (killed, the power cut), it may have left its work
  // beside the bundle: the app cannot finish that, the helper's next run does.
  if (!leftovers_beside(bundle).empty()) {
    return fail(std::string(kMoveRefused) + ": the administrator step ended with status " + std::to_string(status) +
                " before it was done; the app stays runnable, and the administrator step of the next update "
                "finishes or undoes this one first");
  }
  return fail(std::string(kMoveRefused) + ": the administrator step ended with status " + std::to_string(status) +
              "; the installed app is unchanged");
}

}  // namespace detail

Result<void> check_privileged_program(const fs::path& program) {
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  if (ec) return fail(program.string() + ": " + os_error_text(ec));
  for (fs::path p = real;; p = p.parent_path()) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return fail(p.string() + ": " + os_error_text(errno));
    if (st.st_uid != 0) return fail(p.string() + " is not owned by root");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail(p.string() + " can be changed by others than root");
    if (p == p.root_path()) return {};
  }
}

}  // namespace falavia::updater
