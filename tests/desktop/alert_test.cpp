/*
 * Exercises the message alert through the fixture. A page call to trigger_message_alert runs on
 * the headless loop, which blinks the main window's title on a detached thread and shows a
 * notification. Each test then checks what reached the headless window (titles, attention
 * requests, skipped requests) and what the test platform recorded (sleeps, started threads). These
 * checks run only after the loop has ended, and the fixture holds the loop open until every blink
 * thread has finished. The last tests cover a closed window and a thread that cannot start.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "message_alert.hpp"
#include "ostrel/windows.hpp"
#include "program_fixture.hpp"
#include "title_blink.hpp"

namespace pelmora_test {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::Eq;
using ::testing::HasSubstr;

// The title the main window is created with, and the one each blink returns to.
const std::string kBase = "Pelmora v0.1.7";
// The title shown on every even beat of a blink.
const std::string kAlert = "⚠️ NOVA MENSAGEM";

TEST(TitleBlink, OneAlertSendsTheFortyTwoUpdatesInOrder) {
  ProgramRun program;
  program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
    // The reply is not checked here, only the window updates and sleeps that the alert causes.
    auto outcome = p.call(w, "trigger_message_alert", json{{"sender", "Ana"}});
    (void)outcome;
  });
  const ostrel::HeadlessWindow* main = program.world->window("main");
  ASSERT_NE(main, nullptr);

  std::vector<std::string> expected_titles{kBase};  // the title it was created with
  // Beats 0, 2, …, 18 show the alert and beats 1, 3, …, 19 show the base. Beat 19 has therefore
  // already restored the base before the closing update.
  for (int beat = 0; beat < 20; ++beat) expected_titles.push_back(beat % 2 == 0 ? kAlert : kBase);
  // Together with the initial title this makes 22 entries, of which 21 are updates. Adding the 21
  // attention updates gives the forty-two in the test's name.
  expected_titles.push_back(kBase);
  EXPECT_THAT(main->titles, ElementsAreArray(expected_titles));

  // Each of the 20 beats asks for critical attention, and the closing update clears it with
  // nullopt.
  std::vector<std::optional<ostrel::AttentionLevel>> expected_attention(
      20, ostrel::AttentionLevel::Critical);
  expected_attention.push_back(std::nullopt);
  EXPECT_THAT(main->attention, ElementsAreArray(expected_attention));
  EXPECT_FALSE(main->attention_state.has_value());

  // One sleep per beat, each asking for half a second. The test platform records the requested
  // duration but really sleeps only its short real_sleep.
  EXPECT_EQ(program.test->sleeps.size(), 20u);
  EXPECT_THAT(program.test->sleeps, Each(Eq(std::chrono::nanoseconds(500'000'000))));
}

TEST(TitleBlink, AnActiveWindowChangesTitleButNeverFlashes) {
  ProgramRun program;
  program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
    // With the window active the titles still change (22 entries), but all 21 attention requests
    // are counted as skipped instead of recorded.
    w.set_active("main", true);
    (void)p.call(w, "trigger_message_alert", json{{"sender", "Ana"}});
  });
  const ostrel::HeadlessWindow* main = program.world->window("main");
  EXPECT_EQ(main->titles.size(), 22u);
  EXPECT_TRUE(main->attention.empty());
  EXPECT_EQ(main->attention_skipped, 21u);
}

TEST(TitleBlink, OverlappingBlinksEndOnTheBaseTitleWithoutFlashing) {
  ProgramRun program;
  // Real sleeps of 1 ms keep the three blinks running long enough to overlap.
  program.test->real_sleep = std::chrono::milliseconds(1);
  program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
    (void)p.call(w, "trigger_message_alert", json{{"sender", "Ana"}});
    (void)p.call(w, "trigger_message_alert", json{{"sender", "Bia"}});
    (void)p.call(w, "trigger_message_alert", json{{"sender", "Caio"}});
  });
  const ostrel::HeadlessWindow* main = program.world->window("main");
  EXPECT_EQ(program.test->started.load(), 3);
  // Each blink adds 21 titles to the initial one, giving 64. Their interleaving is not checked,
  // only the final title.
  EXPECT_EQ(main->titles.size(), 1u + 3 * 21);
  EXPECT_EQ(main->attention.size(), 3u * 21);
  EXPECT_EQ(main->title(), kBase);
  EXPECT_FALSE(main->attention_state.has_value());
  EXPECT_EQ(program.world->notifications.size(), 3u);
}

TEST(TitleBlink, UpdatesToAClosedWindowOrAfterTheLoopAreIgnored) {
  ProgramRun program;
  std::optional<ostrel::ShellWindow> window;
  program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
    // The handle is kept so that a whole blink can be run again after the loop has stopped.
    window = ostrel::shell_find_window(p.app, "main");
    (void)p.call(w, "trigger_message_alert", json{{"sender", "Ana"}});
    w.close_window("main");
  });
  ASSERT_TRUE(window);
  // The loop has ended: a whole blink runs out without effect and without a fault.
  pelmora::blink_window_title({*window, kBase}, program.test->platform());
  // The bound allows only the initial title and at most one more entry.
  EXPECT_LE(program.world->window("main")->titles.size(), 2u);
}

TEST(MessageAlert, WithoutWindowMainOnlyTheNotificationIsShown) {
  ProgramRun program;
  program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
    w.close_window("main");
    w.drain();
    // With main already closed and the close handled by drain, the alert finds no window, so no
    // thread is started.
    pelmora::trigger_message_alert(p.app, "Ana", p.test->platform());
  });
  EXPECT_EQ(program.test->started.load(), 0);
  ASSERT_EQ(program.world->notifications.size(), 1u);
  EXPECT_EQ(program.world->notifications[0].body, "Ana enviou uma nova mensagem.");
  expect_program_icon(program.world->notifications[0]);
}

TEST(MessageAlert, ThreadThatCannotStartSkipsTheBlinkWithOneLineAndStillNotifies) {
  ProgramRun program;
  program.test->fail_spawn = true;
  std::string report;
  std::shared_ptr<ostrel::HeadlessCallOutcome> outcome;
  program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
    testing::internal::CaptureStderr();
    outcome = p.call(w, "trigger_message_alert", json{{"sender", "Ana"}});
    report = testing::internal::GetCapturedStderr();
  });
  ASSERT_TRUE(outcome->reply && outcome->reply->ok) << error_text(*outcome);
  EXPECT_EQ(outcome->reply->value, json(nullptr));
  // Exactly one stderr line: the fixed prefix followed by the spawn error's message. The call
  // itself still resolves with null.
  EXPECT_EQ(report,
            "Falha ao iniciar o piscar do titulo: Resource temporarily unavailable (os error 11)\n");
  EXPECT_EQ(program.test->started.load(), 0);
  ASSERT_EQ(program.world->notifications.size(), 1u);
  EXPECT_EQ(program.world->notifications[0].body, "Ana enviou uma nova mensagem.");
  const auto* main = program.world->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_THAT(main->titles, Each(Eq(kBase)));  // nothing blinked
}

}  // namespace
}  // namespace pelmora_test
