#pragma once
// The application's shared record behind every ApplicationHandle.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "ostrel/application.hpp"
#include "ostrel/context.hpp"
#include "ostrel/plugin.hpp"
#include "ostrel/resources.hpp"
#include "ostrel/run_events.hpp"
#include "ostrel/runtime.hpp"
#include "ostrel/shell_builder.hpp"
#include "ostrel/url.hpp"

namespace ostrel::detail {

struct WindowEntry {
  WindowId id = 0;
  std::string label;
  std::vector<std::string> webview_labels;
};

struct AppShared {
  // Fixed once the application is built.
  AppContext context;
  std::string invoke_key;
  std::string bridge_script;
  std::vector<Plugin> plugins;  // the core plugins, then the program's, in order
  CommandHandler command_handler;
  Url own_origin;

  // Loop thread only.
  SetupHook setup_hook;
  bool setup_done = false;

  // The permission tables are looked up under this lock.
  std::mutex authority_mutex;

  // The runtime while the loop lives.
  mutable std::mutex loop_mutex;
  Runtime* runtime = nullptr;
  bool loop_alive = false;
  std::thread::id loop_thread;

  // Windows and their resource tables.
  mutable std::mutex windows_mutex;
  std::vector<WindowEntry> windows;
  std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> resource_tables;

  // Plugin state.
  mutable std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> states;
};

// Loop thread: the window entry of an id, copied; none when it has closed.
std::optional<WindowEntry> window_entry(const AppShared& shared, WindowId id);

// Delivers a run event to every plugin (loop thread).
void deliver_run_event(const ApplicationHandle& app, const RunEvent& event);

// Z85 of 16 fresh random bytes.
std::string new_invoke_key();
std::string z85_encode(const std::uint8_t* data, std::size_t size);

}  // namespace ostrel::detail
