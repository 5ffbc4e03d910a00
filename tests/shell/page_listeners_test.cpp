// Page listeners of the event and app plugins: they belong to the document that registered
// them, a page view keeps a bounded number of them, and one emission makes one script per
// page view.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emission_script.hpp"
#include "ostrel/events.hpp"
#include "shell_fixture.hpp"

namespace shelltest {
namespace {

// Per page view and per plugin, the number of listeners a page may hold; each `bound_text` below
// repeats this number, so the two must change together.
constexpr int kBound = 1024;

// How a page registers one listener with a plugin, and the text past the bound.
struct ListenerKind {
  // Only labels the loop iteration in SCOPED_TRACE output.
  const char* name;
  const char* command;
  // Builds the payload of one registration for the event name and page handler id given.
  json (*args)(const std::string& event, int handler);
  // The exact error text expected when one listener more than kBound is asked for.
  const char* bound_text;
};

// Both plugins are checked under the same rules; the event plugin's listen also needs a target,
// here of kind Any, while the app plugin's register_listener takes only the event and the handler.
const ListenerKind kKinds[] = {
    {"event", "plugin:event|listen",
     [](const std::string& event, int handler) {
       return json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}};
     },
     "too many event listeners in this page view: at most 1024"},
    {"app", "plugin:app|register_listener",
     [](const std::string& event, int handler) { return json{{"event", event}, {"handler", handler}}; },
     "too many app-event listeners in this page view: at most 1024"},
};

// Adds a window labelled "second" to the configuration, so these runs have two page views: "main"
// and "second".
ShellRun two_windows() {
  ShellRun run;
  run.context.config.app.windows.push_back(window_named("second"));
  return run;
}

// Like `call`, but the call comes from the page view of the named window instead of the default
// one.
HeadlessPageCall from(const std::string& window, std::string command, json payload,
                      const std::string& key) {
  HeadlessPageCall c = call(std::move(command), std::move(payload), key);
  c.window_label = window;
  return c;
}

// Registers `count` listeners from the window; the number accepted, and the last answer.
struct Registered {
  // Counts only calls that got a reply with `ok` set; a refusal or a missing reply is not counted.
  int accepted = 0;
  // Kept so that a test can read the error text of the last refused call.
  std::shared_ptr<HeadlessCallOutcome> last;
};
// Every listener is for the event "ping", with handler ids 1 to count, in order; the calls run one
// after another on the loop.
Registered register_listeners(HeadlessWorld& w, const ShellRun& run, const ListenerKind& kind,
                              const std::string& window, int count) {
  Registered out;
  for (int n = 0; n < count; ++n) {
    out.last = w.page_call(from(window, kind.command, kind.args("ping", n + 1), run.key));
    if (out.last->reply && out.last->reply->ok) ++out.accepted;
  }
  return out;
}

TEST(ShellPageListeners, APageViewKeepsABoundedNumber) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ShellRun run = two_windows();
    Registered main, past, second;
    ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
      main = register_listeners(w, run, kind, "main", kBound);
      past = register_listeners(w, run, kind, "main", 1);
      second = register_listeners(w, run, kind, "second", 1);  // the bound is each view's
    }));
    // 1024 accepted, then the 1025th from the same view refused with the bound text, while
    // "second" still takes one of its own.
    EXPECT_EQ(main.accepted, kBound);
    EXPECT_EQ(past.accepted, 0);
    EXPECT_EQ(error_text(*past.last), kind.bound_text);
    EXPECT_EQ(second.accepted, 1);
  }
}

// Both views fill up, then each commits a new document in turn; only the view that committed loses
// its listeners.
TEST(ShellPageListeners, ListenersGoWhenTheirViewCommitsANewDocument) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ShellRun run = two_windows();
    std::vector<int> accepted;
    ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
      register_listeners(w, run, kind, "main", kBound);
      register_listeners(w, run, kind, "second", kBound);
      w.reload("second");  // main's listeners stay: main is still full
      accepted.push_back(register_listeners(w, run, kind, "main", 1).accepted);
      accepted.push_back(register_listeners(w, run, kind, "second", kBound).accepted);
      w.navigate("main", "http://localhost:3001/next");
      accepted.push_back(register_listeners(w, run, kind, "main", kBound).accepted);
      accepted.push_back(register_listeners(w, run, kind, "second", 1).accepted);
    }));
    // Traced: after reloading "second", "main" is still full (0) and "second" takes 1024 again;
    // after "main" navigates it takes 1024, and "second", refilled, takes 0.
    EXPECT_EQ(accepted, (std::vector<int>{0, kBound, kBound, 0}));
    // One reload for "second" and one navigation for "main" leave each window's count at 1.
    EXPECT_EQ(run.world->window("main")->documents_committed, 1);
    EXPECT_EQ(run.world->window("second")->documents_committed, 1);
  }
}

