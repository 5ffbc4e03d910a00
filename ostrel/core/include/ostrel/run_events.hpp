#pragma once
// Things that happen to the running application, as every plugin's event handler sees them
// (PluginEventHandler in plugin.hpp), on the loop thread.

#include <string>
#include <variant>

#include "ostrel/runtime.hpp"
#include "ostrel/windows.hpp"

namespace ostrel {

struct WindowCreatedEvent {
  ShellWindow window;
};
struct WindowDestroyedEvent {
  WindowId id = 0;
  std::string label;
};
// The window's page view committed a new document (a navigation or a reload): what the
// previous document of that view set up is gone with it.
struct DocumentCommittedEvent {
  WindowId window = 0;
  std::string window_label;
};
struct MenuItemEvent {
  WindowId window = 0;
  std::string window_label;  // empty when the window is unknown
  std::string item_id;
};
struct RunEvent {
  std::variant<WindowCreatedEvent, WindowDestroyedEvent, DocumentCommittedEvent, MenuItemEvent>
      kind;
};

}  // namespace ostrel
