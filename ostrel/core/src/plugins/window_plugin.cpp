// The core window plugin: what pages may ask of and do to a window.

#include "ostrel/plugins/window.hpp"

#include <cmath>

#include "command_table.hpp"
#include "geometry_json.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/window_update.hpp"
#include "ostrel/windows.hpp"

namespace ostrel {

namespace {

using plugin_util::Answer;
using plugin_util::CommandTable;
using nlohmann::json;

// A window the call acts on, with the runtime that answers for it. A Target made by target_window
// always has a non-null runtime.
struct Target {
  ShellWindow window;
  Runtime* runtime = nullptr;
};

// Unlike the page-view lookup, the label here is matched against window labels. For the caller's
// own window the shell's record is preferred. If the shell does not list that window, one is built
// from the calling view, so the caller can still reach itself. Any other label must be listed by
// the shell.
Result<Target> target_window(CommandCall& call) {
  const auto& view = call.message.view;
  auto label = command_arg_optional_string(command_arg(call, "label"));
  if (!label) return label.error();
  Runtime* runtime = app_runtime(view.app());
  if (!runtime) return make_error("the application has ended");
  if (!label.value() || *label.value() == view.window_label()) {
    if (auto found = shell_find_window(view.app(), view.window_label()))
      return Target{*found, runtime};
    return Target{ShellWindow(view), runtime};
  }
  auto found = shell_find_window(view.app(), *label.value());
  if (!found) return make_error("window not found");
  return Target{*found, runtime};
}

// Also requires the runtime to hold a state for the window. `out` is written only on success, so
// callers must check the result before using it.
Result<WindowState> target_state(CommandCall& call, Target* out = nullptr) {
  auto target = target_window(call);
  if (!target) return target.error();
  auto state = target->runtime->window_state(target->window.id());
  if (!state) return make_error("window not found");
  if (out) *out = *target;
  return *state;
}

template <class F>
plugin_util::Handler query(F field) {
  // Wraps a reader of one WindowState field into a handler that answers that field as JSON, or the
  // lookup error.
  return [field](CommandCall& call) -> Answer {
    auto state = target_state(call);
    if (!state) return state.error();
    return json(field(*state));
  };
}

plugin_util::Handler action(WindowAction what) {
  return [what](CommandCall& call) -> Answer {
    Target target;
    auto state = target_state(call, &target);
    if (!state) return state.error();
    // A window that is not both resizable and maximizable ignores the toggle, and the page still
    // gets a null answer rather than an error.
    if (what == WindowAction::InternalToggleMaximize && !(state->resizable && state->maximizable))
      return json(nullptr);
    target.runtime->window_action(target.window.id(), what);
    return json(nullptr);
  };
}

// Each monitor covers a half-open rectangle, and monitors are tried in the runtime's order. For a
// monitor at (0,0) sized 1920x1080, the point (1920,0) is outside it and falls to the next
// monitor. A point covered by no monitor gives none.
std::optional<MonitorInfo> monitor_at(Runtime& runtime, double x, double y) {
  for (const auto& m : runtime.monitors()) {
    const double left = m.position.x, top = m.position.y;
    if (x >= left && x < left + m.size.width && y >= top && y < top + m.size.height) return m;
  }
  return std::nullopt;
}

CommandTable make_table() {
  CommandTable t;
  t.add("title", query([](const WindowState& s) { return s.title; }));
  t.add("theme", query([](const WindowState& s) {
    // An unknown theme answers null rather than a default.
    if (!s.theme) return json(nullptr);
    return json(*s.theme == Theme::Dark ? "dark" : "light");
  }));
  t.add("scale_factor", query([](const WindowState& s) { return s.scale_factor; }));
  t.add("inner_position", query([](const WindowState& s) { return plugin_util::position_json(s.inner_position); }));
  t.add("outer_position", query([](const WindowState& s) { return plugin_util::position_json(s.outer_position); }));
  t.add("inner_size", query([](const WindowState& s) { return plugin_util::size_json(s.inner_size); }));
  t.add("outer_size", query([](const WindowState& s) { return plugin_util::size_json(s.outer_size); }));
  t.add("is_fullscreen", query([](const WindowState& s) { return s.fullscreen; }));
  t.add("is_minimized", query([](const WindowState& s) { return s.minimized; }));
  t.add("is_maximized", query([](const WindowState& s) { return s.maximized; }));
  t.add("is_focused", query([](const WindowState& s) { return s.focused; }));
  t.add("is_decorated", query([](const WindowState& s) { return s.decorated; }));
  t.add("is_resizable", query([](const WindowState& s) { return s.resizable; }));
  t.add("is_maximizable", query([](const WindowState& s) { return s.maximizable; }));
  t.add("is_minimizable", query([](const WindowState& s) { return s.minimizable; }));
  t.add("is_closable", query([](const WindowState& s) { return s.closable; }));
  t.add("is_visible", query([](const WindowState& s) { return s.visible; }));
  t.add("is_enabled", query([](const WindowState& s) { return s.enabled; }));
  t.add("is_always_on_top", query([](const WindowState& s) { return s.always_on_top; }));

  t.add("get_all_windows", [](CommandCall& call) -> Answer {
    json labels = json::array();
    for (const auto& w : shell_list_windows(call.message.view.app())) labels.push_back(w.label());
    return labels;
  });
  t.add("current_monitor", [](CommandCall& call) -> Answer {
    // The monitor commands resolve the target first, so a bad label or an ended application is
    // reported before anything else. Only current_monitor uses the window itself.
    auto target = target_window(call);
    if (!target) return target.error();
    return plugin_util::optional_monitor_json(target->runtime->current_monitor(target->window.id()));
  });
  t.add("primary_monitor", [](CommandCall& call) -> Answer {
    auto target = target_window(call);
    if (!target) return target.error();
    return plugin_util::optional_monitor_json(target->runtime->primary_monitor());
  });
  t.add("available_monitors", [](CommandCall& call) -> Answer {
    auto target = target_window(call);
    if (!target) return target.error();
    json list = json::array();
    for (const auto& m : target->runtime->monitors()) list.push_back(plugin_util::monitor_json(m));
    return list;
  });
  t.add("monitor_from_point", [](CommandCall& call) -> Answer {
    auto target = target_window(call);
    if (!target) return target.error();
    // The point is read after the target lookup, so a bad label is reported ahead of a bad
    // coordinate.
    OSTREL_TRY_ARG(x, command_arg_f64(command_arg(call, "x")));
    OSTREL_TRY_ARG(y, command_arg_f64(command_arg(call, "y")));
    return plugin_util::optional_monitor_json(monitor_at(*target->runtime, x, y));
  });
  t.add("cursor_position", [](CommandCall& call) -> Answer {
    auto target = target_window(call);
    if (!target) return target.error();
    return plugin_util::position_json(target->runtime->cursor_position());
  });
  // Answers null once the label resolves, so these commands still fail for an unknown window.
  auto no_value = [](CommandCall& call) -> Answer {
    auto target = target_window(call);
    if (!target) return target.error();
    return json(nullptr);
  };
  t.add("activity_name", no_value);
  t.add("scene_identifier", no_value);

  t.add("show", action(WindowAction::Show));
  t.add("set_focus", action(WindowAction::SetFocus));
  t.add("unminimize", action(WindowAction::Unminimize));
  t.add("internal_toggle_maximize", action(WindowAction::InternalToggleMaximize));

  t.add("set_title", [](CommandCall& call) -> Answer {
    Target target;
    // The window must resolve and have a state before the title argument is read, so a bad label
    // wins over a bad value.
    auto state = target_state(call, &target);
    if (!state) return state.error();
    OSTREL_TRY_ARG(title, command_arg_string(command_arg(call, "value")));
    auto sent = shell_send_window_update(target.window, WindowUpdate{SetTitle{std::move(title)}});
    if (!sent) return sent.error();
    return json(nullptr);
  });
  t.add("request_user_attention", [](CommandCall& call) -> Answer {
    Target target;
    auto state = target_state(call, &target);
    if (!state) return state.error();
    auto item = command_arg(call, "value");
    OSTREL_TRY_ARG(value, command_arg_optional_json(item));
    std::optional<AttentionLevel> level;
    if (value) {
      // The value must compare equal to the constant and also be a JSON integer. A float that
      // compares equal, such as 1.0, is refused. A null or absent value leaves the level empty.
      if (*value == kUserAttentionCritical && value->is_number_integer()) {
        level = AttentionLevel::Critical;
      } else if (*value == kUserAttentionInformational && value->is_number_integer()) {
        level = AttentionLevel::Informational;
      } else {
        return make_error(command_arg_invalid_type(item, *value,
                                                   "1 (critical), 2 (informational) or null"));
      }
    }
    auto sent = shell_send_window_update(target.window, WindowUpdate{RequestUserAttention{level}});
    if (!sent) return sent.error();
    return json(nullptr);
  });
  return t;
}

}  // namespace

Plugin window_plugin_new() {
  auto builder = plugin_builder_new("window");
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table()));
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
