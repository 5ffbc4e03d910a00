#pragma once
// stable: events between pages and native code.
//
// Page side (plugin:event|...):
//   listen   {event: string, target: EventTarget, handler: number} -> listener id (number)
//   unlisten {event: string, eventId: number}                      -> null
//   emit     {event: string, payload?: any}                        -> null
//   emit_to  {target: EventTarget | string, event: string, payload?: any} -> null
// EventTarget: {kind: "Any"} | {kind: "AnyLabel", label} | {kind: "App"} |
//              {kind: "Window", label} | {kind: "Webview", label} |
//              {kind: "WebviewWindow", label}; a bare string is AnyLabel.
// Event names hold 1 to kEventNameMaxBytes letters, digits and "-", "/", ":", "_".
//
// Page listeners belong to the document that registered them: they go when their page view
// commits a new document (a navigation or a reload) and when their window is destroyed. A
// page view keeps at most 1024 of them; `listen` past that fails with
// "too many event listeners in this page view: at most 1024".
// One emission makes one script per page view that has listeners of it:
//   window.__OSTREL_INTERNALS__.runEventCallbacks([[handler, id], ...], "<JSON text>")
// with {event, payload} as the text of a string literal (data, never script), and the
// bridge calls runCallback(handler, {event, id, payload}) for each listener in turn: every
// listener gets an object of its own, and the listeners of one view share the payload.
//
// Delivery: emit reaches every listener of the event; emit_to(target) reaches listeners
// registered with target Any, or whose target names the same label (or App for App).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ostrel/application.hpp"
#include "ostrel/result.hpp"

namespace ostrel {

using EventId = std::uint32_t;

struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;

  static EventTarget any() { return {}; }
  static EventTarget any_label(std::string label) { return {Kind::AnyLabel, std::move(label)}; }
  static EventTarget app() { return {Kind::App, {}}; }
  static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }
  static EventTarget webview(std::string label) { return {Kind::Webview, std::move(label)}; }
};

inline constexpr std::size_t kEventNameMaxBytes = 256;

Result<EventTarget> event_target_from_json(const nlohmann::json& value);
nlohmann::json event_target_to_json(const EventTarget& target);
Result<void> event_name_validate(std::string_view name);

struct Event {
  std::string name;
  EventId id = 0;  // the listener's id
  nlohmann::json payload;
};

// Native listeners run on the loop thread. Any thread may listen, unlisten and emit;
// emissions from other threads are delivered on the loop thread.
EventId event_listen(const ApplicationHandle& app, std::string event,
                     std::function<void(const Event&)> handler,
                     EventTarget target = EventTarget::any());
void event_unlisten(const ApplicationHandle& app, EventId id);
Result<void> event_emit(const ApplicationHandle& app, std::string_view event,
                        nlohmann::json payload);
Result<void> event_emit_to(const ApplicationHandle& app, const EventTarget& target,
                           std::string_view event, nlohmann::json payload);

// The script that calls a page callback with `value` as data.
std::string page_callback_script(std::uint64_t callback_id, const nlohmann::json& value);

}  // namespace ostrel
