#include "base/http.h"
#include "base/utf8.h"
#include "commands/host_commands.h"

namespace falavia::commands {

// A plain GET; the body is the result for every status. A failure before
// the final response's headers is the request's, one after them its body's.
Result<std::string> http_get(const std::string& url, const std::string& ca_file) {
  http::Request request;
  request.url = url;
  request.policy.allow_http = true;
  request.policy.max_body = kHttpBodyLimit;
  // The caller waits on this; a silent peer must not hold it for ever.
  request.policy.stall = std::chrono::seconds(60);
  request.policy.ca_file = ca_file;

  long status = 0;
  bool in_body = false;
  http::Observer observer;
  observer.on_headers = [&](long s) {
    status = s;
    in_body = http::is_final(s);
  };
  auto response = http::get(request, &observer);
  if (!response) {
    if (!in_body) return fail("request: " + response.error() + " (" + url + ")");
    return fail((status >= 400 ? "read body: " : "read: ") + response.error());
  }
  return utf8_lossy(response->body);
}

}  // namespace falavia::commands
