// Page calls: the invoke key, the grant check and the way to the plugin or the program.

#include <gtest/gtest.h>

#include "ostrel/command_call.hpp"
#include "ostrel/fatal.hpp"
#include "ostrel/plugin.hpp"
#include "plugins/command_table.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

// Counts newline characters only, so one log line that ends in a newline counts as 1, and text
// without a trailing newline counts one fewer.
int count_lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The program's handler for the test: answers "do_thing" with its grant count.
struct ProgramCalls {
  // Records every command name the program handler was offered, including ones it declined, so a
  // test can show that a refused or dropped call never reached it.
  std::vector<std::string> seen;
};

// The handler declines any command other than do_thing by returning false, which leaves the shell
// to answer "not found". For do_thing it answers with the grant count (0 when c.grants is null)
// and the window label. The handler holds calls by reference, so calls must outlive run.run. The
// run is returned so a caller can chain further set-up.
ShellRun& with_program_handler(ShellRun& run, ProgramCalls& calls) {
  shell_builder_set_command_handler(run.builder, [&calls](CommandCall& c) {
    calls.seen.push_back(c.message.command);
    if (c.message.command != "do_thing") return false;
    command_reply_json(c.reply, json{{"grants", c.grants ? c.grants->size() : 0},
                                     {"window", c.message.view.window_label()}});
    return true;
  });
  return run;
}

TEST(ShellRouting, CallsWithoutTheRunsKeyAreDroppedWithOneLine) {
  ShellRun run;
  ProgramCalls calls;
  with_program_handler(run, calls);
  const std::string key = run.key;
  struct Case {
    const char* name;
    std::optional<std::string> key;
  };
  // Every case carries a key that differs from the run's key. The run's key is 20 characters long,
  // so "prefix" is one character short and "longer" is one too long. "other case" swaps only the
  // first character, choosing 'b' when the key starts with 'a' and 'a' otherwise, so it can never
  // equal the key.
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"empty", std::string()},
      {"prefix", key.substr(0, 19)},
      {"longer", key + "x"},
      {"other case", std::string(1, key[0] == 'a' ? 'b' : 'a') + key.substr(1)},
  };
  std::vector<std::string> lines;
  std::vector<std::shared_ptr<HeadlessCallOutcome>> outcomes;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    for (const auto& c : cases) {
      auto page = call("do_thing");
      page.invoke_key = c.key;
      // Stderr is captured around each call on its own, so each case's log text can be checked by
      // itself.
      testing::internal::CaptureStderr();
      outcomes.push_back(w.page_call(page));
      lines.push_back(testing::internal::GetCapturedStderr());
    }
  }));
  // Each bad key gives a dropped call with no reply and exactly one log line. That line names the
  // command but must not contain the real key.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(outcomes[i]->dropped);
    EXPECT_EQ(outcomes[i]->replies, 0);
    EXPECT_EQ(count_lines(lines[i]), 1) << lines[i];
    EXPECT_NE(lines[i].find("do_thing"), std::string::npos);
    EXPECT_EQ(lines[i].find(key), std::string::npos) << "the key must not be logged";
  }
  // No case got past the key check, so the program handler was never offered a command.
  EXPECT_TRUE(calls.seen.empty());
}

TEST(ShellRouting, ACommandNameWithALineBreakStillLogsOneLine) {
  ShellRun run;
  std::string line;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    testing::internal::CaptureStderr();
    // The key "wrong" makes the call a dropped one, which is logged. The newline inside the
    // command name must not let the log split into a second, forged line.
    w.page_call(call("do_thing\nforged line", json::object(), "wrong"));
    line = testing::internal::GetCapturedStderr();
  }));
  EXPECT_EQ(count_lines(line), 1) << line;
}

