/*
 * Performs one HTTPS GET with libcurl and keeps the whole body in memory under a byte cap. One
 * Transfer per request is shared by three callbacks. on_header follows each response's status and
 * Content-Length and refuses an oversized body before any of it arrives. on_body appends the
 * pieces and reports them to the observer. on_progress runs the stall timer and the overall
 * deadline. When curl_easy_perform fails, the flags those callbacks set pick the message;
 * status_text turns a code into "404 Not Found" style text.
 */
#include "updater/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace falavia::updater {
namespace {

// curl_global_init must not run on two threads at once; call_once makes the first request on any
// worker thread do it and every later one skip it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  const HttpObserver* observer = nullptr;
  CURL* curl = nullptr;
  HttpResponse response;
  std::optional<std::uint64_t> content_length;
  // Guards start() so the observer's on_start fires once, whether from the first body piece or
  // after a bodiless response.
  bool started = false;
  std::uint64_t max_body = 0;
  long header_status = 0;  // of the response whose headers are arriving
  bool too_big = false;
  std::chrono::milliseconds stall{0};
  Clock::time_point last_byte = Clock::now();
  // The byte count on_progress last saw; a change in it resets last_byte.
  curl_off_t last_count = 0;
  bool stalled = false;
  Clock::time_point deadline = Clock::time_point::max();
  bool overdue = false;

  void start() {
    if (started) return;
    started = true;
    // The status filled in here is the code libcurl holds for the response whose body is arriving,
    // i.e. the one after any redirects.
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
  std::string_view line(data, size * count);
  t->last_byte = Clock::now();
  if (line.starts_with("HTTP/")) {
    t->content_length.reset();  // a new response (after a redirect or 100 Continue)
    auto space = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404; a line with no space gives 0, which never passes the
    // 200–299 size check below.
    t->header_status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    // The announced body of a final answer is refused before any of it is read.
    if (t->header_status >= 200 && t->header_status <= 299 && t->content_length &&
        *t->content_length > t->max_body) {
      t->too_big = true;
      // A header callback returning less than it was given makes libcurl abort the transfer.
      return 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto name = line.substr(0, colon);
    if (name.size() == 14 && strncasecmp(name.data(), "content-length", 14) == 0) {
      auto value = trim(line.substr(colon + 1));
      std::uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // " 1234\r\n" trims to "1234" and is kept; a value with anything after the digits, such as
      // "12abc", leaves the length unknown, and on_body's cap then does the refusing.
      if (ec == std::errc() && ptr == value.data() + value.size()) t->content_length = n;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->start();
  std::string_view piece(data, size * count);
  // The body never exceeds max_body, so the subtraction cannot wrap; with a cap of 100, a body of
  // 90 and a piece of 20, 20 > 10 and the piece is refused whole.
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
  // The deadline is tested before the stall timer, so an answer that is both late and idle is
  // reported as overdue.
  if (now >= t->deadline) {
    t->overdue = true;
    return 1;
  }
  if (received != t->last_count) {
    t->last_count = received;
    t->last_byte = now;
  } else if (now - t->last_byte >= t->stall) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

std::string duration_text(std::uint64_t ms) {
  // 30000 gives "30 s"; 1500 gives "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    // Header names compare case-insensitively, as HTTP treats them.
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0) return true;
  }
  return false;
}

Result<HttpResponse> http_get(const HttpRequest& request, const HttpObserver* observer) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("error sending request for url (" + request.url + "): cannot create an HTTP client");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : request.headers) {
    // A header with an empty value needs curl's "Name;" form to be sent at all.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail("error sending request for url (" + request.url + "): out of memory");
    (void)headers.release();
    headers.reset(next);
  }

  Transfer t;
  t.observer = observer;
  t.curl = c;
  t.max_body = request.max_body;
  t.stall = std::chrono::milliseconds(request.stall_ms);
  // Bytes arriving now and then keep the stall timer quiet; this ends it all the same.
  const auto room = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(
      std::min<std::uint64_t>(request.deadline_ms, std::uint64_t{1} << 40)));
  t.deadline = Clock::now() + room;
  // Zeroed so that errbuf[0] shows whether libcurl wrote a message of its own.
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Plain http is never spoken, not even after a redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Without this, libcurl never calls the progress function, and neither the stall timer nor the
  // deadline would act.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (request.timeout_ms) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(*request.timeout_ms));
  if (request.proxy) curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // A flag set by a callback replaces libcurl's generic abort message with the real reason;
    // too_big is tested first.
    std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (t.too_big) {
      reason = "the response is larger than the limit of " + std::to_string(request.max_body) + " bytes";
    } else if (t.stalled) {
      reason = "no data arrived for " + duration_text(request.stall_ms);
    } else if (t.overdue) {
      reason = "no complete answer within " + duration_text(request.deadline_ms);
    } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      reason = "only https addresses are followed (" + reason + ")";
    }
    return fail("error sending request for url (" + request.url + "): " + reason);
  }
  // Covers a response with no body, where on_body never ran: on_start still fires and
  // response.status is filled.
  t.start();
  return std::move(t.response);
}

std::string status_text(long status) {
  static constexpr struct {
    long code;
    const char* reason;
  } kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // A linear search over the table; a code not in it comes back as the bare number.
  for (const auto& r : kReasons) {
    if (r.code == status) return std::to_string(status) + " " + r.reason;
  }
  return std::to_string(status);
}

}  // namespace falavia::updater
