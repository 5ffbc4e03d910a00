#include "ipc_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::ipc {
namespace {

std::string header(const Answer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

TEST(GtkBridgeCommand, DecodesTheNameAsThePageWroteIt) {
  struct Case {
    const char* uri;
    const char* command;
  };
  for (const Case& c : {
           Case{"ipc://localhost/plugin%3Aapp%7Cversion", "plugin:app|version"},
           Case{"ipc://localhost/trigger_message_alert", "trigger_message_alert"},
           Case{"ipc://localhost/plugin:__OSTREL_CHANNEL__%7Cfetch", "plugin:__OSTREL_CHANNEL__|fetch"},
           Case{"ipc://localhost/Trigger_Message_Alert%20", "Trigger_Message_Alert "},
           Case{"ipc://localhost/ol%C3%A1?x=1#frag", "olá"},
           Case{"IPC://LOCALHOST/echo", "echo"},
           Case{"ipc://localhost/a%2Fb", "a/b"},
       }) {
    auto command = command_from_uri(c.uri);
    ASSERT_TRUE(command.ok()) << c.uri << ": " << command.error().message;
    EXPECT_EQ(*command, c.command) << c.uri;
  }
}

TEST(GtkBridgeCommand, RefusesWhatNamesNoCommand) {
  for (const char* uri : {"ipc://localhost/", "ipc://localhost/?q", "ipc://other/echo",
                          "ostrel://localhost/echo", "ipc://localhost/%ZZ", "ipc://localhost/%4",
                          "ipc://localhost/a%00b", "ipc://localhost/%C3", "ipc:/localhost/echo",
                          "ipc://localhost.evil/echo"}) {
    EXPECT_FALSE(command_from_uri(uri).ok()) << uri;
  }
}

TEST(GtkBridgeOrigin, IsTheEngineHeaderAndNullWhenThereIsNone) {
  EXPECT_EQ(caller_origin(std::string("http://127.0.0.1:3001")), "http://127.0.0.1:3001");
  EXPECT_EQ(caller_origin(std::string("ostrel://localhost")), "ostrel://localhost");
  EXPECT_EQ(caller_origin(std::string("null")), "null");
  EXPECT_EQ(caller_origin(std::string("  ")), "null");
  EXPECT_EQ(caller_origin(std::nullopt), "null");
}

TEST(GtkBridgePayload, JsonForJsonBodiesAndBytesOtherwise) {
  EXPECT_TRUE(is_json_content_type("application/json"));
  EXPECT_TRUE(is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_FALSE(is_json_content_type("application/octet-stream"));
  EXPECT_FALSE(is_json_content_type("text/plain"));
  EXPECT_FALSE(is_json_content_type(""));

  const std::string text = R"({"sender":"Ana"})";
  auto json = payload_from_body("application/json", {text.begin(), text.end()});
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(std::get<nlohmann::json>(*json), nlohmann::json({{"sender", "Ana"}}));

  auto bytes = payload_from_body("application/octet-stream", {0, 255, 7});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*bytes), (std::vector<std::uint8_t>{0, 255, 7}));

  for (const std::string bad : {"{oops", "", "{} trailing"}) {
    auto refused = payload_from_body("application/json", {bad.begin(), bad.end()});
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().message, "the call's arguments are not valid JSON");
  }
}

