// plugin:event — events between pages and native code.

#include <algorithm>
#include <mutex>

#include "core_plugins.hpp"
#include "ostrel/events.hpp"

namespace ostrel {

using nlohmann::json;

namespace {

struct Listener {
  EventId id = 0;
  std::string event;
  EventTarget target;
  // A page listener: the window it lives in and its callback id.
  std::string window_label;
  WindowId window = 0;
  std::uint64_t handler = 0;
  // A native listener.
  std::function<void(const Event&)> native;
};

struct EventBus {
  std::mutex mutex;
  EventId next_id = 1;
  std::vector<Listener> listeners;

  EventId add(Listener listener) {
    std::lock_guard lock(mutex);
    listener.id = next_id++;
    if (next_id == 0) next_id = 1;
    const EventId id = listener.id;
    listeners.push_back(std::move(listener));
    return id;
  }
};

bool has_label(EventTarget::Kind kind) {
  return kind != EventTarget::Kind::Any && kind != EventTarget::Kind::App;
}

// Whether a listener registered for `filter` hears an emission to `emitted`.
bool target_matches(const EventTarget& emitted, const EventTarget& filter) {
  using Kind = EventTarget::Kind;
  if (filter.kind == Kind::Any || emitted.kind == Kind::Any) return true;
  if (emitted.kind == Kind::App || filter.kind == Kind::App) return emitted.kind == filter.kind;
  if (emitted.label != filter.label) return false;
  if (emitted.kind == Kind::AnyLabel || filter.kind == Kind::AnyLabel) return true;
  if (emitted.kind == filter.kind) return true;
  return emitted.kind == Kind::WebviewWindow || filter.kind == Kind::WebviewWindow;
}

// JSON text with every non-ASCII character escaped.
std::string ascii_json(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// `text` as it stands between the quotes of a JSON string literal with every non-ASCII
// character escaped. Escaping works character by character, so the escaped pieces of a
// text put together are the escaped text.
std::string escaped_for_literal(const std::string& text) {
  std::string literal = ascii_json(json(text));
  return literal.substr(1, literal.size() - 2);
}

// The scripts that hand one emission to page listeners: what page_callback_script makes of
// {event, id, payload}, with the payload serialised and escaped once for all of them.
class PageDelivery {
 public:
  PageDelivery(const std::string& event, const json& payload)
      : event_(ascii_json(event)), payload_(escaped_for_literal(ascii_json(payload))) {}

  std::string script(std::uint64_t handler, EventId id) const {
    // The members in the order a JSON object of the three is written: event, id, payload.
    const std::string head =
        "{\"event\":" + event_ + ",\"id\":" + std::to_string(id) + ",\"payload\":";
    std::string script =
        "window.__OSTREL_INTERNALS__ && window.__OSTREL_INTERNALS__.runCallback(" +
        std::to_string(handler) + ", JSON.parse(\"";
    script.reserve(script.size() + 2 * head.size() + payload_.size() + 8);
    script += escaped_for_literal(head);
    script += payload_;
    script += "}\"));";
    return script;
  }

 private:
  std::string event_;    // the event name as a JSON string literal
  std::string payload_;  // the payload's JSON text, escaped for a string literal
};

// Loop thread: calls every matching listener. Native listeners share one event record and
// page listeners one serialisation of the payload: an emission costs the same whatever the
// number of listeners that hear it.
void deliver(const ApplicationHandle& app, const std::optional<EventTarget>& target,
             const std::string& event, json payload) {
  auto bus = app_state_get<EventBus>(app);
  if (!bus) return;
  std::vector<Listener> matched;
  {
    std::lock_guard lock(bus->mutex);
    for (const auto& listener : bus->listeners) {
      if (listener.event != event) continue;
      if (target && !target_matches(*target, listener.target)) continue;
      matched.push_back(listener);
    }
  }
  Runtime* runtime = app_runtime(app);
  Event delivered{event, 0, std::move(payload)};
  std::optional<PageDelivery> page;  // made for the first page listener
  for (const auto& listener : matched) {
    delivered.id = listener.id;
    if (listener.native) {
      listener.native(delivered);
    } else if (runtime != nullptr) {
      if (!page) page.emplace(event, delivered.payload);
      runtime->eval_script(listener.window, page->script(listener.handler, listener.id));
    }
  }
}

Result<void> emit_any_thread(const ApplicationHandle& app, std::optional<EventTarget> target,
                             std::string_view event, json payload) {
  if (auto valid = event_name_validate(event); !valid) return valid;
  return app_post(app, [app, target = std::move(target), name = std::string(event),
                        payload = std::move(payload)](Runtime&) mutable {
    deliver(app, target, name, std::move(payload));
  });
}

bool fail(const CommandCall& call, const Error& error) {
  command_reply_error(call.reply, error.message);
  return true;
}

bool handle(CommandCall& call) {
  const std::string& command = call.message.command;
  const ApplicationHandle app = command_arg_app_handle(command_arg(call, "app"));
  if (command == "listen") {
    auto event = command_arg_string(command_arg(call, "event"));
    if (!event) return fail(call, event.error());
    if (auto valid = event_name_validate(*event); !valid) return fail(call, valid.error());
    EventTarget target;
    auto target_value = command_arg_optional_json(command_arg(call, "target"));
    if (!target_value) return fail(call, target_value.error());
    if (*target_value) {
      auto parsed = event_target_from_json(**target_value);
      if (!parsed) return fail(call, parsed.error());
      target = std::move(*parsed);
    }
    auto handler = command_arg_u64(command_arg(call, "handler"));
    if (!handler) return fail(call, handler.error());
    auto bus = app_state_get<EventBus>(app);
    if (!bus) return fail(call, make_error("the application has ended"));
    Listener listener;
    listener.event = std::move(*event);
    listener.target = std::move(target);
    listener.window_label = call.message.view.window_label();
    listener.window = call.message.view.window_id();
    listener.handler = *handler;
    command_reply_json(call.reply, bus->add(std::move(listener)));
  } else if (command == "unlisten") {
    auto event = command_arg_string(command_arg(call, "event"));
    if (!event) return fail(call, event.error());
    auto id = command_arg_u32(command_arg(call, "eventId"));
    if (!id) return fail(call, id.error());
    if (auto bus = app_state_get<EventBus>(app)) {
      // A page removes only its own window's page listeners.
      std::lock_guard lock(bus->mutex);
      auto& listeners = bus->listeners;
      const std::string& window = call.message.view.window_label();
      listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                     [&](const Listener& l) {
                                       return l.id == *id && l.event == *event && !l.native &&
                                              l.window_label == window;
                                     }),
                      listeners.end());
    }
    command_reply_null(call.reply);
  } else if (command == "emit" || command == "emit_to") {
    std::optional<EventTarget> target;
    if (command == "emit_to") {
      auto target_value = command_arg_json(command_arg(call, "target"));
      if (!target_value) return fail(call, target_value.error());
      auto parsed = event_target_from_json(*target_value);
      if (!parsed) return fail(call, parsed.error());
      target = std::move(*parsed);
    }
    auto event = command_arg_string(command_arg(call, "event"));
    if (!event) return fail(call, event.error());
    if (auto valid = event_name_validate(*event); !valid) return fail(call, valid.error());
    auto payload = command_arg_optional_json(command_arg(call, "payload"));
    if (!payload) return fail(call, payload.error());
    deliver(app, target, *event, std::move(*payload).value_or(json(nullptr)));
    command_reply_null(call.reply);
  } else {
    return false;
  }
  return true;
}

}  // namespace

