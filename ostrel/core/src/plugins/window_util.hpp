#pragma once
// Small pieces shared by the core plugins of windows, page views, images, menus and paths:
// a command table whose handlers give back a JSON answer or an error, and the JSON shapes
// of positions, sizes and monitors.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "ostrel/command_call.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/result.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel::plugin_util {

using Answer = Result<nlohmann::json>;
using Handler = std::function<Answer(CommandCall& call)>;
using CommandTable = std::map<std::string, Handler, std::less<>>;

// A command handler that looks the command up in the table and answers with its result.
// Unknown commands are left unanswered (false).
inline PluginCommandHandler table_handler(std::shared_ptr<const CommandTable> table) {
  return [table = std::move(table)](CommandCall& call) {
    auto it = table->find(call.message.command);
    if (it == table->end()) return false;
    command_reply_result(call.reply, it->second(call));
    return true;
  };
}

// Reads an argument or returns its error text from the enclosing handler.
#define OSTREL_TRY_ARG(var, expr)          \
  auto var##_result = (expr);              \
  if (!var##_result) return var##_result.error(); \
  auto var = std::move(var##_result).value()

inline nlohmann::json position_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
inline nlohmann::json size_json(const PhysicalSize& s) {
  return {{"width", s.width}, {"height", s.height}};
}
inline nlohmann::json monitor_json(const MonitorInfo& m) {
  return {{"name", m.name ? nlohmann::json(*m.name) : nlohmann::json(nullptr)},
          {"position", position_json(m.position)},
          {"size", size_json(m.size)},
          {"workArea", {{"position", position_json(m.work_area_position)},
                        {"size", size_json(m.work_area_size)}}},
          {"scaleFactor", m.scale_factor}};
}
inline nlohmann::json optional_monitor_json(const std::optional<MonitorInfo>& m) {
  return m ? monitor_json(*m) : nlohmann::json(nullptr);
}

}  // namespace ostrel::plugin_util