TEST(ShellRouting, GrantOutcomes) {
  struct Case {
    std::string command;
    std::string origin;
    std::string window;
    std::optional<std::string> webview;
    std::string expected;  // "ok:<grants>" or the error text
  };
  const std::vector<Case> cases = {
      {"do_thing", "ostrel://localhost", "main", {}, "ok:1"},
      {"do_thing", "ostrel://localhost:8080/page", "main", {}, "ok:1"},
      {"do_thing", "http://localhost:3001/quenda/x?y=1#z", "main", {}, "ok:1"},
      {"do_thing", "http://user:pw@localhost:3001/", "main", {}, "ok:1"},
      {"do_thing", "http://localhost:3000/", "main", {}, "Command do_thing not allowed by ACL"},
      {"do_thing", "https://localhost:3001/", "main", {}, "Command do_thing not allowed by ACL"},
      {"do_thing", "http://127.0.0.1:3001/", "main", {}, "Command do_thing not allowed by ACL"},
      {"do_thing", "null", "main", {}, "Command do_thing not allowed by ACL"},
      {"do_thing", "ostrel://localhost", "other", {}, "Command do_thing not allowed by ACL"},
      // The window's label matches, whatever the page view's label.
      {"do_thing", "ostrel://localhost", "main", "other", "ok:1"},
      {"Do_thing", "ostrel://localhost", "main", {}, "Command Do_thing not allowed by ACL"},
      {"do_thing ", "ostrel://localhost", "main", {}, "Command do_thing  not allowed by ACL"},
      {"not_granted", "ostrel://localhost", "main", {},
       "Command not_granted not allowed by ACL"},
      {"plugin:app|version ", "ostrel://localhost", "main", {},
       "Command plugin:app|version  not allowed by ACL"},
      {"plugin:App|version", "ostrel://localhost", "main", {},
       "Command plugin:App|version not allowed by ACL"},
      {"plugin:app|hide", "http://localhost:3001/", "main", {},
       "Command plugin:app|hide not allowed by ACL"},
      {"plugin:app|version", "https://evil.example/", "main", {},
       "Command plugin:app|version not allowed by ACL"},
  };
  ShellRun run;
  // The window "other" is added so calls can come from a real window that holds no grant.
  run.context.config.app.windows.push_back(window_named("other"));
  ProgramCalls calls;
  with_program_handler(run, calls);
  std::vector<std::shared_ptr<HeadlessCallOutcome>> outcomes;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    for (const auto& c : cases) {
      // Every call carries the run's key, so only the grant decides each outcome.
      auto page = call(c.command, json::object(), run.key);
      page.origin = c.origin;
      page.window_label = c.window;
      page.webview_label = c.webview;
      outcomes.push_back(w.page_call(page));
    }
  }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.command + " from " + c.origin + " in " + c.window);
    // Allowed and refused calls alike are answered, each exactly once.
    ASSERT_TRUE(outcomes[i]->reply);
    EXPECT_EQ(outcomes[i]->replies, 1);
    // rfind with position 0 tests for the "ok:" prefix. The grant count is the rest of the text,
    // so "ok:1" gives stoi("1") == 1.
    if (c.expected.rfind("ok:", 0) == 0) {
      ASSERT_TRUE(outcomes[i]->reply->ok) << outcomes[i]->reply->value.dump();
      EXPECT_EQ(outcomes[i]->reply->value["grants"], std::stoi(c.expected.substr(3)));
    } else {
      EXPECT_EQ(error_text(*outcomes[i]), c.expected);
    }
  }
  // Refused calls never reach the program.
  EXPECT_EQ(calls.seen.size(), 5u);
}

