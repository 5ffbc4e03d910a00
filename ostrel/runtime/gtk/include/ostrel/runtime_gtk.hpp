#pragma once
// The runtime on GTK 3 and WebKitGTK: real windows with page views, the shell's own content
// on ostrel://localhost, the script bridge on ipc://localhost, desktop notifications
// through libnotify and the desktop's default programs through GIO.

#include <memory>
#include <string>

#include "ostrel/runtime.hpp"

namespace ostrel {

struct GtkRuntimeOptions {
  // The application identifier. It names the program's web-site data folder
  // ($XDG_DATA_HOME/<identifier>) and cache folder ($XDG_CACHE_HOME/<identifier>), so local
  // storage and cookies survive restarts. It must be one path component (not empty, no
  // "/", not "." or ".."); run() stops the program otherwise.
  std::string identifier;
};

// Makes the runtime; GTK is initialised by run(), on the thread that calls it.
std::unique_ptr<Runtime> gtk_runtime_new(GtkRuntimeOptions options);

// A factory for the shell's builder.
inline RuntimeFactory gtk_runtime_factory(GtkRuntimeOptions options) {
  return [options] { return gtk_runtime_new(options); };
}

}  // namespace ostrel
