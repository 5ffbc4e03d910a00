// The GTK runtime without a display: its loop cannot start, and run() says so instead of
// stopping the program, so that the shell hands the error to whoever started it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ostrel/runtime_gtk.hpp"

namespace {

TEST(GtkRuntimeStart, WithoutADisplayRunAnswersAnErrorAndCallsNoHook) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");

  ostrel::AppContext context;
  context.config.identifier = "com.example.start-test";
  auto runtime = ostrel::gtk_runtime_new(context);
  bool ready = false;
  ostrel::Runtime::Hooks hooks;
  hooks.on_ready = [&] { ready = true; };
  auto ran = runtime->run(std::move(hooks));
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().message, "failed to initialise GTK (no display?)");
  EXPECT_FALSE(ready);
}

}  // namespace
