#pragma once
// A page call's body and the payload read from it. The shell reads a body only once the call
// has passed the run's invoke key and the grant: the body of a call that may not run is
// neither read nor parsed.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

// A call's body is read into memory whole; more than this is refused unread.
inline constexpr std::size_t kMaxCallBodyBytes = std::size_t{32} << 20;

// True for "application/json", with or without parameters, in any letter case.
bool is_json_content_type(std::string_view content_type);

// The payload from a body: JSON for a JSON content type, the bytes otherwise. A JSON body is
// strict JSON, read with the shared reader's bounds; past them the call gets
//   "the call's arguments are not valid JSON" (comments included),
//   "the call's arguments are nested deeper than 256 levels",
//   "the call's arguments hold more than 1048576 values".
Result<Payload> payload_from_body(std::string_view content_type, std::vector<std::uint8_t> body);

// Reads the call's body from the runtime, "the call's arguments are larger than 32 MiB" past
// kMaxCallBodyBytes (the rest is left unread), and its payload as above. Loop thread only.
Result<Payload> read_call_payload(const PageCallBody& body);

}  // namespace ostrel
