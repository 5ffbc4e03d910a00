#include "scheme_handlers.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <mutex>
#include <vector>

#include "callback_guard.hpp"
#include "ipc_protocol.hpp"

namespace ostrel {
namespace {

constexpr std::string_view kContentScheme = "ostrel";

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Headers all_request_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->emplace_back(name, value);
      },
      &out);
  return out;
}

// The body of a page call, read from the engine's request only when the shell asks: until
// then it stays in the request, which the engine has already taken in whole. The request is
// released on the loop thread, wherever the call ends.
PageCallBody deferred_body(WebKitURISchemeRequest* request, std::shared_ptr<TaskQueue> tasks) {
  PageCallBody body;
  body.content_type = request_header(request, "Content-Type").value_or("");
  std::shared_ptr<WebKitURISchemeRequest> held(
      WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), [tasks](WebKitURISchemeRequest* r) {
        if (tasks->on_loop_thread()) {
          g_object_unref(r);
        } else {
          // When the loop has gone the request goes with the process.
          tasks->post([r] { g_object_unref(r); });
        }
      });
  body.read = [held](std::size_t limit) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(held.get());
    auto bytes = ipc::read_body(stream, limit);
    if (stream) g_object_unref(stream);
    return bytes;
  };
  return body;
}

// Finishes the request with the answer and releases it. Loop thread only.
void finish_request(WebKitURISchemeRequest* request, const ipc::Answer& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(request);
}

// The one pending answer of a page call, shared by its respond and drop functions. Whichever
// comes first finishes the request; when both functions are gone unused, the call counts as
// dropped, so no request is left hanging.
class PendingCall {
 public:
  PendingCall(WebKitURISchemeRequest* request, std::string origin, std::shared_ptr<TaskQueue> tasks)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        origin_(std::move(origin)),
        tasks_(std::move(tasks)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { complete(ipc::answer_for_drop(origin_)); }

  void respond(const PageReply& reply) { complete(ipc::answer_for_reply(reply, origin_)); }
  void drop() { complete(ipc::answer_for_drop(origin_)); }

 private:
  // From any thread: the request is finished on the loop thread.
  void complete(ipc::Answer answer) {
    WebKitURISchemeRequest* request = nullptr;
    {
      std::lock_guard lock(mutex_);
      std::swap(request, request_);
    }
    if (!request) return;
    if (tasks_->on_loop_thread()) {
      finish_request(request, answer);
      return;
    }
    // When the loop has gone the request goes with the process.
    tasks_->post([request, answer = std::move(answer)] { finish_request(request, answer); });
  }

  std::mutex mutex_;
  WebKitURISchemeRequest* request_;
  const std::string origin_;
  const std::shared_ptr<TaskQueue> tasks_;
};

void handle_bridge_request(WebKitURISchemeRequest* request, SchemeHost* host) {
  const std::string origin = ipc::caller_origin(request_header(request, "Origin"));
  auto finish_now = [&](const ipc::Answer& answer) {
    finish_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), answer);
  };

  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = method_text ? method_text : "GET";
  if (method == "OPTIONS") {
    finish_now(ipc::answer_for_preflight(
        origin, request_header(request, "Access-Control-Request-Headers")));
    return;
  }
  if (method != "POST") {
    finish_now(ipc::answer_for_error(ipc::kStatusWrongMethod,
                                     "script-bridge calls are POST requests", origin));
    return;
  }
  auto command = ipc::command_from_uri(webkit_uri_scheme_request_get_uri(request));
  if (!command) {
    finish_now(ipc::answer_for_error(ipc::kStatusRejected, command.error().message, origin));
    return;
  }
  auto identity = host->view_identity(webkit_uri_scheme_request_get_web_view(request));
  if (!identity) {
    finish_now(ipc::answer_for_error(ipc::kStatusRejected,
                                     "the call comes from no window of this program", origin));
    return;
  }
  auto pending = std::make_shared<PendingCall>(request, origin, host->task_queue());
  PageCall call;
  call.window = identity->window;
  call.webview_label = std::move(identity->webview_label);
  call.origin = origin;
  call.command = std::move(*command);
  call.invoke_key = request_header(request, std::string(ipc::kKeyHeader).c_str());
  call.body = deferred_body(request, host->task_queue());
  call.headers = all_request_headers(request);
  call.respond = [pending](PageReply reply) { pending->respond(reply); };
  call.drop = [pending] { pending->drop(); };
  pending.reset();
  host->deliver_page_call(std::move(call));
}

void handle_content_request(WebKitURISchemeRequest* request, SchemeHost* host) {
  ipc::Answer answer;
  answer.content_type = "text/plain";
  const char* uri_host = nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri) uri_host = g_uri_get_host(uri);
  const bool our_host = uri_host && g_ascii_strcasecmp(uri_host, "localhost") == 0;
  const auto path = ipc::percent_decode(uri ? g_uri_get_path(uri) : "");
  if (uri) g_uri_unref(uri);

  std::optional<ServedAsset> asset;
  if (our_host && path) asset = host->serve_asset(path->empty() ? "/" : *path);
  if (asset) {
    answer.status = 200;
    answer.body = std::move(asset->body);
    answer.content_type = asset->mime_type;
    if (asset->content_security_policy) {
      answer.headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
    }
  } else {
    answer.status = 404;
    answer.body = "not found";
  }
  finish_request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), answer);
}

}  // namespace

void register_shell_schemes(WebKitWebContext* context, SchemeHost* host) {
  webkit_web_context_register_uri_scheme(
      context, std::string(kContentScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        guarded([&] { handle_content_request(request, static_cast<SchemeHost*>(data)); });
      },
      host, nullptr);
  webkit_web_context_register_uri_scheme(
      context, std::string(ipc::kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        guarded([&] { handle_bridge_request(request, static_cast<SchemeHost*>(data)); });
      },
      host, nullptr);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The shell's own content is a secure context with an origin of its own, so its pages
  // keep local storage like any https page.
  webkit_security_manager_register_uri_scheme_as_secure(security, "ostrel");
  // Pages of any origin, https and http alike, reach the bridge with fetch; the answers
  // carry CORS headers naming the caller's own origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

}  // namespace ostrel
