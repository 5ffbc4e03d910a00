/*
 * Converts geometry types to JSON objects: positions as x and y, sizes as width and height, and
 * monitors as name, position, size, a workArea of position and size, and scaleFactor. A monitor
 * without a name, and a missing monitor, each become JSON null.
 */
#pragma once
// The JSON shapes in which the window and page-view plugins answer positions, sizes and
// monitors.

#include <optional>

#include <nlohmann/json.hpp>

#include "ostrel/runtime.hpp"

namespace ostrel::plugin_util {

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
