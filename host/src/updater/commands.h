// The update service's bridge commands over JSON arguments, for the shell's
// dispatcher: "plugin:updater|check", "|download", "|install" and
// "|download_and_install". Each call blocks; the dispatcher runs it on a worker
// thread, turns the `onEvent` channel argument into an EventSink and answers
// the page with the result or the error text.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "updater/install.h"
#include "base/result.h"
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

  // `resources` belongs to the web view that called.
  Result<nlohmann::json> check(Resources& resources, const nlohmann::json& args) const;
  Result<nlohmann::json> download(Resources& resources, const nlohmann::json& args, const EventSink& on_event) const;
  Result<nlohmann::json> install(Resources& resources, const nlohmann::json& args) const;
  Result<nlohmann::json> download_and_install(Resources& resources, const nlohmann::json& args,
                                              const EventSink& on_event) const;

 private:
  struct Fetched {
    std::shared_ptr<const Update> update;
    std::string bytes;
  };
  // The update named by `rid`, downloaded and verified, for both download
  // commands; `to_install` first makes sure this copy can be updated in place.
  Result<Fetched> fetch_verified(std::string_view cmd, Resources& resources, const nlohmann::json& args,
                                 const EventSink& on_event, bool to_install) const;
  // Installs bytes downloaded and verified for `update`.
  Result<nlohmann::json> install_verified(const Update& update, std::string_view bytes) const;

  // The settings for one call: the installed version is read afresh, since
  // an install may have changed it since the start.
  Config current_config() const;

  Config config_;
  InstallEnv install_env_;
};

// Runs the command `name` (one of the four above); nullopt for any other name.
std::optional<Result<nlohmann::json>> run_command(const Commands& commands, Resources& resources,
                                                  std::string_view name, const nlohmann::json& args,
                                                  const EventSink& on_event);

// The text a call with wrong or missing arguments is rejected with, in the
// shell's form: "invalid args `key` for command `name`: reason".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace falavia::updater
