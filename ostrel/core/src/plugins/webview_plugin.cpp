// The core page-view plugin: which page views exist and where they are.

#include "ostrel/plugins/webview.hpp"

#include "command_table.hpp"
#include "geometry_json.hpp"
#include "ostrel/application.hpp"
#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/windows.hpp"

namespace ostrel {

namespace {

using plugin_util::Answer;
using plugin_util::CommandTable;
using nlohmann::json;

// Picks the view by its view label. A missing label, or the caller's own label, means the caller's
// window. Any other label is found by scanning every shell window, where the last match wins. The
// runtime must still exist and must hold a state for the window, otherwise the call fails.
Result<WindowState> view_state(CommandCall& call) {
  const auto& view = call.message.view;
  auto label = command_arg_optional_string(command_arg(call, "label"));
  if (!label) return label.error();
  Runtime* runtime = app_runtime(view.app());
  if (!runtime) return make_error("the application has ended");
  std::optional<WindowId> window;
  // `label.value()` is itself optional: empty when the page sent no label.
  if (!label.value() || *label.value() == view.label()) {
    window = view.window_id();
  } else {
    for (const auto& w : shell_list_windows(view.app()))
      if (w.view().label() == *label.value()) window = w.id();
  }
  if (!window) return make_error("webview not found");
  auto state = runtime->window_state(*window);
  if (!state) return make_error("webview not found");
  return *state;
}

CommandTable make_table() {
  CommandTable t;
  t.add("get_all_webviews", [](CommandCall& call) -> Answer {
    json list = json::array();
    for (const auto& w : shell_list_windows(call.message.view.app()))
      list.push_back({{"label", w.view().label()}, {"windowLabel", w.label()}});
    return list;
  });
  t.add("webview_position", [](CommandCall& call) -> Answer {
    auto state = view_state(call);
    if (!state) return state.error();
    return plugin_util::position_json(state->inner_position);
  });
  t.add("webview_size", [](CommandCall& call) -> Answer {
    auto state = view_state(call);
    if (!state) return state.error();
    return plugin_util::size_json(state->inner_size);
  });
  return t;
}

}  // namespace

Plugin webview_plugin_new() {
  auto builder = plugin_builder_new("webview");
  plugin_builder_set_command_handler(builder, plugin_util::table_handler(make_table()));
  return plugin_builder_build(std::move(builder)).value();
}

}  // namespace ostrel
