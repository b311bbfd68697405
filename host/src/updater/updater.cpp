/*
 * Checks the configured endpoints for a signed release manifest, downloads the offered package and
 * verifies it before any bytes are handed back, and keeps the handles of found updates and
 * packages. check() fills each endpoint template, fetches it through fetch(), parses it with a
 * depth guard, reads it with parse_release() and locate(), and compares its version with
 * reference_version(). download() fetches the package the resulting Update names, reports progress
 * through an EventSink, and passes the body to verify_release(), which checks the minisign
 * signature and then the version and target named in its trusted comment. Resources holds results
 * under one mutex, with one counter shared by updates and packages.
 */
#include "updater/updater.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "updater/minisign.h"
#include "updater/version.h"

namespace falavia::updater {
namespace {

using nlohmann::json;

// Built once at static initialisation from the build's FALAVIA_VERSION, and sent on every request
// that does not set its own User-Agent.
const std::string kUserAgent = std::string("falavia-updater/") + FALAVIA_VERSION;

// Searching resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again; for example, "{{arch}}/{{arch}}" becomes "x86_64/x86_64".
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

// Control characters and "+" would change the query's meaning.
std::string encode_version(std::string_view v) {
  // Only control bytes, DEL and "+" are escaped; every other byte is copied as it is, so
  // "1.0.0+build" becomes "1.0.0%2Bbuild" and a tab becomes "%09".
  std::string out;
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7F || c == '+') {
      // Four bytes hold "%", two hex digits and the terminating NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Each default is added only when the caller's headers lack that name, so a header the caller gave
// always wins; User-Agent is defaulted the same way.
std::vector<Header> with_default(std::vector<Header> headers, const char* name, const char* value) {
  if (!http::has_header(headers, name)) headers.push_back({name, value});
  if (!http::has_header(headers, "User-Agent")) headers.push_back({"User-Agent", kUserAgent});
  return headers;
}

// Every request of the service: https only, within `max_body` and
// `deadline_ms`, and the caller's own time limit if it set one.
Result<http::Response> fetch(const Config& config, std::string url, std::vector<Header> headers,
                             const std::optional<std::string>& proxy, std::optional<std::uint64_t> timeout_ms,
                             std::uint64_t max_body, std::uint64_t deadline_ms,
                             const http::Observer* observer = nullptr) {
  http::Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.proxy = proxy;
  request.policy.max_body = max_body;
  request.policy.stall = std::chrono::milliseconds(config.stall_timeout_ms);
  // The caller's limit is optional, but the stall and deadline limits below always come from the
  // config, so a caller can only shorten a request.
  if (timeout_ms) request.timeout = std::chrono::milliseconds(*timeout_ms);
  request.policy.deadline = std::chrono::milliseconds(deadline_ms);
  request.policy.ca_file = config.ca_file;
  auto response = http::get(request, observer);
  // The URL is put in the message so the error remembered by check() names the endpoint that
  // failed.
  if (!response) return fail("error sending request for url (" + request.url + "): " + response.error());
  return response;
}

// A missing key and a JSON null both give nullopt without an error; only a present value that is
// not a string sets `*error`, so callers must test the error before the value.
std::optional<std::string> optional_text(const json& m, const char* key, std::string* error) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    *error = std::string("invalid type for `") + key + "`: expected a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

// The download address and signature of the manifest for this platform.
Result<std::pair<std::string, std::string>> locate(const json& manifest, const Config& config,
                                                   const std::optional<std::string>& target) {
  // A manifest without "platforms" (or with it null) is the dynamic form, whose address and
  // signature are at its top level.
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || platforms->is_null()) {
    std::string error;
    auto url = optional_text(manifest, "url", &error);
    if (!error.empty()) return fail(error);
    if (!url) return fail("the `url` field was not set on the updater response");
    auto sig = optional_text(manifest, "signature", &error);
    if (!error.empty()) return fail(error);
    if (!sig) return fail("the `signature` field was not set on the updater response");
    return std::pair{*url, *sig};
  }
  if (!platforms->is_object()) return fail("invalid type for `platforms`: expected an object");

  // A missing, non-object or incomplete entry counts as absent, so a malformed preferred key falls
  // through to the next one.
  auto entry = [&](const std::string& key) -> std::optional<std::pair<std::string, std::string>> {
    auto it = platforms->find(key);
    if (it == platforms->end() || !it->is_object()) return std::nullopt;
    auto url = it->find("url");
    auto sig = it->find("signature");
    if (url == it->end() || !url->is_string() || sig == it->end() || !sig->is_string()) return std::nullopt;
    return std::pair{url->get<std::string>(), sig->get<std::string>()};
  };

  // A target chosen by the caller is the only key tried, with no fallback to the built-in keys.
  if (target) {
    if (auto found = entry(*target)) return *found;
    return fail("the platform `" + *target + "` was not found in the response `platforms` object");
  }
  // With the default config these are "linux-x86_64-app", then "linux-x86_64".
  auto keys = platform_keys(config);
  for (const auto& key : keys) {
    if (auto found = entry(key)) return *found;
  }
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) list += ", ";
    // Each key is written as a JSON string, giving a list such as ["linux-x86_64-app",
    // "linux-x86_64"].
    list += json(keys[i]).dump();
  }
  list += "]";
  return fail(" None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

// What an offer is compared with: the running version, or the installed one
// when that is newer (an update waiting for a restart). The text names it.
Result<std::pair<Version, std::string>> reference_version(const Config& config) {
  // An unparsable running version is an error, but an empty or unparsable installed version is
  // ignored.
  auto running = parse_version(strip_v(config.current_version));
  if (!running) return fail("invalid value for the running version: " + config.current_version);
  std::pair<Version, std::string> reference{*running, "the running version " + config.current_version};
  if (auto installed = parse_version(strip_v(config.installed_version));
      installed && compare_versions(*installed, *running) > 0) {
    reference = {*installed, "the installed version " + config.installed_version};
  }
  return reference;
}

}  // namespace

// Every endpoint must pass; an empty list passes.
Result<void> validate(const Config& config) {
  for (const auto& endpoint : config.endpoints) {
    if (!http::is_https_address(endpoint)) return fail(kInsecureEndpoint);
  }
  return {};
}

std::string fill_template(const std::string& templ, const Config& config) {
  // Only the version is percent-escaped; target, arch and bundle type are inserted as they are.
  const std::string version = encode_version(config.current_version);
  const std::pair<const char*, const std::string*> values[] = {
      {"current_version", &version},
      {"target", &config.target},
      {"arch", &config.arch},
      {"bundle_type", &config.bundle_type},
  };
  std::string out = templ;
  // "%7B%7B" and "%7D%7D" are "{{" and "}}" percent-encoded, so placeholders in an already-encoded
  // template are filled as well.
  for (const auto& [name, value] : values) replace_all(out, std::string("%7B%7B") + name + "%7D%7D", *value);
  for (const auto& [name, value] : values) replace_all(out, std::string("{{") + name + "}}", *value);
  return out;
}

std::vector<std::string> platform_keys(const Config& config) {
  std::string base = config.target + "-" + config.arch;
  return {base + "-" + config.bundle_type, base};
}

std::optional<std::string> normalise_rfc3339(std::string_view s) {
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  // Positions 0 to 18 must hold the fixed "YYYY-MM-DDThh:mm:ss" layout; at least 20 characters are
  // needed because an offset or "Z" must follow.
  if (!digits(0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
      !digits(8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(11, 2, hour) ||
      s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' || !digits(17, 2, second)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is leap and 1900 is not, so February 29 is accepted only in leap years.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return std::nullopt;
  int max_day = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // A second of 60 is allowed for a leap second.
  if (day < 1 || day > max_day || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::size_t pos = 19;
  std::string fraction;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') fraction += s[pos++];
    // One to nine fraction digits are accepted; trailing zeros are dropped, so ".500" becomes ".5"
    // and ".000" disappears entirely.
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::string offset;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    offset = "Z";
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Both "+00:00" and "-00:00" are written as "Z", as is a lowercase "z"; any other offset is
    // kept as written.
    offset = (oh == 0 && om == 0) ? "Z" : std::string(s.substr(pos, 6));
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::string out(s.substr(0, 10));
  // A lowercase "t" or a space separator is always written out as "T".
  out += 'T';
  out += s.substr(11, 8);
  if (!fraction.empty()) out += "." + fraction;
  return out + offset;
}

Result<Release> parse_release(const json& manifest) {
  if (!manifest.is_object()) return fail("invalid type: expected a release manifest object");
  std::string error;
  auto version = optional_text(manifest, "version", &error);
  if (!error.empty()) return fail(error);
  // "name" is read only when "version" is absent or null; a "version" of the wrong type fails even
  // if "name" would do.
  if (!version) {
    version = optional_text(manifest, "name", &error);
    if (!error.empty()) return fail(error);
  }
  if (!version) return fail("the `version` field was not set on the updater response");
  Release r;
  r.version = strip_v(*version);
  // The error quotes the text as the manifest gave it, while the stored version has gone through
  // strip_v.
  if (!parse_version(r.version)) return fail("invalid value for `version`: " + *version);

  r.notes = optional_text(manifest, "notes", &error);
  if (!error.empty()) return fail(error);
  auto date = optional_text(manifest, "pub_date", &error);
  if (!error.empty()) return fail(error);
  if (date) {
    r.pub_date = normalise_rfc3339(*date);
    if (!r.pub_date) return fail("invalid value for `pub_date`: " + *date + " is not an RFC 3339 date-time");
  }
  // The dynamic form's own address and signature belong to the release.
  if (auto platforms = manifest.find("platforms"); platforms == manifest.end() || platforms->is_null()) {
    // A default Config is enough here, because the dynamic branch of locate() never reads the
    // config; a missing url or signature fails parsing, so check() tries the next endpoint.
    if (auto located = locate(manifest, Config{}, std::nullopt); !located) return fail(located.error());
  }
  r.raw = manifest;
  return r;
}

// Keys use the page's camelCase names, and an absent date or body is sent as null.
json Update::record(std::int64_t rid) const {
  return json{{"rid", rid},
              {"currentVersion", current_version},
              {"version", version},
              {"date", date ? json(*date) : json(nullptr)},
              {"body", body ? json(*body) : json(nullptr)},
              {"rawJson", raw_json}};
}

Result<std::optional<Update>> check(const Config& config, const CheckOptions& options) {
  std::optional<std::string> remembered;
  std::optional<Release> release;

  for (const auto& templ : config.endpoints) {
    auto response = fetch(config, fill_template(templ, config),
                          with_default(options.headers, "Accept", "application/json"), options.proxy,
                          options.timeout_ms, kMaxManifestBytes, config.check_deadline_ms);
    if (!response) {
      // A transport failure is remembered and the next endpoint is tried; only the last such error
      // is reported if none succeeds.
      remembered = response.error();
      continue;
    }
    // A 204 answer ends the check at once with no update, without trying later endpoints.
    if (response->status == 204) return std::optional<Update>();
    // A non-2xx status moves on without replacing the remembered error, so kNoValidRelease or an
    // earlier error is reported instead.
    if (response->status < 200 || response->status > 299) continue;

    // Copying the document and writing it out for the page recurse once per
    // level, so a deeply nested answer would overflow the stack.
    constexpr int kMaxDepth = 512;
    int deepest = 0;
    // The callback only records the deepest level seen and keeps every value, so the limit is
    // checked after the whole body has been parsed.
    const json::parser_callback_t measure = [&deepest](int depth, json::parse_event_t, json&) {
      deepest = std::max(deepest, depth);
      return true;
    };
    json manifest;
    try {
      manifest = json::parse(response->body, measure);
    } catch (const json::exception& e) {
      // Undecodable JSON fails the whole check rather than moving on to the next endpoint.
      return fail(std::string("error decoding response body: ") + e.what());
    }
    if (deepest > kMaxDepth) {
      return fail("error decoding response body: nested more than " + std::to_string(kMaxDepth) + " levels deep");
    }
    auto parsed = parse_release(manifest);
    if (!parsed) {
      remembered = parsed.error();
      continue;
    }
    release = std::move(*parsed);
    remembered.reset();
    break;
  }

  if (!release) return fail(remembered ? *remembered : kNoValidRelease);

  // The platform entry is required even when the version turns out not newer.
  auto located = locate(release->raw, config, options.target);
  if (!located) return fail(located.error());

  // parse_release() has already parsed this version, so dereferencing `offered` below is valid.
  auto offered = parse_version(release->version);
  auto reference = reference_version(config);
  if (!reference) return fail(reference.error());
  int order = compare_versions(*offered, reference->first);
  // With downgrades allowed, any different version is offered; an equal version never is. For
  // example, 1.3.0 against a reference of 1.2.0 gives order > 0, so the update is offered.
  bool newer = options.allow_downgrades ? order != 0 : order > 0;
  if (!newer) return std::optional<Update>();

  Update u;
  u.current_version = config.current_version;
  u.version = release->version;
  u.date = release->pub_date;
  u.body = release->notes;
  u.raw_json = release->raw;
  u.download_url = located->first;
  u.signature = located->second;
  // The check's headers, timeout, proxy and downgrade choice are copied into the Update so that
  // download() reuses them.
  u.headers = options.headers;
  u.timeout_ms = options.timeout_ms;
  u.proxy = options.proxy;
  u.allow_downgrades = options.allow_downgrades;
  return std::optional<Update>(std::move(u));
}

Result<void> verify_release(std::string_view bytes, std::string_view signature_base64, const std::string& version,
                            bool allow_downgrades, const Config& config) {
  auto comment = verify_minisign(bytes, signature_base64, config.pubkey);
  if (!comment) return fail(comment.error());

  // "falavia <version> <target> <date>", as the release script signs it.
  std::vector<std::string_view> words;
  // Runs of spaces give empty words, which are skipped (space == 0), so "falavia  1.3.0
  // x86_64-unknown-linux-gnu d" yields four words.
  for (std::string_view rest = *comment; !rest.empty();) {
    auto space = rest.find(' ');
    if (space != 0) words.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  const std::string expected = "`falavia " + version + " " + config.package_target + " <date>`";
  // Only the first three words are checked; the date word may be absent.
  if (words.size() < 3 || words[0] != "falavia") {
    return fail("The package's signature does not describe a Falavia release (its trusted comment is `" + *comment +
                "`, expected " + expected + "); nothing was installed");
  }
  const std::string signed_version = strip_v(words[1]);
  if (signed_version != strip_v(version)) {
    return fail("The package is signed as version " + signed_version + " but offered as version " + version +
                "; nothing was installed");
  }
  if (words[2] != config.package_target) {
    return fail("The package is signed for " + std::string(words[2]) + ", not for this system (" +
                config.package_target + "); nothing was installed");
  }
  auto offered = parse_version(signed_version);
  auto reference = reference_version(config);
  if (!offered || !reference) {
    return fail("The package's signed version " + signed_version + " cannot be compared with the running version " +
                config.current_version + "; nothing was installed");
  }
  const int order = compare_versions(*offered, reference->first);
  // An equal version is refused even with allow_downgrades, and the message says whether it is the
  // running or the installed one.
  if (order == 0) {
    return fail("The package is signed as version " + signed_version + ", the version already " +
                (reference->second.starts_with("the running") ? "running" : "installed") + "; nothing was installed");
  }
  if (order < 0 && !allow_downgrades) {
    return fail("The package is signed as version " + signed_version + ", which is not newer than " +
                reference->second + "; nothing was installed");
  }
  return {};
}

Result<std::string> download(const Config& config, const Update& update, const DownloadOptions& options,
                             const EventSink& on_event) {
  // Checked before any request is made, whatever address the manifest supplied.
  if (!http::is_https_address(update.download_url)) {
    return fail("The download address must use https: " + update.download_url + "; nothing was downloaded");
  }
  std::vector<Header> headers = update.headers;
  // The options' headers are appended after the update's; with_default then adds Accept only if
  // neither list has it.
  headers.insert(headers.end(), options.headers.begin(), options.headers.end());

  auto ok = [](long status) { return status >= 200 && status <= 299; };
  http::Observer observer;
  observer.on_start = [&](long status, std::optional<std::uint64_t> length) {
    // Events are sent only for a 2xx status, so the body of an error response produces no progress
    // events.
    if (!ok(status) || !on_event) return;
    on_event(json{{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
  };
  observer.on_piece = [&](long status, std::string_view piece) {
    if (!ok(status) || !on_event) return;
    on_event(json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
  };

  auto response = fetch(config, update.download_url,
                        with_default(std::move(headers), "Accept", "application/octet-stream"), update.proxy,
                        options.timeout_ms ? options.timeout_ms : update.timeout_ms, config.max_package_bytes,
                        config.download_deadline_ms, &observer);
  if (!response) return fail(response.error());
  if (!ok(response->status)) {
    return fail("`Download request failed with status: " + http::status_text(response->status) + "`");
  }
  // "Finished" is sent before the signature is checked, so it can still be followed by a
  // verification failure.
  if (on_event) on_event(json{{"event", "Finished"}});

  if (auto verified = verify_release(response->body, update.signature, update.version, update.allow_downgrades, config);
      !verified) {
    return fail(verified.error());
  }
  return std::move(response->body);
}

std::int64_t Resources::add_update(Update update) {
  std::lock_guard lock(mutex_);
  // One counter serves both maps, starting at 1, so a rid never names both an update and a
  // package.
  auto rid = next_++;
  updates_[rid] = std::make_shared<const Update>(std::move(update));
  return rid;
}

std::int64_t Resources::add_package(std::string bytes) {
  std::lock_guard lock(mutex_);
  auto rid = next_++;
  packages_[rid] = std::make_shared<const std::string>(std::move(bytes));
  return rid;
}

std::shared_ptr<const Update> Resources::update(std::int64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = updates_.find(rid);
  // An unknown rid gives nullptr; a found entry is shared, so a holder keeps it alive even after
  // clear().
  return it == updates_.end() ? nullptr : it->second;
}

std::shared_ptr<const std::string> Resources::package(std::int64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = packages_.find(rid);
  return it == packages_.end() ? nullptr : it->second;
}

void Resources::clear() {
  std::lock_guard lock(mutex_);
  // `next_` is not reset, so rids given out before a clear are never handed out again.
  updates_.clear();
  packages_.clear();
}

}  // namespace falavia::updater