Result<void> event_name_validate(std::string_view name) {
  const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '/' || c == ':' || c == '_';
  });
  if (ok) return {};
  return make_error(
      "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}

Result<EventTarget> event_target_from_json(const json& value) {
  if (value.is_string()) return EventTarget::any_label(value.get<std::string>());
  if (!value.is_object()) return make_error("invalid event target: expected a label or an object");
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) {
    return make_error("invalid event target: missing its kind");
  }
  static const std::pair<std::string_view, EventTarget::Kind> kKinds[] = {
      {"Any", EventTarget::Kind::Any},         {"AnyLabel", EventTarget::Kind::AnyLabel},
      {"App", EventTarget::Kind::App},         {"Window", EventTarget::Kind::Window},
      {"Webview", EventTarget::Kind::Webview}, {"WebviewWindow", EventTarget::Kind::WebviewWindow},
  };
  const std::string& name = kind->get_ref<const std::string&>();
  for (const auto& [text, k] : kKinds) {
    if (name != text) continue;
    EventTarget target{k, {}};
    if (has_label(k)) {
      auto label = value.find("label");
      if (label == value.end() || !label->is_string()) {
        return make_error("invalid event target: `" + name + "` needs a label");
      }
      target.label = label->get<std::string>();
    }
    return target;
  }
  return make_error("invalid event target kind `" + name + "`");
}

