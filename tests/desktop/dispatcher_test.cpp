#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostrel/command_call.hpp"
#include "ostrel/windows.hpp"
#include "program_fixture.hpp"

namespace pelmora_test {
namespace {

using ::testing::ElementsAre;

// Expected when the payload has no "sender" key. Array, string and null payloads get the same
// text, and the lookup is case-sensitive, so "Sender" misses too.
const std::string kMissing =
    "invalid args `sender` for command `trigger_message_alert`: command trigger_message_alert "
    "missing required key sender";

// Text for a sender of the wrong JSON type. kind is the reader's own description, for example
// "integer `42`" or "map".
std::string invalid_type(const std::string& kind) {
  return "invalid args `sender` for command `trigger_message_alert`: invalid type: " + kind +
         ", expected a string";
}

// One table row. Exactly one of body and error is set, and that choice decides which branch of the
// loop checks it.
struct SenderCase {
  const char* name;
  ostrel::Payload payload;
  std::optional<std::string> body;   // the notification body when accepted
  std::optional<std::string> error;  // the rejection text otherwise
};

TEST(Dispatcher, ReadsTheSenderOrRejectsWithTheReadersText) {
  // An accepted sender goes into the body unchanged: an empty one leaves a leading space, and
  // markup, quotes and newlines are kept. Extra keys are ignored. 2.0 is reported as floating
  // point rather than integer, and a bytes payload gets its own text.
  const std::vector<SenderCase> cases = {
      {"short text", json{{"sender", "Ana"}}, "Ana enviou uma nova mensagem.", {}},
      {"empty text", json{{"sender", ""}}, " enviou uma nova mensagem.", {}},
      {"extra keys", json{{"app", 1}, {"sender", "Bia"}, {"x", true}}, "Bia enviou uma nova mensagem.", {}},
      {"markup kept", json{{"sender", "Ana <b>&</b>\n\"q\""}}, "Ana <b>&</b>\n\"q\" enviou uma nova mensagem.", {}},
      {"missing", json::object(), {}, kMissing},
      {"capital S", json{{"Sender", "Ana"}}, {}, kMissing},
      {"array payload", json::array({"Ana"}), {}, kMissing},
      {"string payload", json("Ana"), {}, kMissing},
      {"null payload", json(nullptr), {}, kMissing},
      {"null", json{{"sender", nullptr}}, {}, invalid_type("null")},
      {"42", json{{"sender", 42}}, {}, invalid_type("integer `42`")},
      {"-7", json{{"sender", -7}}, {}, invalid_type("integer `-7`")},
      {"true", json{{"sender", true}}, {}, invalid_type("boolean `true`")},
      {"1.5", json{{"sender", 1.5}}, {}, invalid_type("floating point `1.5`")},
      {"2.0", json{{"sender", 2.0}}, {}, invalid_type("floating point `2.0`")},
      {"array", json{{"sender", json::array({"Ana"})}}, {}, invalid_type("sequence")},
      {"object", json{{"sender", json{{"name", "Ana"}}}}, {}, invalid_type("map")},
      {"bytes", std::vector<std::uint8_t>{1, 2, 3}, {},
       "invalid args `sender` for command `trigger_message_alert`: command trigger_message_alert "
       "expected a value for key sender but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun program;
    std::shared_ptr<ostrel::HeadlessCallOutcome> outcome;
    program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
      outcome = p.call(w, "trigger_message_alert", c.payload);
    });
    ASSERT_TRUE(outcome->reply.has_value());
    // Exactly one reply arrives per call, whether the call is accepted or rejected.
    EXPECT_EQ(outcome->replies, 1);
    if (c.body) {
      EXPECT_TRUE(outcome->reply->ok);
      EXPECT_TRUE(outcome->reply->value.is_null());
      ASSERT_EQ(program.world->notifications.size(), 1u);
      EXPECT_EQ(program.world->notifications[0].title, "⚠️ Nova mensagem");
      EXPECT_EQ(program.world->notifications[0].body, *c.body);
      // Each accepted call starts one blink thread.
      EXPECT_EQ(program.test->started.load(), 1);
    } else {
      EXPECT_EQ(error_text(*outcome), *c.error);
      EXPECT_TRUE(program.world->notifications.empty());
      EXPECT_EQ(program.test->started.load(), 0);
      // A rejected call leaves only the initial title, so no blink ran.
      EXPECT_EQ(program.world->window("main")->titles.size(), 1u);
    }
  }
}

TEST(Dispatcher, LookAlikeNamesAndTheUngrantedCommandAreRefusedByTheShell) {
  // Names that differ by case, a trailing space, dashes or a plural. Also listed is the permission
  // command, which the shell never grants to pages, in both casings.
  const char* names[] = {"Trigger_message_alert", "trigger_message_alert ", "trigger-message-alert",
                         "trigger_message_alerts", "request_native_notification_permission",
                         "Request_native_notification_permission"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ProgramRun program;
    std::shared_ptr<ostrel::HeadlessCallOutcome> local, remote;
    program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
      // One call comes from the content origin with an empty payload, the other from the default
      // origin with a valid sender. Both get the same ACL text rather than the missing-key text,
      // so the name is refused before the payload is read.
      local = p.call(w, name, json::object(), std::string(ostrel::kContentOrigin));
      remote = p.call(w, name, json{{"sender", "Ana"}});
    });
    const std::string expected = std::string("Command ") + name + " not allowed by ACL";
    EXPECT_EQ(error_text(*local), expected);
    EXPECT_EQ(error_text(*remote), expected);
    EXPECT_TRUE(program.world->notifications.empty());
  }
}

