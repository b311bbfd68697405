// The application-private scheme: every request is answered from the
// embedded asset set, decompressed afresh.
#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "assets/resolve.h"
#include "shell/internal.h"

namespace falavia::shell {
namespace {

void free_string(gpointer data) { delete static_cast<std::string*>(data); }

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* d = static_cast<const app::AppDescription*>(data);
  // The URI keeps the path percent-encoded, with query and fragment.
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view scheme_part = "://";
  std::string_view target;
  if (const auto at = uri.find(scheme_part); at != std::string_view::npos) {
    const auto rest = uri.substr(at + scheme_part.size());
    const auto slash = rest.find_first_of("/?#");
    target = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  assets::AssetResponse answer = assets::respond(*d->assets, target);

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method counts as a normal GET.
  const bool head = method != nullptr && g_ascii_strcasecmp(method, "HEAD") == 0;
  // The length is taken before the body is moved out, so a HEAD answer still reports the full
  // asset size in Content-Length.
  const auto length = static_cast<goffset>(answer.body.size());
  // The body lives on the heap and is handed to the GBytes, whose free function deletes it once
  // the stream is done. A HEAD answer gets an empty body.
  auto* body = new std::string(head ? std::string{} : std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_string, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(head ? 0 : length));
  g_object_unref(stream);
  // Any status other than 200 is given the reason text "Not Found".
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Not Found");
  // The page only sees these through the headers, not the response's own fields.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  }
  soup_message_headers_set_content_length(headers, length);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const app::AppDescription& description) {
  // The description is passed by address with no destroy function, so it must outlive the web
  // context.
  webkit_web_context_register_uri_scheme(context, app::kScheme, on_request,
                                         const_cast<app::AppDescription*>(&description), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app::kScheme);
}

bool is_app_uri(const app::AppDescription& description, std::string_view uri) {
  const std::string& origin = description.origin;
  if (uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

}  // namespace falavia::shell
