// The update service: check the vendor endpoint for a newer signed build,
// download and verify it, put it in place of the installed bundle.
//
// Every call here blocks; the host runs them on a worker thread and marshals
// the results (and the download's progress events) back to the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/result.h"

namespace falavia::updater {

using http::Header;

inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr const char* kNoValidRelease = "Could not fetch a valid release JSON from the remote";
// A release manifest is a few hundred bytes; anything past this is refused.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;

struct Config {
  std::vector<std::string> endpoints;  // address templates
  std::string pubkey;                  // Base64 of a minisign public key file's text
  std::string current_version;
  // The version the installed bundle records when it is not the running one
  // (an update installed and waiting for a restart); empty when unknown. An
  // offer must be newer than the newer of the two, so no install rolls back
  // one that is waiting.
  std::string installed_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle_type = "app";
  // The platform a package's signed description must name.
  std::string package_target = "x86_64-unknown-linux-gnu";
  // A package larger than this is refused (read by its Content-Length and by
  // counting): a bundle is some tens of MiB, and the whole package is held in
  // memory until its signature is checked.
  std::uint64_t max_package_bytes = std::uint64_t{256} << 20;
  // A check or download ends when no byte arrives for this long, whatever
  // time limit the caller gave.
  std::uint64_t stall_timeout_ms = 30000;
  // And when it has not finished after this long, even with bytes arriving
  // (a trickling server); a caller's time limit can only shorten it. A
  // manifest is a few hundred bytes; a package some tens of MiB.
  std::uint64_t check_deadline_ms = 60 * 1000;
  std::uint64_t download_deadline_ms = 30 * 60 * 1000;
  // Extra trust anchor for the endpoint's certificate. Only the test builds set
  // it; the shipped application trusts the system's store alone.
  std::string ca_file;
};

// The application's settings: the vendor endpoint, the release public key and
// the version, fixed at build time.
Config default_config();

// Run at start: an endpoint that is not https (or not an address) is refused
// with kInsecureEndpoint and the application does not start.
Result<void> validate(const Config& config);

struct CheckOptions {
  std::vector<Header> headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::optional<std::string> target;  // a platform key used instead of the built-in ones
  bool allow_downgrades = false;
};

struct Update {
  std::string current_version;
  std::string version;              // no leading "v"
  std::optional<std::string> date;  // RFC 3339
  std::optional<std::string> body;  // the manifest's notes
  nlohmann::json raw_json;
  std::string download_url;
  std::string signature;  // Base64 of the .minisig text
  std::vector<Header> headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  bool allow_downgrades = false;

  // The update record the page receives.
  nlohmann::json record(std::int64_t rid) const;
};

// The percent-encoded forms first, then the plain ones.
std::string fill_template(const std::string& templ, const Config& config);

// The platform keys tried in a static manifest: "<target>-<arch>-<bundle>",
// then "<target>-<arch>".
std::vector<std::string> platform_keys(const Config& config);

// A JSON release manifest read as an update for this platform (or an error
// text). Exposed for tests; check() is the caller.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // already re-written in RFC 3339 form
  nlohmann::json raw;
};
Result<Release> parse_release(const nlohmann::json& manifest);

// Re-writes an RFC 3339 date-time; nullopt if the text is not one.
std::optional<std::string> normalise_rfc3339(std::string_view text);

// null when there is no newer version.
Result<std::optional<Update>> check(const Config& config, const CheckOptions& options);

struct DownloadOptions {
  std::vector<Header> headers;  // replace the update's when given
  std::optional<std::uint64_t> timeout_ms;
};

// Progress events as sent on the page's channel:
// {"event":"Started","data":{"contentLength":n|null}},
// {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished"}.
using EventSink = std::function<void(const nlohmann::json&)>;

// Verifies `bytes` against the configured key, then binds the release: the
// signature's trusted comment ("falavia <version> <target> <date>") must name
// this app, `version` and this target, and that version must be newer than
// the running one and the installed one (or, with `allow_downgrades`, differ
// from the newer of them).
Result<void> verify_release(std::string_view bytes, std::string_view signature_base64, const std::string& version,
                            bool allow_downgrades, const Config& config);

// Downloads the package into memory over https (redirects included), within
// the size cap, and verifies it with verify_release; only verified bytes are returned.
Result<std::string> download(const Config& config, const Update& update, const DownloadOptions& options,
                             const EventSink& on_event);

// Handles of found updates and downloaded packages, kept per web view.
class Resources {
 public:
  std::int64_t add_update(Update update);
  std::int64_t add_package(std::string bytes);
  std::shared_ptr<const Update> update(std::int64_t rid) const;
  std::shared_ptr<const std::string> package(std::int64_t rid) const;
  void clear();  // the page went away

 private:
  mutable std::mutex mutex_;
  std::int64_t next_ = 1;
  std::map<std::int64_t, std::shared_ptr<const Update>> updates_;
  std::map<std::int64_t, std::shared_ptr<const std::string>> packages_;
};

}  // namespace falavia::updater
