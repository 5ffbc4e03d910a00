// The argument readers and the exact texts a page receives.

#include <gtest/gtest.h>

#include "ostrel/command_args.hpp"
#include "ostrel/command_call.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

// Wraps a payload in a trigger_message_alert message, the command named in every error text below.
CommandMessage message_with(Payload payload) {
  CommandMessage message;
  message.command = "trigger_message_alert";
  message.payload = std::move(payload);
  return message;
}

// The first field of CommandArgItem is left empty, and the expected texts show that it does not
// appear in the message.
Result<std::string> read_sender(const Payload& payload) {
  const CommandMessage message = message_with(payload);
  return command_arg_string(CommandArgItem{"", message.command, "sender", message});
}

// Every reader error starts with the key and the command in backticks, followed by the reason.
const std::string kPrefix = "invalid args `sender` for command `trigger_message_alert`: ";

TEST(ShellArgumentReaders, StringTexts) {
  struct Case {
    std::string name;
    Payload payload;
    std::string expected;  // the error text, or "=" + the value read
  };
  // A missing key, a key of different case, and a payload that is not an object all give this same
  // text.
  const std::string missing = kPrefix + "command trigger_message_alert missing required key sender";
  auto invalid = [](const std::string& kind) {
    return kPrefix + "invalid type: " + kind + ", expected a string";
  };
  // Numbers are shown in their stored JSON kind: 2.0 keeps its decimal point, and the largest u64
  // is printed in full.
  const std::vector<Case> cases = {
      {"text", json{{"sender", "Ana"}}, "=Ana"},
      {"empty text", json{{"sender", ""}}, "="},
      {"extra keys", json{{"sender", "Bia"}, {"app", 1}, {"x", nullptr}}, "=Bia"},
      {"markup kept", json{{"sender", "<b>&\"'\n"}}, "=<b>&\"'\n"},
      {"capital S", json{{"Sender", "Ana"}}, missing},
      {"empty object", json::object(), missing},
      {"array payload", json::array({"Ana"}), missing},
      {"null payload", json(nullptr), missing},
      {"text payload", json("Ana"), missing},
      {"bytes payload", std::vector<std::uint8_t>{1, 2, 3},
       kPrefix + "command trigger_message_alert expected a value for key sender but the IPC "
                 "call used a bytes payload"},
      {"null", json{{"sender", nullptr}}, invalid("null")},
      {"true", json{{"sender", true}}, invalid("boolean `true`")},
      {"false", json{{"sender", false}}, invalid("boolean `false`")},
      {"42", json::parse(R"({"sender": 42})"), invalid("integer `42`")},
      {"-7", json::parse(R"({"sender": -7})"), invalid("integer `-7`")},
      {"1.5", json::parse(R"({"sender": 1.5})"), invalid("floating point `1.5`")},
      {"2.0", json::parse(R"({"sender": 2.0})"), invalid("floating point `2.0`")},
      {"-0.25", json::parse(R"({"sender": -0.25})"), invalid("floating point `-0.25`")},
      {"0.1", json::parse(R"({"sender": 0.1})"), invalid("floating point `0.1`")},
      {"big unsigned", json::parse(R"({"sender": 18446744073709551615})"),
       invalid("integer `18446744073709551615`")},
      {"array", json{{"sender", json::array({1})}}, invalid("sequence")},
      {"object", json{{"sender", json{{"a", 1}}}}, invalid("map")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_sender(c.payload);
    // rfind at position 0 tests for a prefix: a leading = marks a value to read, and anything else
    // is the exact error text.
    if (c.expected.rfind("=", 0) == 0) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, c.expected.substr(1));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.expected);
    }
  }
}

TEST(ShellArgumentReaders, NumbersAndOptionals) {
  // One payload serves every reader, and each key holds the value kind that a check needs.
  const CommandMessage message = message_with(json::parse(
      R"({"n": 7, "neg": -1, "big": 4294967296, "half": 1.5, "s": "x", "nul": null})"));
  auto item = [&](std::string_view key) {
    return CommandArgItem{"window", "set_size", key, message};
  };
  EXPECT_EQ(*command_arg_u32(item("n")), 7u);
  // An integer out of u32 range in either direction is an invalid value, while a float or a string
  // is an invalid type; 4294967296 is 2^32, one past the u32 maximum.
  EXPECT_EQ(command_arg_u32(item("neg")).error().message,
            "invalid args `neg` for command `set_size`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(command_arg_u32(item("big")).error().message,
            "invalid args `big` for command `set_size`: invalid value: integer `4294967296`, "
            "expected u32");
  EXPECT_EQ(command_arg_u32(item("half")).error().message,
            "invalid args `half` for command `set_size`: invalid type: floating point `1.5`, "
            "expected u32");
  EXPECT_EQ(command_arg_u32(item("s")).error().message,
            "invalid args `s` for command `set_size`: invalid type: string \"x\", expected u32");
  // The -1 refused as u32 reads as i64, and the integer 7 reads as 7.0 for f64.
  EXPECT_EQ(*command_arg_i64(item("neg")), -1);
  EXPECT_DOUBLE_EQ(*command_arg_f64(item("n")), 7.0);
  // The optional reader gives nullopt both for an absent key and for null, but a number is still a
  // type error.
  EXPECT_EQ(*command_arg_optional_string(item("absent")), std::nullopt);
  EXPECT_EQ(*command_arg_optional_string(item("nul")), std::nullopt);
  EXPECT_EQ(**command_arg_optional_string(item("s")), "x");
  EXPECT_FALSE(command_arg_optional_string(item("n")));
  // command_arg_json passes null through as a value rather than as a missing key.
  EXPECT_EQ(*command_arg_json(item("nul")), json(nullptr));
}