// {"payload": [[...]]} with the arrays `depth` - 1 deep: `depth` levels in all.
std::string nested_payload(std::size_t depth) {
  return R"({"event":"x","payload":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

TEST(GtkBridgePayload, NestingIsBoundedWhereTheBodyIsRead) {
  const std::string at_limit = nested_payload(256);
  auto read = payload_from_body("application/json", {at_limit.begin(), at_limit.end()});
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(std::get<nlohmann::json>(*read).at("payload").dump(),
            std::string(255, '[') + std::string(255, ']'));

  for (const std::size_t depth : {257u, 1000u, 100'000u, 1'000'000u}) {
    const std::string body = nested_payload(depth);
    auto refused = payload_from_body("application/json", {body.begin(), body.end()});
    ASSERT_FALSE(refused.ok()) << depth;
    EXPECT_EQ(refused.error().message, "the call's arguments are nested deeper than 256 levels");
  }
  // Not closed, and deep: the limit is met before the end of the text.
  const std::string unclosed(1'000'000, '[');
  auto refused = payload_from_body("application/json", {unclosed.begin(), unclosed.end()});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the call's arguments are nested deeper than 256 levels");
}

TEST(GtkBridgeAnswers, CarryTheCallersOwnOriginAndTheOutcome) {
  const std::string origin = "http://localhost:3001";
  const Answer ok = answer_for_reply({true, nullptr}, origin);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "null");
  EXPECT_EQ(ok.content_type, "application/json");

  const Answer rejected =
      answer_for_reply({false, "Command plugin:app|app_show not allowed by ACL"}, origin);
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(rejected.body, R"("Command plugin:app|app_show not allowed by ACL")");

  const Answer dropped = answer_for_drop(origin);
  EXPECT_EQ(dropped.status, 204);
  EXPECT_EQ(dropped.body, "");
  EXPECT_EQ(header(dropped, "Ostrel-Call"), "dropped");

  const Answer error = answer_for_error(405, "script-bridge calls are POST requests", origin);
  EXPECT_EQ(error.status, 405);
  EXPECT_EQ(error.body, R"("script-bridge calls are POST requests")");

  for (const Answer* answer : {&ok, &rejected, &dropped, &error}) {
    EXPECT_EQ(header(*answer, "Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(header(*answer, "Access-Control-Expose-Headers"), "Ostrel-Call");
    EXPECT_EQ(header(*answer, "Vary"), "Origin");
  }
  EXPECT_EQ(header(answer_for_drop("null"), "Access-Control-Allow-Origin"), "null");
  EXPECT_EQ(header(ok, "Ostrel-Call"), "<absent>");
}

TEST(GtkBridgeAnswers, PreflightAllowsPostWithTheRequestedHeaders) {
  const Answer plain = answer_for_preflight("https://atendimento.example", std::nullopt);
  EXPECT_EQ(plain.status, 204);
  EXPECT_EQ(header(plain, "Access-Control-Allow-Origin"), "https://atendimento.example");
  EXPECT_EQ(header(plain, "Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(header(plain, "Access-Control-Allow-Headers"), "Content-Type, Ostrel-Invoke-Key");
  const Answer asked = answer_for_preflight("null", std::string("content-type,x-extra"));
  EXPECT_EQ(header(asked, "Access-Control-Allow-Headers"), "content-type,x-extra");
}

TEST(GtkBridgeAnswers, ValuesWithBrokenTextStillGoOut) {
  const nlohmann::json value = std::string("bad \xff byte");
  const Answer answer = answer_for_reply({true, value}, "null");
  EXPECT_EQ(answer.body, "\"bad \xEF\xBF\xBD byte\"");
}

TEST(GtkNotificationText, ShowsMarkupCharactersAsWritten) {
  EXPECT_EQ(markup_escape("Ana <b>&</b> \"x\" 'y'"),
            "Ana &lt;b&gt;&amp;&lt;/b&gt; &quot;x&quot; &#39;y&#39;");
  EXPECT_EQ(markup_escape("⚠️ Nova mensagem\nlinha"), "⚠️ Nova mensagem\nlinha");
}

}  // namespace
}  // namespace ostrel::ipc

namespace {

GInputStream* stream_of(const std::string& bytes) {
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  return stream;
}

}  // namespace

TEST(GtkBridgeBody, IsReadWholeUpToTheLimitAndRefusedPastIt) {
  struct Case {
    std::size_t size, limit;
    bool read;
  };
  for (const Case c : {Case{0, 16, true}, Case{16, 16, true}, Case{17, 16, false},
                       Case{100'000, 100'000, true}, Case{100'001, 100'000, false},
                       Case{3u << 20, 2u << 20, false}}) {
    std::string bytes(c.size, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    GInputStream* stream = stream_of(bytes);
    auto body = ostrel::ipc::read_body(stream, c.limit);
    g_object_unref(stream);
    ASSERT_EQ(body.ok(), c.read) << c.size << " of " << c.limit;
    if (c.read) {
      EXPECT_EQ(std::string(body->begin(), body->end()), bytes);
    } else {
      EXPECT_EQ(body.error().message.rfind("the call's arguments are larger than ", 0), 0u);
    }
  }
  auto none = ostrel::ipc::read_body(nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  const std::string over(ostrel::ipc::kMaxBodyBytes + 1, ' ');
  GInputStream* stream = stream_of(over);
  auto refused = ostrel::ipc::read_body(stream);
  g_object_unref(stream);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "the call's arguments are larger than 32 MiB");
}
