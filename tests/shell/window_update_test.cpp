// Window updates sent from other threads, and window lookup.

#include <gtest/gtest.h>

#include <thread>

#include "ostrel/window_update.hpp"
#include "ostrel/windows.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

// The updates of one title blink: 20 beats, then the base title and the withdrawal.
std::vector<WindowUpdate> blink_updates() {
  std::vector<WindowUpdate> updates;
  for (int beat = 0; beat < 20; ++beat) {
    updates.push_back(window_update_set_title(beat % 2 == 0 ? "ALERT" : "Demo v1"));
    updates.push_back(window_update_request_attention(AttentionLevel::Critical));
  }
  updates.push_back(window_update_set_title("Demo v1"));
  updates.push_back(window_update_request_attention(std::nullopt));
  return updates;
}

TEST(ShellWindowUpdates, FromAnotherThreadInTheOrderSent) {
  ShellRun run;
  bool applied_before_join = true;
  std::vector<bool> results;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
    w.set_minimized("main", true);
    auto window = shell_find_window(app, "main");
    ASSERT_TRUE(window);
    std::thread sender([&results, window = *window] {
      for (auto& update : blink_updates()) {
        results.push_back(shell_send_window_update(window, std::move(update)).ok());
      }
    });
    sender.join();
    // Nothing is applied until the loop runs the queued updates.
    applied_before_join = w.window("main")->titles.size() > 1;
  }));
  EXPECT_FALSE(applied_before_join);
  EXPECT_EQ(results, std::vector<bool>(42, true));
  const HeadlessWindow& main = *run.world->window("main");
  ASSERT_EQ(main.titles.size(), 22u);  // the creation title and 21 updates
  EXPECT_EQ(main.titles[0], "Demo v1");
  for (int beat = 0; beat < 20; ++beat) {
    EXPECT_EQ(main.titles[1 + beat], beat % 2 == 0 ? "ALERT" : "Demo v1");
  }
  EXPECT_EQ(main.title(), "Demo v1");
  ASSERT_EQ(main.attention.size(), 21u);
  EXPECT_EQ(main.attention[0], AttentionLevel::Critical);
  EXPECT_EQ(main.attention.back(), std::nullopt);
  EXPECT_EQ(main.attention_state, std::nullopt);
}

TEST(ShellWindowUpdates, AttentionIsSkippedWhileTheWindowIsActiveAndNotMinimized) {
  struct Case {
    bool active, minimized;
    bool takes_effect;
  };
  for (const Case c : {Case{true, false, false}, Case{true, true, true}, Case{false, false, true}}) {
    SCOPED_TRACE(testing::Message() << "active " << c.active << " minimized " << c.minimized);
    ShellRun run;
    ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
      w.set_active("main", c.active);
      w.set_minimized("main", c.minimized);
      auto window = shell_find_window(app, "main");
      // On the loop thread the update is applied at once.
      ASSERT_TRUE(shell_send_window_update(*window, {RequestUserAttention{AttentionLevel::Critical}}));
      EXPECT_EQ(w.window("main")->attention.size(), c.takes_effect ? 1u : 0u);
    }));
    EXPECT_EQ(run.world->window("main")->attention_skipped, c.takes_effect ? 0u : 1u);
  }
}

TEST(ShellWindowUpdates, ForAClosedWindowHaveNoEffect) {
  ShellRun run;
  run.context.config.app.windows.push_back(window_named("second"));
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
    auto window = *shell_find_window(app, "main");
    std::thread sender([window] {
      EXPECT_TRUE(shell_send_window_update(window, {SetTitle{"queued before close"}}));
    });
    sender.join();
    w.close_window("main");  // the queued update runs after this
    EXPECT_FALSE(shell_find_window(app, "main"));
    EXPECT_TRUE(shell_send_window_update(window, {SetTitle{"after close"}}));
  }));
  EXPECT_EQ(run.world->window("main")->titles, std::vector<std::string>{"Demo v1"});
  EXPECT_EQ(run.world->window("second")->titles, std::vector<std::string>{"Demo v1"});
}

TEST(ShellWindowUpdates, AfterTheLoopHasEndedFail) {
  ShellRun run;
  std::optional<ShellWindow> kept;
  ASSERT_TRUE(run.run([&](HeadlessWorld&, const ApplicationHandle& app) {
    kept = shell_find_window(app, "main");
  }));
  ASSERT_TRUE(kept);
  std::thread late([&] {
    auto sent = shell_send_window_update(*kept, {SetTitle{"late"}});
    EXPECT_FALSE(sent);
  });
  late.join();
  EXPECT_FALSE(shell_send_window_update(*kept, {SetTitle{"late"}}));
  EXPECT_EQ(run.world->window("main")->titles.size(), 1u);
}

TEST(ShellWindows, FindWindowByLabel) {
  ShellRun run;
  run.context.config.app.windows.push_back(window_named("second"));
  ASSERT_TRUE(run.run([&](HeadlessWorld&, const ApplicationHandle& app) {
    auto main = shell_find_window(app, "main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->label(), "main");
    EXPECT_EQ(main->view().label(), "main");
    EXPECT_FALSE(shell_find_window(app, "Main"));
    EXPECT_FALSE(shell_find_window(app, "absent"));
    EXPECT_EQ(shell_list_windows(app).size(), 2u);
    // From another thread too.
    std::thread([&] { EXPECT_TRUE(shell_find_window(app, "second")); }).join();
  }));
}

}  // namespace
}  // namespace shelltest
