// The parts of HTTP the transport and its callers share, apart from the
// transport itself (the fuzz targets put their own in its place).
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <memory>

#include "base/http.h"

namespace falavia::http {

// 2xx, 4xx and 5xx are final. 1xx interim answers, every 3xx (304 included) and 0 are not.
bool is_final(long status) { return status >= 200 && !(status >= 300 && status < 400); }

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) {
    // Equal length is checked first so strncasecmp compares whole names: "user-agent" matches
    // "User-Agent", but "User-Agen" does not.
    return h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0;
  });
}

bool is_https_address(const std::string& address) {
  // curl_url_cleanup frees the handle on every return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // If no handle can be made, the address counts as not https. CURLU_NON_SUPPORT_SCHEME lets
  // schemes libcurl does not speak parse as well. Such addresses then fail at the scheme
  // comparison, and any address that does not parse is not https.
  if (!u) return false;
  // Templates hold "{{…}}", which the parser accepts as it is in a query.
  if (curl_url_set(u.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const bool https = std::string_view(scheme) == "https";
  // The scheme string belongs to the caller and must go back through curl_free.
  curl_free(scheme);
  return https;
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
  // A linear search over a fixed table. A code missing from it, such as 299, yields the number
  // alone, "299".
  for (const auto& r : kReasons) {
    if (r.code == status) return std::to_string(status) + " " + r.reason;
  }
  return std::to_string(status);
}

}  // namespace falavia::http