// A value `depth` arrays deep, built without recursion.
json nested_arrays(std::size_t depth) {
  // Starts from the innermost empty array and wraps it once per pass, so both depth 1 and depth 0
  // give [].
  json value = json::array();
  for (std::size_t i = 1; i < depth; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// The innermost array of such a value, found without recursion.
const json* innermost(const json& value) {
  const json* at = &value;
  while (at->is_array() && !at->empty()) at = &at->front();
  return at;
}

std::size_t depth_of(const json& value) {
  std::size_t depth = 0;
  // The empty innermost array is counted and then ends the walk, so [] has depth 1.
  for (const json* at = &value; at->is_array(); at = &at->front()) {
    ++depth;
    if (at->empty()) break;
  }
  return depth;
}

// Copying a value recurses once a level, and a page's value can be deeper than any stack:
// the readers hand the value over, taking it out of the payload.
TEST(ShellArgumentReaders, JsonValuesAreTakenOutOfThePayloadNotCopied) {
  constexpr std::size_t kDeep = 100'000;
  CommandCall call;
  call.message = message_with(json::object());
  json& payload = std::get<json>(call.message.payload);
  payload["items"] = nested_arrays(kDeep);
  payload["options"] = nested_arrays(kDeep);
  // These addresses are recorded before reading, so the test can tell whether the nested arrays
  // were moved or rebuilt.
  const json* items_inside = innermost(payload["items"]);
  const json* options_inside = innermost(payload["options"]);

  auto items = command_arg_json(command_arg(call, "items"));
  ASSERT_TRUE(items);
  EXPECT_EQ(depth_of(*items), kDeep);
  // The same innermost address as before the read shows that the arrays were moved out, not
  // copied.
  EXPECT_EQ(innermost(*items), items_inside);
  auto options = command_arg_optional_json(command_arg(call, "options"));
  ASSERT_TRUE(options);
  ASSERT_TRUE(*options);
  EXPECT_EQ(depth_of(**options), kDeep);
  EXPECT_EQ(innermost(**options), options_inside);
  // Taken: the keys are there, holding null.
  EXPECT_EQ(payload, (json{{"items", nullptr}, {"options", nullptr}}));
  // A key left holding null reads as absent to the optional reader, so a second read of options
  // gives nullopt.
  EXPECT_EQ(*command_arg_optional_json(command_arg(call, "options")), std::nullopt);

  // A call lent read only keeps its payload.
  payload["small"] = json{{"a", {1, 2}}};
  const CommandCall& lent = call;
  // Reading small twice through the const call gives the same value both times, which a read that
  // moved the value out could not.
  EXPECT_EQ(*command_arg_json(command_arg(lent, "small")), (json{{"a", {1, 2}}}));
  EXPECT_EQ(**command_arg_optional_json(command_arg(lent, "small")), (json{{"a", {1, 2}}}));
  EXPECT_EQ(payload["small"], (json{{"a", {1, 2}}}));
}

// The page sends app as the string "forged", yet the handle that is read equals run.app.
TEST(ShellArgumentReaders, TheAppHandleComesFromThePageViewNotThePayload) {
  ShellRun run;
  ApplicationHandle read;
  shell_builder_set_command_handler(run.builder, [&read](CommandCall& c) {
    read = command_arg_app_handle(command_arg(c, "app"));
    command_reply_null(c.reply);
    return true;
  });
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    w.page_call(call("do_thing", json{{"app", "forged"}}, run.key));
  }));
  EXPECT_TRUE(read.valid());
  EXPECT_TRUE(read == run.app);
}

TEST(ShellReplies, ShapesOfTheAnswers) {
  std::vector<PageReply> got;
  // Each reply gets a new channel, and every channel pushes what it sends into got.
  auto channel = [&] { return ReplyChannel(ApplicationHandle(), "c", [&](PageReply r) {
                         got.push_back(std::move(r));
                       }); };
  command_reply_null(channel());
  command_reply_string(channel(), Result<std::string>("Granted"));
  command_reply_string(channel(), Result<std::string>(make_error("no")));
  command_reply_result(channel(), Result<void>(make_error("failed")));
  command_reply_send(channel(), PageReply{false, json{{"code", 1}}});
  // A failed Result sends its error message as the value with ok false; command_reply_send passes
  // its PageReply on as given.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_TRUE(got[0].value.is_null());
  EXPECT_EQ(got[1].value, "Granted");
  EXPECT_FALSE(got[2].ok);
  EXPECT_EQ(got[2].value, "no");
  EXPECT_EQ(got[3].value, "failed");
  EXPECT_EQ(got[4].value, (json{{"code", 1}}));
}

}  // namespace
}  // namespace shelltest
