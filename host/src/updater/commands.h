// What the update service's four bridge commands do, over typed arguments:
// "plugin:updater|check", "|download", "|install" and
// "|download_and_install". The dispatcher has checked every argument's type
// before any of this runs, and service.cpp turns the checked arguments and
// handles into these values. Each call blocks; the service runs it on a
// worker thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace falavia::updater {

inline constexpr const char* kCheckCommand = "plugin:updater|check";
inline constexpr const char* kDownloadCommand = "plugin:updater|download";
inline constexpr const char* kInstallCommand = "plugin:updater|install";
inline constexpr const char* kDownloadAndInstallCommand = "plugin:updater|download_and_install";

class Commands {
 public:
  explicit Commands(Config config, InstallEnv install_env = {});

  const Config& config() const { return config_; }

  // The update record of a newer release, kept in `resources` under the
  // record's `rid`; null when there is none.
  Result<nlohmann::json> check(Resources& resources, const CheckOptions& options) const;
  // The package of `update`, downloaded and verified.
  Result<std::string> download(const Update& update, const DownloadOptions& options,
                               const EventSink& on_event) const;
  // Installs bytes downloaded and verified for `update`.
  Result<void> install(const Update& update, std::string_view bytes) const;
  // Both; a copy that cannot be updated in place says so before anything
  // is downloaded.
  Result<void> download_and_install(const Update& update, const DownloadOptions& options,
                                    const EventSink& on_event) const;

 private:
  // The settings for one call: the installed version is read afresh, since
  // an install may have changed it since the start.
  Config current_config() const;

  Config config_;
  InstallEnv install_env_;
};

}  // namespace falavia::updater