// Both views listen to "ping" with handler 5; each emission shows which views still hold a
// listener for the current document, and the native listener gets every emission.
TEST(ShellPageListeners, EmissionsReachOnlyTheListenersOfTheCurrentDocuments) {
  ShellRun run = two_windows();
  std::vector<json> native;
  std::vector<std::size_t> scripts_main, scripts_second;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
    event_listen(app, "ping", [&native](const Event& e) { native.push_back(e.payload); });
    const json listen = kKinds[0].args("ping", 5);
    w.page_call(from("main", "plugin:event|listen", listen, run.key));
    w.page_call(from("second", "plugin:event|listen", listen, run.key));
    // Records each view's script count after each emission, so a count that stays the same means
    // that view got no script for that emission.
    auto emit = [&](const char* payload) {
      w.page_call(call("plugin:event|emit", {{"event", "ping"}, {"payload", payload}}, run.key));
      scripts_main.push_back(w.window("main")->scripts.size());
      scripts_second.push_back(w.window("second")->scripts.size());
    };
    emit("both");
    w.navigate("main", "ostrel://localhost/about");
    emit("second only");
    w.reload("second");
    emit("native only");
    w.page_call(from("main", "plugin:event|listen", kKinds[0].args("ping", 6), run.key));
    emit("new main document");
  }));
  // "main" gets only the first emission until it navigates, then its new listener (handler 6) gets
  // the last one; "second" gets the first two until it reloads.
  EXPECT_EQ(scripts_main, (std::vector<std::size_t>{1, 1, 1, 2}));
  EXPECT_EQ(scripts_second, (std::vector<std::size_t>{1, 2, 2, 2}));
  EXPECT_EQ(native, (std::vector<json>{"both", "second only", "native only", "new main document"}));
  // The last script of "main" must call only handler 6: the handler-5 listener of the old document
  // is gone.
  auto last = emission_callbacks(run.world->window("main")->scripts.back());
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ((*last)[0].id, 6u);
  EXPECT_EQ((*last)[0].value["payload"], "new main document");
}

// "main" holds three "batch" listeners and one for "other", "second" holds two; one emission of
// "batch" must give each view a single script calling just its own "batch" handlers.
TEST(ShellPageListeners, OneEmissionMakesOneScriptPerPageView) {
  ShellRun run = two_windows();
  const std::string marker = "payload-marker-7f3a";
  // A 4096-byte text led by a marker, and a string with a quote, a closing script tag and a
  // non-ASCII letter, so escaping is exercised.
  const json payload = {{"text", marker + std::string(4096, 'y')}, {"quote", "\"</script>\u00e9"}};
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    for (int handler : {1, 2, 3}) {
      w.page_call(from("main", "plugin:event|listen", kKinds[0].args("batch", handler), run.key));
    }
    w.page_call(from("main", "plugin:event|listen", kKinds[0].args("other", 9), run.key));
    for (int handler : {4, 5}) {
      w.page_call(from("second", "plugin:event|listen", kKinds[0].args("batch", handler), run.key));
    }
    w.page_call(call("plugin:event|emit", {{"event", "batch"}, {"payload", payload}}, run.key));
  }));
  const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> expected = {
      {"main", {1, 2, 3}}, {"second", {4, 5}}};
  for (const auto& [label, handlers] : expected) {
    SCOPED_TRACE(label);
    const auto& scripts = run.world->window(label)->scripts;
    ASSERT_EQ(scripts.size(), 1u);
    // The marker occurs once: the payload is written into the script once, whatever the number of
    // listeners.
    const auto first = scripts[0].find(marker);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(scripts[0].find(marker, first + 1), std::string::npos);
    // Caps the script at 400 bytes over the payload's own JSON text, so the payload is neither
    // repeated nor much enlarged by escaping.
    EXPECT_LT(scripts[0].size(), payload.dump().size() + 400);
    auto callbacks = emission_callbacks(scripts[0]);
    ASSERT_TRUE(callbacks);
    std::vector<std::uint64_t> called;
    for (const auto& callback : *callbacks) {
      called.push_back(callback.id);
      EXPECT_EQ(callback.value["event"], "batch");
      EXPECT_EQ(callback.value["payload"], payload);
    }
    // Handler 9 is missing from "main", since it listens to "other".
    EXPECT_EQ(called, handlers);
  }
}

// A name of kEventNameMaxBytes bytes is accepted, one byte longer is refused for its length, and
// "bad name!" is refused for its space and `!`.
TEST(ShellPageListeners, NamesAreEventNamesOfBoundedLength) {
  const std::string longest(kEventNameMaxBytes, 'n');
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ShellRun run;
    std::vector<std::shared_ptr<HeadlessCallOutcome>> out;
    ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
      // Order matters: out[0], out[1] and out[2] follow these three names.
      for (const std::string& name : {longest, longest + "n", std::string("bad name!")}) {
        out.push_back(w.page_call(call(kind.command, kind.args(name, 1), run.key)));
      }
    }));
    ASSERT_EQ(out.size(), 3u);
    ASSERT_TRUE(out[0]->reply);
    EXPECT_TRUE(out[0]->reply->ok) << out[0]->reply->value.dump();
    EXPECT_EQ(error_text(*out[1]), "Event name must be at most 256 characters long.");
    EXPECT_EQ(error_text(*out[2]),
              "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
}

}  // namespace
}  // namespace shelltest
