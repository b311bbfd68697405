/*
 * Each command works from a fresh copy of the stored settings with the installed version reread
 * from the install environment. `check` parks the update it finds in `resources` and hands back
 * its record. `download_and_install` checks the bundle, downloads, and then installs, so a failure
 * at any step stops the steps after it.
 */
#include "updater/commands.h"

namespace falavia::updater {

Commands::Commands(Config config, InstallEnv install_env)
    : config_(std::move(config)), install_env_(std::move(install_env)) {}

Config Commands::current_config() const {
  Config config = config_;
  // An installed version that cannot be read becomes the empty string.
  config.installed_version = installed_version(install_env_).value_or("");
  return config;
}

Result<nlohmann::json> Commands::check(Resources& resources, const CheckOptions& options) const {
  auto found = updater::check(current_config(), options);
  if (!found) return fail(found.error());
  // The outer result carries failure; an empty inner optional means no newer release, returned as
  // JSON null.
  if (!found->has_value()) return nlohmann::json(nullptr);
  Update update = std::move(**found);
  // The record is taken before the update is moved into `resources` below, since `update` is empty
  // after that move.
  nlohmann::json record = update.record(0);
  record["rid"] = resources.add_update(std::move(update));
  return record;
}

Result<std::string> Commands::download(const Update& update, const DownloadOptions& options,
                                       const EventSink& on_event) const {
  return updater::download(current_config(), update, options, on_event);
}

Result<void> Commands::install(const Update& update, std::string_view bytes) const {
  return install_package(Package{bytes, update.signature, update.version}, install_env_);
}

Result<void> Commands::download_and_install(const Update& update, const DownloadOptions& options,
                                            const EventSink& on_event) const {
  // The bundle check comes first, so a copy that cannot be updated in place fails without any
  // bytes being fetched.
  if (auto bundle = installed_bundle(install_env_); !bundle) return fail(bundle.error());
  auto bytes = download(update, options, on_event);
  if (!bytes) return fail(bytes.error());
  return install(update, *bytes);
}

}  // namespace falavia::updater