// The checks in their order, whatever the body: the key (dropped with its line), then the
// grant (its text), and only then the body's size, nesting and JSON. A body that no check
// lets through is never read.
TEST(ShellRouting, TheKeyThenTheGrantThenTheBody) {
  struct Body {
    const char* name;
    HeadlessBody body;
    std::string own_text;  // what a granted call gets
  };
  // One object holding 299 nested arrays gives 300 levels of nesting, which is over the 256-level
  // limit.
  const std::string deep = "{\"sender\":" + std::string(299, '[') + std::string(299, ']') + "}";
  // The text starts "[0" and appends ",0" 1048576 (1 << 20) times, giving an array of 1048577
  // numbers, one over the 1048576-value limit.
  std::string many_values = "[0";
  for (std::size_t i = 0; i < (1u << 20); ++i) many_values += ",0";
  many_values += "]";
  // Each body is paired with the error a call gets once it passes the key and the grant. 40u << 20
  // is 40 MiB, above the 32 MiB limit, for JSON and raw bytes alike. Both JavaScript comment forms
  // make the JSON invalid.
  const std::vector<Body> bodies = {
      {"broken", {"application/json", "{\"sender\":\"Ana\""},
       "the call's arguments are not valid JSON"},
      {"300 deep", {"application/json", deep},
       "the call's arguments are nested deeper than 256 levels"},
      {"40 MiB", {"application/json", "{\"sender\":\"" + std::string(40u << 20, 'a') + "\"}"},
       "the call's arguments are larger than 32 MiB"},
      {"40 MiB of bytes", {"application/octet-stream", std::string(40u << 20, '\0')},
       "the call's arguments are larger than 32 MiB"},
      {"block comment", {"application/json", R"({"sender":"Ana" /* c */})"},
       "the call's arguments are not valid JSON"},
      {"line comment", {"application/json", "{\"sender\":\"Ana\"} // c"},
       "the call's arguments are not valid JSON"},
      {"too many values", {"application/json", many_values},
       "the call's arguments hold more than 1048576 values"},
  };
  // How each kind of caller fares.
  struct Caller {
    const char* name;
    std::string command;
    std::string origin;
    // The value "run" is replaced by the run's real key when the call is built. nullopt leaves the
    // invoke key unset.
    std::optional<std::string> key;  // "run" for the run's own
    bool dropped;
    std::string text;  // when answered: the refusal, or "" for the body's own text
  };
  ShellRun run;
  ProgramCalls calls;
  with_program_handler(run, calls);
  // Two callers fail the key check, three fail the grant check, and two pass both. For the two
  // that pass, the answer is the body's own error.
  const std::vector<Caller> callers = {
      {"wrong key", "do_thing", "ostrel://localhost", "wrong", true, ""},
      {"missing key", "do_thing", "ostrel://localhost", std::nullopt, true, ""},
      {"not granted", "not_granted", "ostrel://localhost", "run", false,
       "Command not_granted not allowed by ACL"},
      {"origin not granted", "do_thing", "https://evil.example/", "run", false,
       "Command do_thing not allowed by ACL"},
      {"plugin not granted", "plugin:app|hide", "ostrel://localhost", "run", false,
       "Command plugin:app|hide not allowed by ACL"},
      {"granted", "do_thing", "ostrel://localhost", "run", false, ""},
      {"granted plugin", "plugin:event|emit", "http://localhost:3001/", "run", false, ""},
  };
  struct Seen {
    std::shared_ptr<HeadlessCallOutcome> outcome;
    std::string err;
  };
  std::vector<Seen> seen;
  // Every caller is paired with every body, 7 × 7 = 49 calls. The outcomes are stored in the same
  // nested order in which they are checked below.
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    for (const auto& caller : callers) {
      for (const auto& body : bodies) {
        auto page = call(caller.command);
        page.origin = caller.origin;
        if (caller.key) page.invoke_key = *caller.key == "run" ? run.key : *caller.key;
        page.body = body.body;
        testing::internal::CaptureStderr();
        auto outcome = w.page_call(std::move(page));
        seen.push_back({outcome, testing::internal::GetCapturedStderr()});
      }
    }
  }));
  // i walks the seen vector in the same caller-then-body order in which it was filled.
  std::size_t i = 0;
  for (const auto& caller : callers) {
    for (const auto& body : bodies) {
      SCOPED_TRACE(std::string(caller.name) + ", " + body.name);
      const Seen& s = seen[i++];
      // A dropped call gets no reply and exactly one stderr line giving the key reason. An
      // answered call gets exactly one reply, prints nothing, and carries the refusal text or,
      // when there is none, the body's own error.
      if (caller.dropped) {
        EXPECT_TRUE(s.outcome->dropped);
        EXPECT_EQ(s.outcome->replies, 0);
        EXPECT_EQ(count_lines(s.err), 1) << s.err;
        EXPECT_NE(s.err.find("the invoke key is missing or wrong"), std::string::npos) << s.err;
      } else {
        EXPECT_FALSE(s.outcome->dropped);
        EXPECT_EQ(s.outcome->replies, 1);
        EXPECT_EQ(error_text(*s.outcome), caller.text.empty() ? body.own_text : caller.text);
        EXPECT_EQ(s.err, "");
      }
      // Only a call that passed the key and the grant has its body read.
      EXPECT_EQ(s.outcome->body_read, !caller.dropped && caller.text.empty());
    }
  }
  // No body here is acceptable, so even the granted do_thing calls stop at the body check before
  // reaching the handler.
  EXPECT_TRUE(calls.seen.empty());
}