json event_target_to_json(const EventTarget& target) {
  static constexpr std::string_view kNames[] = {"Any",    "AnyLabel", "App",
                                                "Window", "Webview",  "WebviewWindow"};
  json out{{"kind", kNames[static_cast<int>(target.kind)]}};
  if (has_label(target.kind)) out["label"] = target.label;
  return out;
}

std::string page_callback_script(std::uint64_t callback_id, const json& value) {
  return "window.__OSTREL_INTERNALS__ && window.__OSTREL_INTERNALS__.runCallback(" +
         std::to_string(callback_id) + ", " + js_json_data_expression(value) + ");";
}

EventId event_listen(const ApplicationHandle& app, std::string event,
                     std::function<void(const Event&)> handler, EventTarget target) {
  auto bus = app_state_get<EventBus>(app);
  if (!bus || !handler) return 0;
  Listener listener;
  listener.event = std::move(event);
  listener.target = std::move(target);
  listener.native = std::move(handler);
  return bus->add(std::move(listener));
}

void event_unlisten(const ApplicationHandle& app, EventId id) {
  auto bus = app_state_get<EventBus>(app);
  if (!bus) return;
  std::vector<Listener> gone;  // native callbacks are released outside the lock
  std::lock_guard lock(bus->mutex);
  auto& listeners = bus->listeners;
  auto it = std::remove_if(listeners.begin(), listeners.end(),
                           [&](const Listener& l) { return l.id == id; });
  std::move(it, listeners.end(), std::back_inserter(gone));
  listeners.erase(it, listeners.end());
}

Result<void> event_emit(const ApplicationHandle& app, std::string_view event, json payload) {
  return emit_any_thread(app, std::nullopt, event, std::move(payload));
}

Result<void> event_emit_to(const ApplicationHandle& app, const EventTarget& target,
                           std::string_view event, json payload) {
  return emit_any_thread(app, target, event, std::move(payload));
}

Plugin event_plugin_new() {
  auto builder = plugin_builder_new("event");
  plugin_builder_set_command_handler(builder, handle);
  plugin_builder_set_setup(builder, [](Application& app, const json&) -> Result<void> {
    app_state_register<EventBus>(app.handle(), std::make_shared<EventBus>());
    return {};
  });
  plugin_builder_set_event_handler(builder, [](Application& app, const RunEvent& event) {
    const auto* gone = std::get_if<WindowDestroyedEvent>(&event.kind);
    if (!gone) return;
    auto bus = app_state_get<EventBus>(app.handle());
    if (!bus) return;
    std::lock_guard lock(bus->mutex);
    auto& listeners = bus->listeners;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [&](const Listener& l) {
                                     return !l.native && l.window == gone->id;
                                   }),
                    listeners.end());
  });
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
