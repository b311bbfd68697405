// The updater's HTTP GET over libcurl: https only, redirects included;
// certificate and host-name checks stay on.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace falavia::updater {

struct Header {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string url;
  std::vector<Header> headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
  std::string ca_file;  // extra trust anchor; empty = the system's store only
  // A body past this many bytes ends the request (announced by Content-Length
  // or counted as it arrives); no more than this is ever held.
  std::uint64_t max_body = std::numeric_limits<std::uint64_t>::max();
  // The request ends when no byte arrives for this long, whatever `timeout_ms` says.
  std::uint64_t stall_ms = 30000;
  // And when it has not finished after this long, however the bytes arrive;
  // `timeout_ms` may shorten it.
  std::uint64_t deadline_ms = std::numeric_limits<std::uint64_t>::max();
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Called once when the body starts (or, for an empty body, when it ended),
// with the status and the Content-Length header if there was one; then once
// per received piece.
struct HttpObserver {
  std::function<void(long status, std::optional<std::uint64_t> content_length)> on_start;
  std::function<void(long status, std::string_view piece)> on_piece;
};

// Fails when no whole response arrived, with "error sending request for url (…)":
// no connection, a redirect to anything but https, a body past `max_body`,
// a stall, the deadline.
Result<HttpResponse> http_get(const HttpRequest& request, const HttpObserver* observer = nullptr);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

bool has_header(const std::vector<Header>& headers, std::string_view name);

}  // namespace falavia::updater
