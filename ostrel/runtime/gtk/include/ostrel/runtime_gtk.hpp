#pragma once
// The runtime on GTK 3 and WebKitGTK: real windows with page views, the shell's own content
// on ostrel://localhost, the script bridge on ipc://localhost, desktop notifications
// through libnotify and the desktop's default programs through GIO.

#include <memory>

#include "ostrel/context.hpp"
#include "ostrel/runtime.hpp"

namespace ostrel {

// Makes the runtime for the application of `context`; GTK is initialised by run(), on the
// thread that calls it.
//
// The context's identifier names the web-site data folder ($XDG_DATA_HOME/<identifier>) and
// the cache folder ($XDG_CACHE_HOME/<identifier>) of the page views (user_folders.hpp), so
// local storage and cookies survive restarts. It must be one path component (not empty, no
// "/", not "." or ".."); run() stops the program otherwise.
std::unique_ptr<Runtime> gtk_runtime_new(const AppContext& context);

// A factory for the shell's builder.
inline RuntimeFactory gtk_runtime_factory() {
  return [](const AppContext& context) { return gtk_runtime_new(context); };
}

}  // namespace ostrel
