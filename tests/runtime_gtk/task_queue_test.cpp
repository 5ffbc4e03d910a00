/*
 * Tests TaskQueue, which carries closures posted from any thread to the thread that called
 * set_loop_thread and runs them on the default GLib main context. run_until pumps that context for
 * the tests. They check the thread each task runs on and the order within each poster. They check
 * what close does to queued and later tasks. They check that a fatal stop, or any exception
 * leaving a task, ends the process with kFatalExitCode.
 */
#include "task_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ostrel/fatal.hpp"

namespace ostrel {
namespace {

// Runs the default main context until `done` or a bounded number of iterations.
void run_until(const std::function<bool()>& done) {
  // The 100000 cap ends a test whose condition never comes true; FALSE lets each iteration return
  // at once when nothing is ready.
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(GtkTaskQueue, RunsTasksFromEveryThreadOnTheLoopThreadInOrder) {
  auto queue = std::make_shared<TaskQueue>();
  queue->set_loop_thread();
  const auto loop_thread = std::this_thread::get_id();
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> wrong_thread{0};
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // post reports whether the task was queued. t and i are captured by value so that each
        // task records its own pair.
        EXPECT_TRUE(queue->post([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) ++wrong_thread;
          seen[t].push_back(i);
          ++ran;
        }));
      }
    });
  }
  // Every post ends before the context is pumped, so all 800 tasks wait in the queue before any of
  // them runs.
  for (auto& poster : posters) poster.join();
  run_until([&] { return ran == kThreads * kEach; });
  EXPECT_EQ(ran, kThreads * kEach);
  EXPECT_EQ(wrong_thread, 0);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kEach));
    // Only the order within each poster is checked, because posts from different threads
    // interleave in no fixed order.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(order[i], i);
  }
  EXPECT_TRUE(queue->on_loop_thread());
  std::thread([&] { EXPECT_FALSE(queue->on_loop_thread()); }).join();
}

TEST(GtkTaskQueue, AfterCloseTasksAreDestroyedUnrunAndPostsRefused) {
  auto queue = std::make_shared<TaskQueue>();
  queue->set_loop_thread();
  auto witness = std::make_shared<int>(0);
  bool ran = false;
  ASSERT_TRUE(queue->post([witness, &ran] { ran = true; }));
  queue->close();
  // A count of 1 shows that the queue no longer holds its copy: close destroyed the task without
  // running it.
  EXPECT_EQ(witness.use_count(), 1);  // the queued task is gone
  EXPECT_FALSE(queue->post([witness, &ran] { ran = true; }));
  EXPECT_EQ(witness.use_count(), 1);
  // A condition that never holds pumps all 100000 iterations, which gives any task that survived a
  // chance to run.
  run_until([] { return false; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(queue->closed());
}

TEST(GtkTaskQueue, ATaskThatClosesTheQueueDropsTheRest) {
  auto queue = std::make_shared<TaskQueue>();
  queue->set_loop_thread();
  int ran = 0;
  ASSERT_TRUE(queue->post([&] { ++ran; queue->close(); }));
  ASSERT_TRUE(queue->post([&] { ++ran; }));
  // The wait ends only when nothing is pending, so a second task still in the queue would have run
  // first.
  run_until([&] { return ran > 0 && !g_main_context_pending(nullptr); });
  EXPECT_EQ(ran, 1);
}

TEST(GtkTaskQueueDeathTest, AFatalStopInATaskEndsTheProcessWith101) {
  // The threadsafe style starts the child by re-running the test binary rather than by a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto queue = std::make_shared<TaskQueue>();
        queue->set_loop_thread();
        queue->post([] { fatal_stop("stopped inside a task"); });
        run_until([] { return false; });
      },
      testing::ExitedWithCode(kFatalExitCode), "stopped inside a task");
}

TEST(GtkTaskQueueDeathTest, AnyOtherExceptionIsReportedAndEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto queue = std::make_shared<TaskQueue>();
        queue->set_loop_thread();
        queue->post([] { throw std::runtime_error("odd failure"); });
        run_until([] { return false; });
      },
      testing::ExitedWithCode(kFatalExitCode), "stopped in an event handler: odd failure");
}

}  // namespace
}  // namespace ostrel
