#include "ostrel/json_echo.hpp"

#include <vector>

#include "ostrel/strings.hpp"
#include "ostrel/utf8.hpp"

namespace ostrel {

namespace {

using nlohmann::json;

// Past this many bytes the text holds more than kEchoCharacters characters (a character
// takes at most 4 bytes), so writing can stop: echo_prefix cuts it anyway.
constexpr std::size_t kEnoughBytes = 4 * kEchoCharacters;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A string's JSON text, of only as many characters as an echo can show: the quoted start of
// a long string is the start of its whole quoted text.
std::string string_text(const std::string& text) {
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size() && characters <= kEchoCharacters; ++characters)
    end += utf8_next(std::string_view(text).substr(end)).length;
  return dumped(json(text.substr(0, end)));
}

std::string scalar_text(const json& value) {
  if (value.is_string()) return string_text(value.get_ref<const std::string&>());
  if (value.is_binary() && value.get_binary().size() > kEchoCharacters) {
    // Each byte takes at least two characters ("1,"), so the first ones are plenty.
    const auto& bytes = value.get_binary();
    json::binary_t start(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + kEchoCharacters));
    if (bytes.has_subtype()) start.set_subtype(bytes.subtype());
    return dumped(json::binary(std::move(start)));
  }
  return dumped(value);
}

// One array or object being written: the next member to write and the end.
struct Open {
  json::const_iterator next, end;
  bool object;
  bool first = true;
};

}  // namespace

std::string json_echo(const json& value) {
  std::string out;
  std::vector<Open> open;  // at most kEnoughBytes deep: each level writes a bracket first
  auto write = [&](const json& v) {
    if (v.is_array() || v.is_object()) {
      out += v.is_array() ? '[' : '{';
      open.push_back(Open{v.cbegin(), v.cend(), v.is_object()});
    } else {
      out += scalar_text(v);
    }
  };
  write(value);
  while (!open.empty() && out.size() <= kEnoughBytes) {
    Open& top = open.back();
    if (top.next == top.end) {
      out += top.object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    const auto member = top.next++;
    if (top.object) out += string_text(member.key()) + ':';
    write(*member);  // may add to `open`; `top` is not used after this
  }
  return echo_prefix(out);
}

}  // namespace ostrel