// The same granted calls with good bodies reach the program, from the page script's JSON and
// from a body of its own.
TEST(ShellRouting, AGrantedCallsBodyBecomesItsPayload) {
  ShellRun run;
  std::vector<Payload> payloads;
  // The handler records each payload and answers null, so every call below should succeed.
  shell_builder_set_command_handler(run.builder, [&payloads](CommandCall& c) {
    payloads.push_back(c.message.payload);
    command_reply_null(c.reply);
    return true;
  });
  std::vector<std::shared_ptr<HeadlessCallOutcome>> outcomes;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    // Here the arguments are the JSON object that the page script passes.
    outcomes.push_back(w.page_call(call("do_thing", json{{"sender", "Ana"}}, run.key)));
    auto text = call("do_thing", {}, run.key);
    text.body = HeadlessBody{"Application/JSON; charset=utf-8", " {\"sender\" : \"Ana /* c */\"} "};
    outcomes.push_back(w.page_call(std::move(text)));
    auto bytes = call("do_thing", {}, run.key);
    // The length 3 is given so the leading NUL byte is kept. An octet-stream body reaches the
    // handler unchanged as a byte vector, even though its bytes are not valid JSON.
    bytes.body = HeadlessBody{"application/octet-stream", std::string("\x00\xff{", 3)};
    outcomes.push_back(w.page_call(std::move(bytes)));
    auto none = call("do_thing", {}, run.key);
    // An empty content type with an empty body becomes an empty byte vector, not JSON.
    none.body = HeadlessBody{"", ""};
    outcomes.push_back(w.page_call(std::move(none)));
  }));
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome->reply);
    EXPECT_TRUE(outcome->reply->ok) << outcome->reply->value.dump();
  }
  ASSERT_EQ(payloads.size(), 4u);
  // Payload is a variant, so std::get also checks which kind each body became. It throws if the
  // kind is wrong.
  EXPECT_EQ(std::get<json>(payloads[0]), (json{{"sender", "Ana"}}));
  EXPECT_EQ(std::get<json>(payloads[1]), (json{{"sender", "Ana /* c */"}}));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(payloads[2]),
            (std::vector<std::uint8_t>{0x00, 0xff, '{'}));
  EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(payloads[3]).empty());
}

