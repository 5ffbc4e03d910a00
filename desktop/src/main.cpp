// The process entry of the desktop program.

#include "ostrel/runtime_gtk.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  return pelmora::process_entry(argc, argv,
                                pelmora::default_startup_seams(ostrel::gtk_runtime_factory()));
}
