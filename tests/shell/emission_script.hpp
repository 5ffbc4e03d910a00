#pragma once
// Reads back the script that hands one emission to the event listeners of a page view, as
// the page's bridge would: every listener's callback id with the object it is called with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shelltest {

struct Callback {
  std::uint64_t id = 0;     // the page's callback id
  nlohmann::json value;     // {event, id, payload}
};

// None when the script is not one call of runEventCallbacks with a list of [callback,
// listener id] pairs and one JSON string literal that holds {event, payload}.
inline std::optional<std::vector<Callback>> emission_callbacks(const std::string& script) {
  using nlohmann::json;
  const std::string head =
      "window.__OSTREL_INTERNALS__ && window.__OSTREL_INTERNALS__.runEventCallbacks(";
  const std::string tail = ");";
  if (script.rfind(head, 0) != 0 || script.size() < head.size() + tail.size() ||
      script.compare(script.size() - tail.size(), tail.size(), tail) != 0) {
    return std::nullopt;
  }
  // The two arguments are a JSON array and a JSON string literal (both valid JavaScript).
  const std::string arguments = script.substr(head.size(), script.size() - head.size() - tail.size());
  const json parsed = json::parse("[" + arguments + "]", nullptr, false);
  if (parsed.is_discarded() || parsed.size() != 2 || !parsed[0].is_array() || !parsed[1].is_string()) {
    return std::nullopt;
  }
  const json emission = json::parse(parsed[1].get<std::string>(), nullptr, false);
  if (!emission.is_object() || emission.size() != 2 || !emission.contains("event") ||
      !emission.contains("payload")) {
    return std::nullopt;
  }
  std::vector<Callback> callbacks;
  for (const json& listener : parsed[0]) {
    if (!listener.is_array() || listener.size() != 2) return std::nullopt;
    callbacks.push_back({listener[0].get<std::uint64_t>(),
                         {{"event", emission["event"]}, {"id", listener[1]}, {"payload", emission["payload"]}}});
  }
  return callbacks;
}

}  // namespace shelltest
