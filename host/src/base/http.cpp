/*
 * Runs one GET on a fresh libcurl handle per call. A Transfer on the stack is shared by three
 * callbacks through their user pointer. on_header tracks each response's status and announced
 * length. on_body collects the body under the size cap and starts the observer. on_progress
 * enforces the stall timer and the deadline. A callback aborts by returning 0 (header, body) or
 * nonzero (progress), and the flag it set first lets get turn libcurl's generic failure into a
 * reason.
 */
#include "base/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

namespace falavia::http {
namespace {

using Clock = std::chrono::steady_clock;

// Once per process, before any thread makes a handle.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Observer* observer = nullptr;
  CURL* curl = nullptr;
  Response response;
  std::optional<std::uint64_t> content_length;
  bool started = false;
  std::uint64_t max_body = 0;
  long header_status = 0;  // of the response whose headers are arriving
  bool too_big = false;
  std::chrono::milliseconds stall{0};
  Clock::time_point last_byte = Clock::now();
  curl_off_t last_count = 0;
  bool stalled = false;
  Clock::time_point deadline = Clock::time_point::max();
  bool overdue = false;

  // Runs once: on the first body piece, or after the transfer when the body was empty. By then
  // redirects and interim answers are over, so the status read here is the final one.
  void start() {
    if (started) return;
    started = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (observer && observer->on_start) observer->on_start(response.status, content_length);
  }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Header bytes count as arriving data for the stall timer.
  t->last_byte = Clock::now();
  if (line.starts_with("HTTP/")) {
    t->content_length.reset();  // a new response (after a redirect or 100 Continue)
    const auto space = line.find(' ');
    // "HTTP/1.1 200 OK" gives 200. A line with no space gives 0, which is_final treats as not
    // final.
    t->header_status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    if (t->observer && t->observer->on_headers) t->observer->on_headers(t->header_status);
    // The announced body of a final answer is refused before any of it is read.
    if (is_final(t->header_status) && t->content_length && *t->content_length > t->max_body) {
      t->too_big = true;
      return 0;
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    const auto name = line.substr(0, colon);
    // The length is compared first, so the case-insensitive compare covers the whole name. A value
    // that does not parse, or has trailing characters, leaves the length unknown.
    if (name.size() == 14 && strncasecmp(name.data(), "content-length", 14) == 0) {
      const auto value = trim(line.substr(colon + 1));
      std::uint64_t n = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && ptr == value.data() + value.size()) t->content_length = n;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->start();
  const std::string_view piece(data, size * count);
  // body never exceeds max_body, so this cannot wrap: with a cap of 100 and 95 bytes held, a piece
  // of 10 is refused.
  if (piece.size() > t->max_body - t->response.body.size()) {
    t->too_big = true;
    return 0;  // aborts the transfer
  }
  t->response.body.append(piece);
  if (t->observer && t->observer->on_piece) t->observer->on_piece(t->response.status, piece);
  return piece.size();
}

// Called by libcurl at least once a second, also while it waits: the stall
// timer and the deadline.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (now >= t->deadline) {
    t->overdue = true;
    return 1;
  }
  // Any change in the received count restarts the stall timer. The deadline is checked before it
  // and holds regardless.
  if (received != t->last_count) {
    t->last_count = received;
    t->last_byte = now;
  } else if (now - t->last_byte >= t->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

std::string duration_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  // 30000 ms prints as "30 s", and 1500 ms as "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Result<Response> get(const Request& request, const Observer* observer) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("cannot create an HTTP client");
  CURL* c = curl.get();
  const Policy& policy = request.policy;

  std::vector<Header> headers = request.headers;
  if (!has_header(headers, "User-Agent"))
    headers.push_back({"User-Agent", std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version});
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& h : headers) {
    // A header with an empty value needs curl's "Name;" form to be sent at all.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return fail("out of memory");
    (void)list.release();
    list.reset(next);
  }

  Transfer t;
  t.observer = observer;
  t.curl = c;
  t.max_body = policy.max_body;
  t.stall = policy.stall;
  // Bytes arriving now and then keep the stall timer quiet; this ends it all
  // the same. Capped so that the sum cannot overflow.
  const auto room = std::min(policy.deadline, std::chrono::milliseconds(std::int64_t{1} << 40));
  // In nanoseconds, 2^40 ms is about 1.1e18, below the signed 64-bit limit of about 9.2e18.
  t.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(room);
  char errbuf[CURL_ERROR_SIZE] = {0};

  // When the request starts over https, redirects are limited to https even if plain http is
  // allowed.
  const bool secure = request.url.size() >= 8 && strncasecmp(request.url.c_str(), "https://", 8) == 0;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  // Other schemes (file:, ftp:, ...) are never fetched.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, policy.allow_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, policy.allow_http && !secure ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (request.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  if (request.proxy) curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());
  if (!policy.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, policy.ca_file.c_str());

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    const std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // The flags are read first: an abort from a callback reaches this point only as a generic
    // libcurl error.
    if (t.too_big)
      return fail("response too big: larger than the limit of " + std::to_string(policy.max_body) + " bytes");
    if (t.stalled) return fail("no data arrived for " + duration_text(policy.stall));
    if (t.overdue) return fail("no complete answer within " + duration_text(policy.deadline));
    // With allow_http off, an http address or redirect fails as an unsupported protocol, and the
    // message names the rule.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && !policy.allow_http)
      return fail("only https addresses are followed (" + reason + ")");
    return fail(reason);
  }
  // For an empty body on_body never ran, so the status is read and on_start fires here.
  t.start();
  return std::move(t.response);
}

}  // namespace falavia::http
