// plugin:event — events between pages and native code.

#include <algorithm>
#include <mutex>

#include "command_table.hpp"
#include "core_plugins.hpp"
#include "ostrel/app_state.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/events.hpp"
#include "ostrel/init_scripts.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/run_events.hpp"
#include "ostrel/runtime.hpp"
#include "page_listeners.hpp"

namespace ostrel {

using nlohmann::json;

namespace {

using plugin_util::Answer;
using plugin_util::CommandTable;

// A listener of native code: any thread may add and remove it; it runs on the loop thread.
struct NativeListener {
  EventId id = 0;
  std::string event;
  EventTarget target;
  std::function<void(const Event&)> handler;
};

// A listener of a page: its callback in the document that registered it.
struct PageListener {
  EventId id = 0;
  std::string event;
  EventTarget target;
  std::uint64_t handler = 0;
};

struct EventBus {
  std::mutex mutex;  // guards next_id and natives
  EventId next_id = 1;
  std::vector<NativeListener> natives;
  PageListeners<PageListener> pages{"event listeners"};

  EventId new_id() {
    std::lock_guard lock(mutex);
    const EventId id = next_id++;
    if (next_id == 0) next_id = 1;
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

template <class Listener>
bool hears(const Listener& listener, const std::optional<EventTarget>& target,
           const std::string& event) {
  return listener.event == event && (!target || target_matches(*target, listener.target));
}

// JSON text with every non-ASCII character escaped.
std::string ascii_json(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Appends JSON text that ascii_json wrote as it stands between the quotes of a string
// literal (JSON's, and so JavaScript's): quotes and backslashes escaped. Such text holds
// printable ASCII only; any other byte is written as \u00XX all the same, so that nothing
// in the literal can end it or the script. One pass, without the copies that escaping
// through a JSON string value makes.
void append_escaped_for_literal(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte > 0x7e) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
}

// The scripts that hand one emission to the page listeners of each view: one script per
// view, which carries {event, payload} once as a JSON string literal and names every
// listener of that view that hears it. The payload is serialised and escaped once for all
// views.
class PageEmission {
 public:
  PageEmission(const std::string& event, const json& payload) {
    const std::string head = "{\"event\":" + ascii_json(event) + ",\"payload\":";
    const std::string payload_text = ascii_json(payload);
    literal_.reserve(head.size() + payload_text.size() + payload_text.size() / 4 + 16);
    append_escaped_for_literal(literal_, head);
    append_escaped_for_literal(literal_, payload_text);
    append_escaped_for_literal(literal_, "}");
  }

  // `listeners`: each listener's callback and id, in the order they are called.
  std::string script(const std::vector<std::pair<std::uint64_t, EventId>>& listeners) const {
    std::string list = "[";
    for (const auto& [handler, id] : listeners) {
      if (list.size() > 1) list += ',';
      list += '[' + std::to_string(handler) + ',' + std::to_string(id) + ']';
    }
    list += ']';
    constexpr std::string_view kHead =
        "window.__OSTREL_INTERNALS__ && window.__OSTREL_INTERNALS__.runEventCallbacks(";
    std::string script;
    script.reserve(kHead.size() + list.size() + literal_.size() + 8);
    script += kHead;
    script += list;
    script += ", \"";
    script += literal_;
    script += "\");";
    return script;
  }

 private:
  std::string literal_;  // the emission's JSON text, escaped for a string literal
};

// Loop thread: calls every matching native listener, then hands the emission to each page
// view that has matching listeners in one script. Native listeners share one event record
// and page views one serialisation of the payload.
void deliver(const ApplicationHandle& app, const std::optional<EventTarget>& target,
             const std::string& event, json payload) {
  auto bus = app_state_get<EventBus>(app);
  if (!bus) return;
  std::vector<NativeListener> natives;
  {
    std::lock_guard lock(bus->mutex);
    for (const auto& listener : bus->natives) {
      if (hears(listener, target, event)) natives.push_back(listener);
    }
  }
  std::vector<std::pair<WindowId, std::vector<std::pair<std::uint64_t, EventId>>>> views;
  bus->pages.visit([&](WindowId view, const std::vector<PageListener>& listeners) {
    std::vector<std::pair<std::uint64_t, EventId>> heard;
    for (const auto& listener : listeners) {
      if (hears(listener, target, event)) heard.emplace_back(listener.handler, listener.id);
    }
    if (!heard.empty()) views.emplace_back(view, std::move(heard));
  });

  Event delivered{event, 0, std::move(payload)};
  for (const auto& listener : natives) {
    delivered.id = listener.id;
    listener.handler(delivered);
  }
  Runtime* runtime = app_runtime(app);
  if (views.empty() || runtime == nullptr) return;
  const PageEmission emission(event, delivered.payload);
  for (const auto& [view, listeners] : views) {
    runtime->eval_script(view, emission.script(listeners));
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

// The target of emit_to: a label or an EventTarget object.
Result<EventTarget> target_arg(CommandCall& call) {
  OSTREL_TRY_ARG(value, command_arg_json(command_arg(call, "target")));
  return event_target_from_json(value);
}

CommandTable make_table() {
  CommandTable t;
  t.add("listen", [](CommandCall& call) -> Answer {
    const ApplicationHandle app = command_arg_app_handle(command_arg(call, "app"));
    OSTREL_TRY_ARG(event, command_arg_string(command_arg(call, "event")));
    if (auto valid = event_name_validate(event); !valid) return valid.error();
    EventTarget target;
    OSTREL_TRY_ARG(target_value, command_arg_optional_json(command_arg(call, "target")));
    if (target_value) {
      OSTREL_TRY_ARG(parsed, event_target_from_json(*target_value));
      target = std::move(parsed);
    }
    OSTREL_TRY_ARG(handler, command_arg_u64(command_arg(call, "handler")));
    auto bus = app_state_get<EventBus>(app);
    if (!bus) return make_error("the application has ended");
    const EventId id = bus->new_id();
    auto added = bus->pages.add(call.message.view.window_id(),
                                PageListener{id, std::move(event), std::move(target), handler});
    if (!added) return added.error();
    return json(id);
  });
  t.add("unlisten", [](CommandCall& call) -> Answer {
    const ApplicationHandle app = command_arg_app_handle(command_arg(call, "app"));
    OSTREL_TRY_ARG(event, command_arg_string(command_arg(call, "event")));
    OSTREL_TRY_ARG(id, command_arg_u32(command_arg(call, "eventId")));
    if (auto bus = app_state_get<EventBus>(app)) {
      // A page removes only its own view's listeners.
      bus->pages.remove(call.message.view.window_id(), [&](const PageListener& l) {
        return l.id == id && l.event == event;
      });
    }
    return json(nullptr);
  });
  // emit {event, payload?} reaches every listener; emit_to {target, event, payload?} those
  // of the target.
  auto emit = [](bool to_target) {
    return [to_target](CommandCall& call) -> Answer {
      const ApplicationHandle app = command_arg_app_handle(command_arg(call, "app"));
      std::optional<EventTarget> target;
      if (to_target) {
        OSTREL_TRY_ARG(parsed, target_arg(call));
        target = std::move(parsed);
      }
      OSTREL_TRY_ARG(event, command_arg_string(command_arg(call, "event")));
      if (auto valid = event_name_validate(event); !valid) return valid.error();
      OSTREL_TRY_ARG(payload, command_arg_optional_json(command_arg(call, "payload")));
      deliver(app, target, event, std::move(payload).value_or(json(nullptr)));
      return json(nullptr);
    };
  };
  t.add("emit", emit(false));
  t.add("emit_to", emit(true));
  return t;
}

}  // namespace

Result<void> event_name_validate(std::string_view name) {
  if (name.size() > kEventNameMaxBytes) {
    return make_error("Event name must be at most " + std::to_string(kEventNameMaxBytes) +
                      " characters long.");
  }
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
  const EventId id = bus->new_id();
  std::lock_guard lock(bus->mutex);
  bus->natives.push_back(NativeListener{id, std::move(event), std::move(target), std::move(handler)});
  return id;
}

void event_unlisten(const ApplicationHandle& app, EventId id) {
  auto bus = app_state_get<EventBus>(app);
  if (!bus) return;
  bus->pages.remove_everywhere([&](const PageListener& l) { return l.id == id; });
  std::vector<NativeListener> gone;  // native callbacks are released outside the lock
  std::lock_guard lock(bus->mutex);
  auto& natives = bus->natives;
  auto it = std::remove_if(natives.begin(), natives.end(),
                           [&](const NativeListener& l) { return l.id == id; });
  std::move(it, natives.end(), std::back_inserter(gone));
  natives.erase(it, natives.end());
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
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table()));
  plugin_builder_set_setup(builder, [](Application& app, const json&) -> Result<void> {
    app_state_register<EventBus>(app.handle(), std::make_shared<EventBus>());
    return {};
  });
  plugin_builder_set_event_handler(builder, [](Application& app, const RunEvent& event) {
    if (auto bus = app_state_get<EventBus>(app.handle())) bus->pages.on_run_event(event);
  });
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
