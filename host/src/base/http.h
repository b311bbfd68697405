// The host's one HTTP client: a GET over libcurl, under the page's http_get
// command and the updater's check and download alike.
//
// What the callers differ in is their Policy: the schemes they speak, how
// large an answer may be, how long a silent or a trickling server is waited
// for, and an extra trust anchor for tests. The rest is the same for every
// request: certificate and host-name checks on, at most 10 redirects, 30 s
// to connect, no signals (requests run on worker threads), and a
// "libcurl/<version>" User-Agent unless the caller sends its own.
//
//   http::Request request;
//   request.url = url;
//   request.policy.max_body = 1 << 20;
//   auto response = http::get(request);
//   if (!response) ...response.error()...   // the reason alone, no prefix
//   use(response->status, response->body);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace falavia::http {

struct Header {
  std::string name;
  std::string value;
};

struct Policy {
  // Plain http as well as https. A request that begins over https is still
  // never led down to http by a redirect.
  bool allow_http = false;
  // A body past this many bytes ends the request, refused by its announced
  // length before any of it is read, or when the count passes it; no more
  // than this is ever held.
  std::uint64_t max_body = std::numeric_limits<std::uint64_t>::max();
  // Ends the request when no byte arrives for this long.
  std::chrono::milliseconds stall{30000};
  // Ends it when it has not finished after this long, however the bytes
  // arrive (a trickling server).
  std::chrono::milliseconds deadline = std::chrono::milliseconds::max();
  // A trust anchor in place of the system's store; only tests set it.
  std::string ca_file;
};

struct Request {
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> proxy;
  // A time limit the caller chose for this request (libcurl's own, to the
  // millisecond); the policy's deadline holds as well.
  std::optional<std::chrono::milliseconds> timeout;
  Policy policy;
};

struct Response {
  long status = 0;
  std::string body;
};

// What a caller may watch while a request runs.
struct Observer {
  // A response's header block is complete: redirects and interim answers
  // too, so the last call names the response whose body is read.
  std::function<void(long status)> on_headers;
  // Once, when the final body starts (for an empty body, when it ended),
  // with its announced length if there was one.
  std::function<void(long status, std::optional<std::uint64_t> content_length)> on_start;
  // Each received piece of the body.
  std::function<void(long status, std::string_view piece)> on_piece;
};

// The final response, whatever its status; fails with the reason when no
// whole response arrived (no connection, a refused scheme or redirect, the
// size cap, a stall, the deadline).
Result<Response> get(const Request& request, const Observer* observer = nullptr);

// Whether the final response of `status` is the one whose body is read: not
// an interim answer, not a redirect.
bool is_final(long status);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

// Header names compare without regard to case.
bool has_header(const std::vector<Header>& headers, std::string_view name);

// Whether `address` parses as an https address ("{{…}}" placeholders in
// its query are accepted as they are).
bool is_https_address(const std::string& address);

}  // namespace falavia::http
