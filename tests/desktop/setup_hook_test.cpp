/*
 * Tests the setup hook that runs once window main exists. The hook registers the toast sender once
 * and shows a welcome notification only when that registration reports true. Notification failures
 * are reported each on one stderr line, and nothing else changes. The registration result is
 * scripted through TestPlatform::registration_result. Failures are injected through before_hook,
 * which runs after the application is built but before the program's own hook.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "message_alert.hpp"
#include "ostrel/app_state.hpp"
#include "ostrel/plugins/notification.hpp"
#include "ostrel/windows.hpp"
#include "program_fixture.hpp"

namespace pelmora_test {
namespace {

using ::testing::HasSubstr;

// Makes the notification state's executable-path lookup always fail, so every later notification
// attempt fails. Installed as a before_hook, it takes effect before the welcome is tried.
void break_executable_path(ostrel::Application& app) {
  auto state = ostrel::app_state_get<ostrel::NotificationState>(app.handle());
  ASSERT_TRUE(state);
  state->executable_path = [] { return ostrel::Result<std::string>(ostrel::make_error("no /proc")); };
}

TEST(SetupHook, WelcomesOnlyWhenTheSettingsHadToBeSwitchedOn) {
  // false is expected to give no notification at all, and true exactly one welcome carrying the
  // app name, desktop entry and icon.
  for (bool registration : {false, true}) {
    SCOPED_TRACE(registration);
    ProgramRun program;
    program.test->registration_result = registration;
    // Without a scenario the run returns 0, and registration is attempted exactly once in both
    // cases.
    EXPECT_EQ(program.run(), 0);
    EXPECT_EQ(program.test->registrations, 1);
    if (!registration) {
      EXPECT_TRUE(program.world->notifications.empty());
      continue;
    }
    ASSERT_EQ(program.world->notifications.size(), 1u);
    const auto& n = program.world->notifications[0];
    EXPECT_EQ(n.title, "Pelmora");
    EXPECT_EQ(n.body, "Notificações do Windows ativadas para este usuário.");
    EXPECT_EQ(n.app_name, "Pelmora Tessivo");
    EXPECT_EQ(n.desktop_entry, "com.morvane.pelmora.tessivo.atendimento.desk");
    expect_program_icon(n);
  }
}

TEST(SetupHook, RunsOnceAfterWindowMainExists) {
  ProgramRun program;
  bool window_existed = false;
  // Records whether main already exists at the moment the hooks run.
  program.before_hook = [&](ostrel::Application& app) {
    window_existed = ostrel::shell_find_window(app.handle(), "main").has_value();
  };
  program.run();
  EXPECT_TRUE(window_existed);
  EXPECT_EQ(program.test->registrations, 1);
}

TEST(NotificationFailures, AreReportedOnOneLineAndChangeNothingElse) {
  ProgramRun program;
  program.test->registration_result = true;
  // With registration true the welcome is attempted and fails, which gives the first expected
  // line. The alert's own notification then fails with its line.
  program.before_hook = break_executable_path;
  std::shared_ptr<ostrel::HeadlessCallOutcome> outcome;
  testing::internal::CaptureStderr();
  program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
    outcome = p.call(w, "trigger_message_alert", json{{"sender", "Ana"}});
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Falha ao enviar notificacao inicial: "));
  EXPECT_THAT(err, HasSubstr("Falha ao exibir notificacao do Windows "
                             "(AUMID=com.morvane.pelmora.tessivo.atendimento.desk): "));
  ASSERT_TRUE(outcome->reply);
  EXPECT_TRUE(outcome->reply->ok);  // the page still gets null
  EXPECT_TRUE(program.world->notifications.empty());
  // Both notifications failed, yet the blink still produced its 22 titles.
  EXPECT_EQ(program.world->window("main")->titles.size(), 22u);  // the blink ran
}

// Behind a notification server that does not answer, the queue fills up: an alert past its
// bound gets the alert's line with the queue's text, and the rest of the alert goes on.
TEST(NotificationFailures, AnAlertPastTheQueueBoundIsReportedOnItsLine) {
  ProgramRun program;
  // Held notifications stay waiting, so the direct plugin calls below fill the queue.
  program.world->hold_notifications = true;
  std::vector<std::shared_ptr<ostrel::HeadlessCallOutcome>> waiting;
  std::shared_ptr<ostrel::HeadlessCallOutcome> alert;
  testing::internal::CaptureStderr();
  program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
    // 256 direct notify calls reach the queue's bound, and each still resolves successfully.
    for (int i = 0; i < 256; ++i)
      waiting.push_back(p.call(w, "plugin:notification|notify",
                               json{{"options", {{"title", "Fila " + std::to_string(i)}}}}));
    // The alert's notification is the 257th. It is refused with the queue's text, but the call
    // still resolves and the blink runs.
    alert = p.call(w, "trigger_message_alert", json{{"sender", "Ana"}});
  });
  const std::string err = testing::internal::GetCapturedStderr();
  for (const auto& outcome : waiting) {
    ASSERT_TRUE(outcome->reply);
    EXPECT_TRUE(outcome->reply->ok) << outcome->reply->value.dump();
  }
  // The whole stderr is this one line. No welcome is attempted because registration_result
  // defaults to false.
  EXPECT_EQ(err,
            "Falha ao exibir notificacao do Windows "
            "(AUMID=com.morvane.pelmora.tessivo.atendimento.desk): too many notifications are "
            "waiting to be shown (at most 256 notifications and 1048576 bytes)\n");
  ASSERT_TRUE(alert->reply);
  EXPECT_TRUE(alert->reply->ok);  // the page still gets null
  EXPECT_EQ(program.world->window("main")->titles.size(), 22u);  // the blink ran
  // The queue still holds 256, so the refused notification was not added.
  EXPECT_EQ(program.world->waiting_notifications.size(), 256u);
}

}  // namespace
}  // namespace pelmora_test
