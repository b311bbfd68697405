#include "updater/commands.h"

namespace falavia::updater {
namespace {

using nlohmann::json;

std::string missing(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() || it->is_null() ? nullptr : &*it;
}

bool clean_header_text(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

// `headers`: a list of [name, value] pairs, or an object of name → value.
Result<std::vector<Header>> read_headers(std::string_view command, const json& args) {
  std::vector<Header> out;
  const json* h = member(args, "headers");
  if (!h) return out;
  auto bad = [&] { return fail(invalid_args(command, "headers", "expected a list of name/value pairs")); };
  auto add = [&](const json& name, const json& value) {
    if (!name.is_string() || !value.is_string()) return false;
    Header header{name.get<std::string>(), value.get<std::string>()};
    if (header.name.empty() || !clean_header_text(header.name) || !clean_header_text(header.value)) return false;
    out.push_back(std::move(header));
    return true;
  };
  if (h->is_array()) {
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !add(pair[0], pair[1])) return bad();
    }
  } else if (h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      if (!add(json(name), value)) return bad();
    }
  } else {
    return bad();
  }
  return out;
}

Result<std::optional<std::uint64_t>> read_timeout(std::string_view command, const json& args) {
  const json* t = member(args, "timeout");
  if (!t) return std::optional<std::uint64_t>();
  if (!t->is_number_unsigned()) return fail(invalid_args(command, "timeout", "expected milliseconds"));
  return std::optional<std::uint64_t>(t->get<std::uint64_t>());
}

Result<std::optional<std::string>> read_text(std::string_view command, const json& args, const char* key) {
  const json* t = member(args, key);
  if (!t) return std::optional<std::string>();
  if (!t->is_string()) return fail(invalid_args(command, key, "expected a string"));
  return std::optional<std::string>(t->get<std::string>());
}

Result<std::int64_t> read_rid(std::string_view command, const json& args, const char* key) {
  const json* r = member(args, key);
  if (!r) return fail(invalid_args(command, key, missing(command, key)));
  if (!r->is_number_integer()) return fail(invalid_args(command, key, "expected an integer handle"));
  return r->get<std::int64_t>();
}

Result<std::shared_ptr<const Update>> find_update(std::string_view command, const Resources& resources,
                                                  const json& args, const char* key) {
  auto rid = read_rid(command, args, key);
  if (!rid) return fail(rid.error());
  auto update = resources.update(*rid);
  if (!update) return fail(invalid_args(command, key, "no update is kept under handle " + std::to_string(*rid)));
  return update;
}

Result<void> require_channel(std::string_view command, const json& args) {
  if (!member(args, "onEvent")) return fail(invalid_args(command, "onEvent", missing(command, "onEvent")));
  return {};
}

Result<DownloadOptions> read_download_options(std::string_view command, const json& args) {
  DownloadOptions options;
  auto headers = read_headers(command, args);
  if (!headers) return fail(headers.error());
  options.headers = std::move(*headers);
  auto timeout = read_timeout(command, args);
  if (!timeout) return fail(timeout.error());
  options.timeout_ms = *timeout;
  return options;
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

std::optional<Result<json>> run_command(const Commands& commands, Resources& resources, std::string_view name,
                                        const json& args, const EventSink& on_event) {
  if (name == kCheckCommand) return commands.check(resources, args);
  if (name == kDownloadCommand) return commands.download(resources, args, on_event);
  if (name == kInstallCommand) return commands.install(resources, args);
  if (name == kDownloadAndInstallCommand) return commands.download_and_install(resources, args, on_event);
  return std::nullopt;
}

Commands::Commands(Config config, InstallEnv install_env)
    : config_(std::move(config)), install_env_(std::move(install_env)) {}

Config Commands::current_config() const {
  Config config = config_;
  config.installed_version = installed_version(install_env_).value_or("");
  return config;
}

Result<json> Commands::check(Resources& resources, const json& args) const {
  const std::string_view cmd = kCheckCommand;
  if (!args.is_null() && !args.is_object()) return fail(invalid_args(cmd, "args", "expected an object"));
  CheckOptions options;
  auto headers = read_headers(cmd, args);
  if (!headers) return fail(headers.error());
  options.headers = std::move(*headers);
  auto timeout = read_timeout(cmd, args);
  if (!timeout) return fail(timeout.error());
  options.timeout_ms = *timeout;
  auto proxy = read_text(cmd, args, "proxy");
  if (!proxy) return fail(proxy.error());
  options.proxy = *proxy;
  auto target = read_text(cmd, args, "target");
  if (!target) return fail(target.error());
  options.target = *target;
  if (const json* d = member(args, "allowDowngrades")) {
    if (!d->is_boolean()) return fail(invalid_args(cmd, "allowDowngrades", "expected a boolean"));
    options.allow_downgrades = d->get<bool>();
  }

  auto found = updater::check(current_config(), options);
  if (!found) return fail(found.error());
  if (!found->has_value()) return json(nullptr);
  Update update = std::move(**found);
  json record = update.record(0);
  record["rid"] = resources.add_update(std::move(update));
  return record;
}

Result<Commands::Fetched> Commands::fetch_verified(std::string_view cmd, Resources& resources, const json& args,
                                                  const EventSink& on_event, bool to_install) const {
  auto update = find_update(cmd, resources, args, "rid");
  if (!update) return fail(update.error());
  if (auto c = require_channel(cmd, args); !c) return fail(c.error());
  auto options = read_download_options(cmd, args);
  if (!options) return fail(options.error());
  // A copy that cannot be updated in place says so before anything is downloaded.
  if (to_install) {
    if (auto bundle = installed_bundle(install_env_); !bundle) return fail(bundle.error());
  }
  auto bytes = updater::download(current_config(), **update, *options, on_event);
  if (!bytes) return fail(bytes.error());
  return Fetched{*update, std::move(*bytes)};
}

Result<json> Commands::download(Resources& resources, const json& args, const EventSink& on_event) const {
  auto fetched = fetch_verified(kDownloadCommand, resources, args, on_event, false);
  if (!fetched) return fail(fetched.error());
  return json(resources.add_package(std::move(fetched->bytes)));
}

Result<json> Commands::install(Resources& resources, const json& args) const {
  const std::string_view cmd = kInstallCommand;
  auto update = find_update(cmd, resources, args, "updateRid");
  if (!update) return fail(update.error());
  auto rid = read_rid(cmd, args, "bytesRid");
  if (!rid) return fail(rid.error());
  auto bytes = resources.package(*rid);
  if (!bytes) return fail(invalid_args(cmd, "bytesRid", "no package is kept under handle " + std::to_string(*rid)));
  return install_verified(**update, *bytes);
}

Result<json> Commands::download_and_install(Resources& resources, const json& args,
                                            const EventSink& on_event) const {
  auto fetched = fetch_verified(kDownloadAndInstallCommand, resources, args, on_event, true);
  if (!fetched) return fail(fetched.error());
  return install_verified(*fetched->update, fetched->bytes);
}

Result<json> Commands::install_verified(const Update& update, std::string_view bytes) const {
  auto installed = install_package(Package{bytes, update.signature, update.version}, install_env_);
  if (!installed) return fail(installed.error());
  return json(nullptr);
}

}  // namespace falavia::updater
