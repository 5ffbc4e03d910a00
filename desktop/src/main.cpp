// The process entry of the desktop program.

#include <string>

#include "ostrel/runtime_gtk.hpp"
#include "pelmora/config.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  ostrel::GtkRuntimeOptions options;
  options.identifier = std::string(pelmora::config::kIdentifier);
  return pelmora::process_entry(argc, argv,
                                pelmora::default_startup_seams(ostrel::gtk_runtime_factory(options)));
}
