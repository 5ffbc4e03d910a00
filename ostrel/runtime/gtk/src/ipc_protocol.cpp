/*
 * A page call passes through these helpers in order. The command name is decoded from the ipc URI
 * path, the caller's origin is settled, and the body is read under a byte limit. The call's
 * outcome then becomes an Answer whose status and headers tell the page script how it ended. Every
 * answer starts from the same CORS header set, which echoes the caller's own origin.
 */
#include "ipc_protocol.hpp"

#include <glib.h>

#include <algorithm>
#include <string>

#include "ostrel/strings.hpp"

namespace ostrel::ipc {
namespace {

// A result of -1 marks a non-hex digit, which percent_decode rejects as a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Vary keeps cached answers separate per origin, and exposing the call header lets page script
// read the "dropped" marker.
Headers cors_headers(std::string_view origin) {
  return {{"Access-Control-Allow-Origin", std::string(origin)},
          {"Vary", "Origin"},
          {"Access-Control-Expose-Headers", std::string(kCallHeader)},
          {"Cache-Control", "no-store"}};
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A '%' needs two characters after it: for "a%4", i=1 and 3 >= 3, so it is rejected.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "%3A" gives 3*16+10 = 58, which is ':'.
    const char decoded = static_cast<char>(hi * 16 + lo);
    if (decoded == '\0') return std::nullopt;
    out.push_back(decoded);
    i += 2;
  }
  // Validation runs after decoding because escapes can build multibyte sequences: "%C3%A9" passes,
  // while a lone "%FF" fails.
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return std::nullopt;
  return out;
}

Result<std::string> command_from_uri(std::string_view uri) {
  const std::string prefix = std::string(kScheme) + "://" + std::string(kHost) + "/";
  // The scheme and host prefix is compared without regard to ASCII case.
  if (uri.size() < prefix.size() || !ascii_equal_ignoring_case(uri.substr(0, prefix.size()), prefix)) {
    return make_error("not a script-bridge address: " + std::string(uri));
  }
  std::string_view path = uri.substr(prefix.size());
  // find returns npos when a character is absent, so min keeps whatever comes before the earlier
  // of '?' and '#'. For example, "x?a#b" gives "x".
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (path.empty()) return make_error("the script-bridge address names no command");
  auto command = percent_decode(path);
  if (!command) return make_error("the command name in the script-bridge address is malformed");
  return std::move(*command);
}

std::string caller_origin(const std::optional<std::string>& origin_header) {
  // The string "null" is the spelling used for an opaque origin.
  if (!origin_header) return "null";
  const std::string_view value = trim(*origin_header);
  if (value.empty()) return "null";
  return std::string(value);
}

std::optional<std::vector<std::uint8_t>> read_body(GInputStream* stream, std::size_t limit) {
  std::vector<std::uint8_t> body;
  // A null stream counts as an empty body rather than a failure.
  if (!stream) return body;
  std::uint8_t chunk[16384];
  for (;;) {
    gsize read = 0;
    GError* error = nullptr;
    const gboolean ok =
        g_input_stream_read_all(stream, chunk, sizeof chunk, &read, nullptr, &error);
    // body.size() never exceeds limit, so this subtraction cannot wrap. For example, with limit
    // 10, a body of 8 and a read of 3, the body is rejected.
    if (read > limit - body.size()) {
      g_clear_error(&error);
      return std::nullopt;
    }
    body.insert(body.end(), chunk, chunk + read);
    // Bytes read before a failure are kept, and the body ends there.
    if (!ok) {
      g_clear_error(&error);
      break;
    }
    // A short read without an error means the stream reached its end.
    if (read < sizeof chunk) break;
  }
  return body;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Answer answer_for_reply(const PageReply& reply, std::string_view origin) {
  Answer answer;
  // This status alone tells the page whether to resolve or reject its promise.
  answer.status = reply.ok ? kStatusResolved : kStatusRejected;
  answer.body = json_text(reply.value);
  answer.headers = cors_headers(origin);
  return answer;
}

Answer answer_for_drop(std::string_view origin) {
  Answer answer;
  answer.status = kStatusDropped;
  answer.headers = cors_headers(origin);
  answer.headers.emplace_back(std::string(kCallHeader), std::string(kDroppedValue));
  return answer;
}

Answer answer_for_error(int status, std::string_view message, std::string_view origin) {
  Answer answer;
  answer.status = status;
  // The message is wrapped as a JSON string, so the body is quoted text.
  answer.body = json_text(nlohmann::json(std::string(message)));
  answer.headers = cors_headers(origin);
  return answer;
}

Answer answer_for_preflight(std::string_view origin, std::optional<std::string> requested_headers) {
  Answer answer;
  answer.status = kStatusNoContent;
  answer.headers = cors_headers(origin);
  answer.headers.emplace_back("Access-Control-Allow-Methods", "POST");
  answer.headers.emplace_back(
      "Access-Control-Allow-Headers",
      requested_headers && !trim(*requested_headers).empty()
          ? std::string(trim(*requested_headers))
          : "Content-Type, " + std::string(kKeyHeader));
  answer.headers.emplace_back("Access-Control-Max-Age", "600");
  // A preflight has no body, so the JSON content type is replaced.
  answer.content_type = "text/plain";
  return answer;
}

std::string markup_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace ostrel::ipc