TEST(Dispatcher, AlertFromAnUngrantedOriginOrWindowDoesNothing) {
  ProgramRun program;
  std::shared_ptr<ostrel::HeadlessCallOutcome> other_port, other_host;
  program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
    // Port 3002 on the granted host and a different host are both refused, even though the payload
    // is valid.
    other_port = p.call(w, "trigger_message_alert", json{{"sender", "Ana"}}, "http://127.0.0.1:3002");
    other_host = p.call(w, "trigger_message_alert", json{{"sender", "Ana"}}, "https://evil.example");
  });
  EXPECT_EQ(error_text(*other_port), "Command trigger_message_alert not allowed by ACL");
  EXPECT_EQ(error_text(*other_host), "Command trigger_message_alert not allowed by ACL");
  EXPECT_TRUE(program.world->notifications.empty());
  EXPECT_EQ(program.world->window("main")->titles.size(), 1u);
}

TEST(Dispatcher, GrantedOriginsRaiseTheAlert) {
  // The content origin, localhost and loopback on port 3001, a local-network address on 3001, and
  // one https host.
  for (const char* origin : {"ostrel://localhost", "http://localhost:3001", "http://127.0.0.1:3001",
                             "http://192.168.10.20:3001", "https://atendimento.pelmora.example"}) {
    SCOPED_TRACE(origin);
    ProgramRun program;
    std::shared_ptr<ostrel::HeadlessCallOutcome> outcome;
    program.run([&](ostrel::HeadlessWorld& w, ProgramRun& p) {
      outcome = p.call(w, "trigger_message_alert", json{{"sender", "Ana"}}, origin);
    });
    ASSERT_TRUE(outcome->reply && outcome->reply->ok) << error_text(*outcome);
    EXPECT_EQ(program.world->notifications.size(), 1u);
  }
}

// The permission branch cannot be reached through the shell; call the dispatcher itself.
TEST(Dispatcher, PermissionBranchAnswersGrantedWhateverThePayload) {
  ProgramRun program;
  std::vector<ostrel::PageReply> replies;
  program.run([&](ostrel::HeadlessWorld&, ProgramRun& p) {
    auto window = ostrel::shell_find_window(p.app, "main");
    ASSERT_TRUE(window);
    // Empty, non-empty and bytes payloads all get the same answer, because this branch never reads
    // the payload.
    for (ostrel::Payload payload : {ostrel::Payload(json::object()),
                                    ostrel::Payload(json{{"x", 1}}),
                                    ostrel::Payload(std::vector<std::uint8_t>{9})}) {
      ostrel::CommandCall call;
      call.message.view = window->view();
      call.message.command = "request_native_notification_permission";
      call.message.payload = payload;
      call.reply = ostrel::ReplyChannel(p.app, "request_native_notification_permission",
                                        [&](ostrel::PageReply r) { replies.push_back(r); });
      // Returns true because the permission command is handled; the answer goes through the reply
      // channel's callback.
      EXPECT_TRUE(pelmora::dispatch_command_once(std::move(call)));
    }
    ostrel::CommandCall unknown;
    unknown.message.view = window->view();
    unknown.message.command = "something_else";
    unknown.reply = ostrel::ReplyChannel(p.app, "something_else",
                                         [&](ostrel::PageReply r) { replies.push_back(r); });
    // For an unknown command dispatch_command returns false and leaves the reply unanswered, so
    // only the three permission replies are collected.
    EXPECT_FALSE(pelmora::dispatch_command(unknown));
    EXPECT_FALSE(unknown.reply.answered());
  });
  ASSERT_EQ(replies.size(), 3u);
  for (const auto& r : replies) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, json("Granted"));
  }
}

}  // namespace
}  // namespace pelmora_test
