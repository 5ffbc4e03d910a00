#pragma once
// The wire format of the script bridge, without the web engine: how a page call arrives on
// ipc://localhost and how its answer goes back. The page side is ostrel/js/bridge.js.
//
//   request:  POST ipc://localhost/<encodeURIComponent(command)>
//             Content-Type: application/json (a JSON body) or anything else (raw bytes)
//             Ostrel-Invoke-Key: <key>            (absent when the page has none)
//             Origin: <set by the engine>         (absent or "null": an opaque origin)
//   answer:   200 + JSON body                     the call resolved with that value
//             400 + JSON body                     the call rejected with that value
//             204 + "Ostrel-Call: dropped"        dropped: the page's promise never settles
//   every answer carries Access-Control-Allow-Origin: <the caller's own origin>.

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel::ipc {

inline constexpr std::string_view kScheme = "ipc";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kKeyHeader = "Ostrel-Invoke-Key";
inline constexpr std::string_view kCallHeader = "Ostrel-Call";
inline constexpr std::string_view kDroppedValue = "dropped";

inline constexpr int kStatusResolved = 200;
inline constexpr int kStatusDropped = 204;
inline constexpr int kStatusNoContent = 204;
inline constexpr int kStatusRejected = 400;
inline constexpr int kStatusWrongMethod = 405;

// The command named by an ipc URI: "ipc://localhost/plugin%3Aapp%7Cversion" gives
// "plugin:app|version". Query and fragment are ignored. An error for another scheme or host,
// an empty name, a malformed or NUL escape, or a name that is not UTF-8.
Result<std::string> command_from_uri(std::string_view uri);

// Percent-decoding as above; nullopt for a malformed escape, "%00" or invalid UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// The calling page's origin as the engine sent it; a missing or empty header is "null".
std::string caller_origin(const std::optional<std::string>& origin_header);

// The request body, read to its end: nullopt once it passes `limit`, without reading the
// rest. A failed read ends the body where it failed.
std::optional<std::vector<std::uint8_t>> read_body(GInputStream* stream, std::size_t limit);

struct Answer {
  int status = kStatusResolved;
  std::string body;  // JSON text; empty for a dropped call
  Headers headers;   // besides Content-Type
  std::string content_type = "application/json";
};

Answer answer_for_reply(const PageReply& reply, std::string_view origin);
Answer answer_for_drop(std::string_view origin);
Answer answer_for_error(int status, std::string_view message, std::string_view origin);
// The answer to a CORS preflight (OPTIONS).
Answer answer_for_preflight(std::string_view origin, std::optional<std::string> requested_headers);

// A JSON value as text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string json_text(const nlohmann::json& value);

// A notification body for a server that reads bodies as markup: "<", ">", "&", quotes
// escaped, so plain text shows as written.
std::string markup_escape(std::string_view text);

}  // namespace ostrel::ipc
