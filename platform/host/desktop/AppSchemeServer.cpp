/*
 * Connects serveAppResource to WebKit's custom URI scheme hook. serveIn registers a callback with
 * the www path as its user data and marks the scheme secure and CORS-enabled. serve then answers
 * each request at once, copying the computed response into a memory stream. addressOf maps file:
 * URLs of pages onto the same origin.
 */
#include "platform/host/desktop/AppSchemeServer.h"

#include "platform/host/desktop/AppScheme.h"

#include <webkit2/webkit2.h>

namespace qv::desktop {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer www) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A request without a method is treated as GET. The path pointer is the www_ member given at
  // registration, so the server must stay alive as long as the context can call here.
  AppResponse answer = serveAppResource(*static_cast<const std::filesystem::path*>(www), method ? method : "GET",
                                        webkit_uri_scheme_request_get_uri(request));
  // g_bytes_new copies the body, so the local AppResponse may go away. The unrefs at the end
  // release only the references this function created.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace what set_content_type() said, so the type goes among them too.
  soup_message_headers_set_content_type(headers, answer.contentType.c_str(), nullptr);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

AppSchemeServer::AppSchemeServer(std::filesystem::path www) : www_(std::move(www)) {}

void AppSchemeServer::serveIn(WebKitWebContext* context) {
  // No destroy notify is passed, so WebKit never frees www_; its lifetime is the server's.
  webkit_web_context_register_uri_scheme(context, kAppScheme, &serve, &www_, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

std::optional<std::string> AppSchemeServer::addressOf(const std::string& pageURL) const {
  return appURLForPage(www_, pageURL);
}

}  // namespace qv::desktop