TEST(ShellRouting, PluginAndCommandLookups) {
  ShellRun run;
  ProgramCalls calls;
  with_program_handler(run, calls);
  auto demo = plugin_builder_new("demo");
  // c.message.command is the part after the '|', and c.message.plugin is the plugin name. "hello"
  // echoes both parts and the full name. "throws" raises an exception, and any other command
  // returns false, so the shell answers not found.
  plugin_builder_set_command_handler(demo, [](CommandCall& c) {
    if (c.message.command == "hello") {
      command_reply_json(c.reply, json{{"plugin", c.message.plugin},
                                       {"command", c.message.command},
                                       {"full", c.message.full_command()}});
      return true;
    }
    if (c.message.command == "throws") throw std::runtime_error("bad state");
    return false;
  });
  shell_builder_add_plugin(run.builder, plugin_builder_build(std::move(demo)).value());

  struct Case {
    std::string command;
    std::string expected;  // error text, or "" for success
  };
  // A thrown exception becomes "command <name> failed: <what>". Unknown plugins give "plugin
  // <name> not found". The core app plugin is present but has no app_show. A "plugin:" name
  // without the '|' separator is rejected with a format message.
  const std::vector<Case> cases = {
      {"plugin:demo|hello", ""},
      {"plugin:demo|unknown", "Command unknown not found"},
      {"plugin:demo|throws", "command throws failed: bad state"},
      {"plugin:tray|new", "plugin tray not found"},
      {"plugin:app|app_show", "Command app_show not found"},
      {"plugin:opener|open_url", "plugin opener not found"},
      {"unknown_own", "Command unknown_own not found"},
      {"plugin:noplugin",
       "invalid plugin command `plugin:noplugin`: expected plugin:<name>|<command>"},
  };
  std::vector<std::shared_ptr<HeadlessCallOutcome>> outcomes;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    for (const auto& c : cases) outcomes.push_back(w.page_call(call(c.command, {}, run.key)));
  }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    ASSERT_TRUE(outcomes[i]->reply);
    EXPECT_EQ(outcomes[i]->replies, 1);
    if (cases[i].expected.empty()) {
      EXPECT_TRUE(outcomes[i]->reply->ok);
      EXPECT_EQ(outcomes[i]->reply->value,
                (json{{"plugin", "demo"}, {"command", "hello"}, {"full", "plugin:demo|hello"}}));
    } else {
      EXPECT_EQ(error_text(*outcomes[i]), cases[i].expected);
    }
  }
  // Plugin calls never fall through to the program handler, even when they fail. Only the
  // non-plugin unknown_own reaches it.
  EXPECT_EQ(calls.seen, std::vector<std::string>{"unknown_own"});
}

TEST(ShellRouting, ChannelFetchNeedsNoGrant) {
  ShellRun run;
  std::shared_ptr<HeadlessCallOutcome> fetched, other;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    // The channel fetch command comes from an origin that is granted nothing. It still passes the
    // grant check and reaches the channel lookup, which answers not found for channel id 7.
    auto page = call(std::string(kChannelFetchCommand), json::object(), run.key);
    page.headers.emplace_back("Ostrel-Channel-Id", "7");
    page.origin = "https://evil.example/";
    fetched = w.page_call(page);
    // Only the fetch command itself is exempt. Another command under the channel's plugin name is
    // refused by the grant check.
    other = w.page_call(call("plugin:__OSTREL_CHANNEL__|other", {}, run.key));
  }));
  EXPECT_EQ(error_text(*fetched), "channel message 7 not found");
  EXPECT_EQ(error_text(*other), "Command plugin:__OSTREL_CHANNEL__|other not allowed by ACL");
}

TEST(ShellReplyChannel, ASecondAnswerIsAFatalStop) {
  int delivered = 0;
  // The ReplyChannel is built directly, with a delivery callback that counts how many answers get
  // through.
  ReplyChannel reply(ApplicationHandle(), "x", [&](PageReply) { ++delivered; });
  // The copy shares its answered state with the original. Answering through reply makes copy
  // report answered.
  ReplyChannel copy = reply;
  EXPECT_FALSE(copy.answered());
  command_reply_null(reply);
  EXPECT_TRUE(copy.answered());
  testing::internal::CaptureStderr();
  try {
    // A second answer through any copy raises FatalStop with "resolver consumed" and reports it on
    // stderr. The delivery callback is not run again, so delivered stays 1.
    command_reply_json(copy, 1);
    ADD_FAILURE() << "no fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.message, "resolver consumed");
  }
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("resolver consumed"), std::string::npos);
  EXPECT_EQ(delivered, 1);
}

TEST(ShellReplyChannel, AHandlerThatAnswersAndDisownsTheCallStopsTheLoop) {
  ShellRun run;
  auto demo = plugin_builder_new("demo");
  // The handler answers and then returns false. The shell's own "not found" answer then goes on
  // the already-used channel, which is the second answer.
  plugin_builder_set_command_handler(demo, [](CommandCall& c) {
    command_reply_null(c.reply);
    return false;  // the shell answers "not found" on the same channel
  });
  shell_builder_add_plugin(run.builder, plugin_builder_build(std::move(demo)).value());
  testing::internal::CaptureStderr();
  try {
    (void)run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
      w.page_call(call("plugin:demo|twice", {}, run.key));
    });
    ADD_FAILURE() << "no fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.message, "resolver consumed");
  }
  testing::internal::GetCapturedStderr();
  // run.world outlives the throwing run. The first answer (ok, null) was delivered before the
  // stop, and it is the only one.
  ASSERT_EQ(run.world->calls.size(), 1u);
  const auto& outcome = run.world->calls[0];
  EXPECT_EQ(outcome->replies, 1);
  EXPECT_TRUE(outcome->reply->ok);
}

