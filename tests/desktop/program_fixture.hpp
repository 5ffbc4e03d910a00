#pragma once
// The program, assembled as it ships (real context, real permission tables, real
// dispatcher and hook), on the headless runtime, with a platform whose sleeps are short
// and whose registration is scripted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher.hpp"
#include "embedded_assets.hpp"
#include "ostrel/application.hpp"
#include "ostrel/headless_runtime.hpp"
#include "platform.hpp"
#include "setup_hook.hpp"
#include "startup.hpp"

namespace pelmora_test {

using nlohmann::json;

// Threads that the program would detach; the fixture counts them so that a scenario can
// wait for the blinks to end before the loop stops.
struct TestPlatform {
  std::atomic<int> running{0};
  std::atomic<int> started{0};
  std::mutex mutex;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::chrono::nanoseconds real_sleep{std::chrono::microseconds(200)};
  bool registration_result = false;
  int registrations = 0;
  bool fail_spawn = false;

  pelmora::Platform platform() {
    pelmora::Platform p;
    p.sleep = [this](std::chrono::nanoseconds d) {
      {
        std::lock_guard lock(mutex);
        sleeps.push_back(d);
      }
      std::this_thread::sleep_for(real_sleep);
    };
    p.spawn_detached = [this](std::function<void()> body) -> ostrel::Result<void> {
      if (fail_spawn) return ostrel::make_error("Resource temporarily unavailable (os error 11)");
      ++running;
      ++started;
      std::thread([this, body = std::move(body)] {
        body();
        --running;
      }).detach();
      return {};
    };
    p.register_toast_sender = [this] {
      ++registrations;
      return registration_result;
    };
    return p;
  }
};

struct ProgramRun {
  std::shared_ptr<ostrel::HeadlessWorld> world = std::make_shared<ostrel::HeadlessWorld>();
  std::shared_ptr<TestPlatform> test = std::make_shared<TestPlatform>();
  ostrel::ApplicationHandle app;
  std::string key;
  // Runs before the program's setup hook, with the application already built.
  std::function<void(ostrel::Application&)> before_hook;

  // Runs the program; `scenario` runs as the loop's first task. The loop ends once every
  // blink thread has finished and the queue is empty.
  int run(std::function<void(ostrel::HeadlessWorld&, ProgramRun&)> scenario = {}) {
    auto platform = test->platform();
    pelmora::StartupSeams seams = pelmora::default_startup_seams(ostrel::headless_runtime_factory(world));
    seams.command_handler = pelmora::command_handler(platform);
    seams.setup_hook = [this, platform](ostrel::Application& application) {
      app = application.handle();
      key = ostrel::app_invoke_key(app);
      if (before_hook) before_hook(application);
      return pelmora::setup_notifications(application, platform);
    };
    world->on_started = [this, scenario](ostrel::HeadlessWorld& w) {
      if (scenario) scenario(w, *this);
      wait_for_blinks(w);
    };
    return pelmora::run(seams);
  }

  void wait_for_blinks(ostrel::HeadlessWorld& w) {
    w.post([this, &w] {
      if (test->running.load() > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        wait_for_blinks(w);
      } else {
        // A blink posts its last updates before it counts itself finished, possibly after
        // this task was queued: quit behind them, so they are handled first.
        w.post([&w] { w.quit(); });
      }
    });
  }

  std::shared_ptr<ostrel::HeadlessCallOutcome> call(ostrel::HeadlessWorld& w, std::string command,
                                                    ostrel::Payload payload,
                                                    std::string origin = "http://127.0.0.1:3001",
                                                    std::string window = "main") {
    ostrel::HeadlessPageCall c;
    c.window_label = std::move(window);
    c.origin = std::move(origin);
    c.command = std::move(command);
    c.payload = std::move(payload);
    c.invoke_key = key;
    return w.page_call(std::move(c));
  }
};

inline std::string error_text(const ostrel::HeadlessCallOutcome& outcome) {
  if (!outcome.reply || outcome.reply->ok || !outcome.reply->value.is_string()) return "<none>";
  return outcome.reply->value.get<std::string>();
}

// The program's own notifications carry its icon: the largest image of the icon file, as
// pixels, and no icon name.
inline void expect_program_icon(const ostrel::DesktopNotification& n) {
  EXPECT_FALSE(n.icon);
  ASSERT_TRUE(n.image);
  EXPECT_EQ(n.image->width, 256u);
  EXPECT_EQ(n.image->height, 256u);
  EXPECT_EQ(n.image->pixels.size(), 256u * 256 * 4);
  EXPECT_EQ(n.image->pixels.data(), pelmora::notification_icon().pixels.data());
}

}  // namespace pelmora_test
