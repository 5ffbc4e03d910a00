#include "ipc_protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::ipc {
namespace {

// Gives the first header with exactly this name; "<absent>" tells a missing header apart from an
// empty one.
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
           // The name is decoded from the path, so %3A and %7C become : and |. Case and a trailing
           // escaped space are kept, query and fragment are dropped, and the scheme and host match
           // without regard to case.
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
  // Each entry fails for its own reason: no name, a wrong host or scheme, a bad or cut-off escape,
  // an escaped NUL, an unfinished UTF-8 sequence, a single slash, or a host that only begins with
  // localhost.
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
  // Text of only blanks counts as no header and gives the literal origin "null".
  EXPECT_EQ(caller_origin(std::string("  ")), "null");
  EXPECT_EQ(caller_origin(std::nullopt), "null");
}

TEST(GtkBridgeAnswers, CarryTheCallersOwnOriginAndTheOutcome) {
  const std::string origin = "http://localhost:3001";
  // The reply value goes out as JSON. A null value with success gives status 200 and body null; a
  // refusal's message becomes a JSON string with status 400.
  const Answer ok = answer_for_reply({true, nullptr}, origin);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "null");
  EXPECT_EQ(ok.content_type, "application/json");

  const Answer rejected =
      answer_for_reply({false, "Command plugin:app|app_show not allowed by ACL"}, origin);
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(rejected.body, R"("Command plugin:app|app_show not allowed by ACL")");

  // A dropped call answers 204 with an empty body and is marked in the Ostrel-Call header, which
  // is the header exposed to the page.
  const Answer dropped = answer_for_drop(origin);
  EXPECT_EQ(dropped.status, 204);
  EXPECT_EQ(dropped.body, "");
  EXPECT_EQ(header(dropped, "Ostrel-Call"), "dropped");

  const Answer error = answer_for_error(405, "script-bridge calls are POST requests", origin);
  EXPECT_EQ(error.status, 405);
  EXPECT_EQ(error.body, R"("script-bridge calls are POST requests")");

  // Every kind of answer echoes the caller's own origin, and Vary: Origin stops an HTTP cache from
  // reusing the answer for another origin.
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
  // Headers named by the preflight are echoed back exactly as written; without them, the default
  // pair is sent.
  const Answer asked = answer_for_preflight("null", std::string("content-type,x-extra"));
  EXPECT_EQ(header(asked, "Access-Control-Allow-Headers"), "content-type,x-extra");
}

TEST(GtkBridgeAnswers, ValuesWithBrokenTextStillGoOut) {
  const nlohmann::json value = std::string("bad \xff byte");
  const Answer answer = answer_for_reply({true, value}, "null");
  // The stray 0xFF byte is replaced by the UTF-8 replacement character, so the dump still
  // succeeds.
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
  // Each limit is tried exactly, one byte past, and far past; the last case offers 3 MiB against a
  // 2 MiB cap.
  for (const Case c : {Case{0, 16, true}, Case{16, 16, true}, Case{17, 16, false},
                       Case{100'000, 100'000, true}, Case{100'001, 100'000, false},
                       Case{3u << 20, 2u << 20, false}}) {
    std::string bytes(c.size, 'x');
    // Cycling through the alphabet makes a lost, repeated or reordered chunk show up in the
    // comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    GInputStream* stream = stream_of(bytes);
    auto body = ostrel::ipc::read_body(stream, c.limit);
    g_object_unref(stream);
    ASSERT_EQ(body.has_value(), c.read) << c.size << " of " << c.limit;
    if (c.read) {
      EXPECT_EQ(std::string(body->begin(), body->end()), bytes);
    }
  }
  // A null stream counts as an empty body, not as a failure.
  auto none = ostrel::ipc::read_body(nullptr, 16);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}
