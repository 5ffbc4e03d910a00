/*
 * Turns the body of a page's call into a payload: a body whose content type is JSON is parsed into
 * a JSON value, and any other body is kept as raw bytes. read_call_payload first reads the body
 * under a size cap, and every failure comes back as an error text about the call's arguments.
 */
#include "ostrel/call_body.hpp"

#include <string>
#include <utility>

#include "ostrel/json_read.hpp"
#include "ostrel/strings.hpp"

namespace ostrel {
namespace {

// Strips only spaces and tabs at both ends; other whitespace stays.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Bodies are read with the reader's own bounds.
std::string arguments_error(JsonReadErrorKind kind) {
  switch (kind) {
    case JsonReadErrorKind::TooDeep:
      return "the call's arguments are nested deeper than " + std::to_string(kJsonMaxDepth) +
             " levels";
    case JsonReadErrorKind::TooManyValues:
      return "the call's arguments hold more than " + std::to_string(kJsonMaxValues) + " values";
    // Syntax errors and repeated members share the generic text below.
    case JsonReadErrorKind::Syntax:
    case JsonReadErrorKind::MemberTwice:
      break;
  }
  return "the call's arguments are not valid JSON";
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
  // Only the part before the first ';' counts, so "Application/JSON; charset=utf-8" trims to
  // "Application/JSON" and matches regardless of case.
  const std::string_view essence = trim(content_type.substr(0, content_type.find(';')));
  return ascii_equal_ignoring_case(essence, "application/json");
}

Result<Payload> payload_from_body(std::string_view content_type, std::vector<std::uint8_t> body) {
  Payload payload;
  if (is_json_content_type(content_type)) {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    auto value = json_read(text);
    if (!value) return make_error(arguments_error(value.error().kind));
    payload.emplace<nlohmann::json>(std::move(value).value());
  } else {
    payload.emplace<std::vector<std::uint8_t>>(std::move(body));
  }
  return Result<Payload>(std::move(payload));
}

Result<Payload> read_call_payload(const PageCallBody& body) {
  std::vector<std::uint8_t> bytes;
  // Without a reader the body stays empty and goes on as zero bytes.
  if (body.read) {
    // Any failed read is reported as an oversized body, whatever made it fail.
    auto read = body.read(kMaxCallBodyBytes);
    if (!read) {
      return make_error("the call's arguments are larger than " +
                        std::to_string(kMaxCallBodyBytes >> 20) + " MiB");
    }
    bytes = std::move(*read);
  }
  return payload_from_body(body.content_type, std::move(bytes));
}

}  // namespace ostrel
