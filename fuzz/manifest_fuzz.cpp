// The release manifest as the update check reads it: the input is the body
// of the endpoint's answer. The check runs end to end (address template,
// JSON, manifest fields, platform entry, version order) with the transport
// replaced by one that answers with the input.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/http.h"
#include "fuzz_check.h"
#include "updater/updater.h"
#include "updater/version.h"

namespace {
std::string g_body;
constexpr long g_status = 200;
std::string g_offered;  // the version the last check offered
}  // namespace

// The transport the updater links against, answered from the input.
namespace falavia::http {

Result<Response> get(const Request& request, const Observer* observer) {
  FUZZ_CHECK(request.url.find("{{") == std::string::npos, "unfilled template: %s", request.url.c_str());
  if (observer && observer->on_start) observer->on_start(g_status, g_body.size());
  if (observer && observer->on_piece) observer->on_piece(g_status, g_body);
  return Response{g_status, g_body};
}

}  // namespace falavia::http

namespace {

using namespace falavia::updater;
using nlohmann::json;

const std::array<const char*, 7> kKnownVersions = {
    "1.0.5", "1.0.5-rc.1", "1.0.5-rc.1+b.7", "1.0.5+b.7", "0.0.0", "2.0.0-alpha.beta.10",
    "18446744073709551615.18446744073709551615.18446744073709551615"};

int sign(int c) { return (c > 0) - (c < 0); }

// A total order in which different texts never tie.
void check_order(const std::vector<std::string>& texts) {
  std::vector<std::pair<std::string, Version>> vs;
  for (const auto& t : texts)
    if (auto v = parse_version(t)) vs.emplace_back(t, std::move(*v));
  for (const auto& [ta, a] : vs) {
    FUZZ_CHECK(compare_versions(a, a) == 0, "%s differs from itself", ta.c_str());
    for (const auto& [tb, b] : vs) {
      const int ab = sign(compare_versions(a, b));
      FUZZ_CHECK(ab == -sign(compare_versions(b, a)), "order of %s and %s not antisymmetric", ta.c_str(),
                 tb.c_str());
      FUZZ_CHECK(ab != 0 || ta == tb, "%s and %s tie", ta.c_str(), tb.c_str());
      for (const auto& [tc, c] : vs) {
        if (ab < 0 && compare_versions(b, c) < 0)
          FUZZ_CHECK(compare_versions(a, c) < 0, "%s < %s < %s not transitive", ta.c_str(), tb.c_str(),
                     tc.c_str());
      }
    }
  }
}

void check_template(const std::string& templ, const std::string& version) {
  Config config;
  config.current_version = version;
  const std::string filled = fill_template(templ, config);
  if (templ.find("{{") == std::string::npos && templ.find("%7B%7B") == std::string::npos)
    FUZZ_CHECK(filled == templ, "a template without fields changed");
  // The version lands in a query: no control characters, no "+".
  const std::string only_version = fill_template("{{current_version}}", config);
  for (unsigned char c : only_version)
    FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != '+', "raw byte 0x%02X in the filled version", c);
}

void run_check(const std::string& current, bool downgrades, std::optional<std::string> target) {
  Config config;
  config.endpoints = {"https://127.0.0.1/u?v={{current_version}}&t={{target}}&a=%7B%7Barch%7D%7D"};
  config.current_version = current;
  CheckOptions options;
  options.allow_downgrades = downgrades;
  options.target = std::move(target);
  auto r = check(config, options);
  if (!r || !r->has_value()) return;
  const Update& u = **r;
  FUZZ_CHECK(parse_version(u.version).has_value(), "offered version %s does not parse", u.version.c_str());
  g_offered = u.version;
  if (u.date) {
    auto again = normalise_rfc3339(*u.date);
    FUZZ_CHECK(again && *again == *u.date, "date %s not stable", u.date->c_str());
  }
  const int order = compare_versions(*parse_version(u.version), *parse_version(strip_v(current)));
  FUZZ_CHECK(downgrades ? order != 0 : order > 0, "%s offered over %s", u.version.c_str(), current.c_str());
  FUZZ_CHECK(u.raw_json.is_object(), "raw manifest is not an object");
  // What the page receives.
  (void)u.record(1).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  g_body.assign(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> versions(kKnownVersions.begin(), kKnownVersions.end());
  if (size < 256) versions.push_back(strip_v(g_body));

  // Only read here for the texts it holds; the manifest itself is interpreted
  // by the check below, which refuses documents too deep to copy.
  const json manifest = json::parse(g_body, nullptr, false);
  if (!manifest.is_discarded()) {
    if (manifest.is_object()) {
      for (const char* field : {"notes", "version", "pub_date"}) {
        auto it = manifest.find(field);
        if (it == manifest.end() || !it->is_string()) continue;
        const std::string text = it->get<std::string>();
        check_template(text, text);
        (void)normalise_rfc3339(text);
      }
    }
  }

  // The built-in platform keys; a key the manifest offers as the chosen target.
  std::optional<std::string> offered;
  if (!manifest.is_discarded() && manifest.is_object()) {
    auto platforms = manifest.find("platforms");
    if (platforms != manifest.end() && platforms->is_object() && !platforms->empty())
      offered = platforms->begin().key();
  }
  g_offered.clear();
  run_check("1.0.5", false, std::nullopt);
  run_check("v0.0.0", true, offered ? offered : std::string("linux-x86_64"));
  if (!g_offered.empty()) versions.push_back(g_offered);
  check_order(versions);
  return 0;
}