TEST(ShellReplyChannel, AnswersFromAnotherThreadReachThePageOnTheLoop) {
  ShellRun run;
  auto demo = plugin_builder_new("demo");
  std::thread worker;
  plugin_builder_set_command_handler(demo, [&worker](CommandCall& c) {
    // The worker keeps its own copy of the reply channel and answers after the handler has already
    // returned true.
    worker = std::thread([reply = c.reply] { command_reply_json(reply, "later"); });
    return true;
  });
  shell_builder_add_plugin(run.builder, plugin_builder_build(std::move(demo)).value());
  std::shared_ptr<HeadlessCallOutcome> outcome;
  bool answered_in_place = true;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    outcome = w.page_call(call("plugin:demo|hello", {}, run.key));
    // After the join the worker has answered. The answer is posted as a loop task, which cannot
    // run while this task is still running, so the outcome holds no reply yet.
    worker.join();
    answered_in_place = outcome->reply.has_value();
  }));
  EXPECT_FALSE(answered_in_place);  // delivered by a loop task, not by the worker
  ASSERT_TRUE(outcome->reply);
  EXPECT_EQ(outcome->reply->value, "later");
}

// The core plugins' command table: what a handler returns is the answer, given at once; a
// replying handler answers by itself, here later from another thread, and the answer still
// reaches the page on the loop.
TEST(ShellCommandTable, ReturnedAnswersGoAtOnceAndReplyingHandlersAnswerThemselves) {
  ShellRun run;
  std::thread worker;
  plugin_util::CommandTable table;
  // A handler added with add returns its Answer, either a JSON value or an error, and the table
  // answers with it at once.
  table.add("hello", [](CommandCall&) -> plugin_util::Answer { return json("hi"); });
  table.add("refused", [](CommandCall&) -> plugin_util::Answer { return make_error("not today"); });
  // A handler added with add_replying answers through c.reply by itself. Here it does so later,
  // from a worker thread.
  table.add_replying("later", [&worker](CommandCall& c) {
    worker = std::thread([reply = c.reply] { command_reply_json(reply, "later"); });
  });
  auto demo = plugin_builder_new("demo");
  // table_handler wraps the table as the plugin's handler. A name missing from the table gets
  // "Command <name> not found".
  plugin_builder_set_command_handler(demo, plugin_util::table_handler(std::move(table)));
  shell_builder_add_plugin(run.builder, plugin_builder_build(std::move(demo)).value());

  std::shared_ptr<HeadlessCallOutcome> hello, refused, unknown, later;
  bool later_in_place = true;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    hello = w.page_call(call("plugin:demo|hello", {}, run.key));
    refused = w.page_call(call("plugin:demo|refused", {}, run.key));
    unknown = w.page_call(call("plugin:demo|unknown", {}, run.key));
    later = w.page_call(call("plugin:demo|later", {}, run.key));
    worker.join();
    later_in_place = later->reply.has_value();
    // The three returned answers were delivered during the call itself, inside this same task.
    ASSERT_TRUE(hello->reply && refused->reply && unknown->reply);  // answered in place
  }));
  EXPECT_TRUE(hello->reply->ok);
  EXPECT_EQ(hello->reply->value, "hi");
  EXPECT_EQ(error_text(*refused), "not today");
  EXPECT_EQ(error_text(*unknown), "Command unknown not found");
  EXPECT_FALSE(later_in_place);
  ASSERT_TRUE(later->reply);
  // The deferred answer arrives exactly once, after the task has ended.
  EXPECT_EQ(later->replies, 1);
  EXPECT_TRUE(later->reply->ok);
  EXPECT_EQ(later->reply->value, "later");
}

}  // namespace
}  // namespace shelltest
