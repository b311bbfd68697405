#include <curl/curl.h>
#include <strings.h>

#include <memory>

#include "base/utf8.h"
#include "commands/host_commands.h"

namespace falavia::commands {
namespace {

struct Transfer {
  std::string body;
  bool too_big = false;
  long status = 0;      // of the last response whose headers arrived
  bool in_body = false; // the final response's body has started or headers are complete
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > kHttpBodyLimit) {
    t->too_big = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->in_body = false;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) t->status = std::strtol(line.data() + space + 1, nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    // End of a header block; redirects and 1xx answers are followed by another.
    t->in_body = !(t->status >= 100 && t->status < 200) && !(t->status >= 300 && t->status < 400);
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::string user_agent() { return std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version; }

}  // namespace

// A plain GET; the body is the result for every status. TLS certificate and
// host checks stay at libcurl's defaults (on).
Outcome http_get(const std::string& url, const std::string& ca_file) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return Outcome::failure("request: the HTTP client could not start");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Outcome::failure("request: the HTTP client could not start");
  Transfer t;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // A web client: other schemes (file:, ftp:, ...) are not fetched.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that begins over https is not led down to plain http by a redirect.
  const bool secure = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
  // The caller waits on this; a silent peer must not hold it for ever.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  const std::string prefix = t.status >= 400 ? "read body: " : "read: ";
  if (rc != CURLE_OK) {
    if (!t.in_body) {
      const std::string reason = error[0] != '\0' ? error : curl_easy_strerror(rc);
      return Outcome::failure("request: " + reason + " (" + url + ")");
    }
    if (t.too_big)
      return Outcome::failure(prefix + "response too big: the body exceeds " +
                              std::to_string(kHttpBodyLimit) + " bytes");
    return Outcome::failure(prefix + (error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }
  return Outcome::success(utf8_lossy(t.body));
}

}  // namespace falavia::commands
