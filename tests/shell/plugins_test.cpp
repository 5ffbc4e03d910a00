// The shell's own plugins: app, event, resources, notification and opener.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "ostrel/events.hpp"
#include "emission_script.hpp"
#include "ostrel/resources.hpp"
#include "shell_fixture.hpp"
#include "ostrel/plugins/notification.hpp"
#include "ostrel/plugins/opener.hpp"

namespace shelltest {
namespace {

// Runs the calls in window "main" from the shell's own origin, in order.
std::vector<std::shared_ptr<HeadlessCallOutcome>> call_all(
    ShellRun& run, const std::vector<std::pair<std::string, json>>& calls) {
  // Outcomes are kept in the order of the calls; EXPECT rather than ASSERT is used here because
  // gtest's ASSERT macros only work in functions returning void.
  std::vector<std::shared_ptr<HeadlessCallOutcome>> outcomes;
  EXPECT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle&) {
    for (const auto& [command, payload] : calls) {
      outcomes.push_back(w.page_call(call(command, payload, run.key)));
    }
  }));
  return outcomes;
}

// Records a failure when there is no reply or the reply is an error, and returns the placeholder
// "<no answer>" so that the caller's comparison fails instead of dereferencing an empty reply.
json value_of(const HeadlessCallOutcome& outcome) {
  EXPECT_TRUE(outcome.reply);
  if (!outcome.reply) return "<no answer>";
  EXPECT_TRUE(outcome.reply->ok) << outcome.reply->value.dump();
  return outcome.reply->value;
}

// Nine commands in one run; out[i] answers the i-th, and the last register_listener lacks
// `handler`, so it is refused with a missing-key error.
TEST(ShellAppPlugin, AnswersEveryCommand) {
  ShellRun run;
  auto out = call_all(run, {{"plugin:app|version", {}},
                            {"plugin:app|name", {}},
                            {"plugin:app|identifier", {}},
                            {"plugin:app|ostrel_version", {}},
                            {"plugin:app|bundle_type", {}},
                            {"plugin:app|supports_multiple_windows", {}},
                            {"plugin:app|register_listener", {{"event", "back"}, {"handler", 3}}},
                            {"plugin:app|remove_listener", {{"event", "back"}, {"channelId", 3}}},
                            {"plugin:app|register_listener", {{"event", "back"}}}});
  ASSERT_EQ(out.size(), 9u);
  // Version, name and identifier come from the fixture's configuration.
  EXPECT_EQ(value_of(*out[0]), "1.2.3");
  EXPECT_EQ(value_of(*out[1]), "Demo App");
  EXPECT_EQ(value_of(*out[2]), "org.example.demo");
  EXPECT_EQ(value_of(*out[3]), std::string(kShellVersion));
  // bundle_type answers null here.
  EXPECT_EQ(value_of(*out[4]), json(nullptr));
  EXPECT_EQ(value_of(*out[5]), true);
  EXPECT_EQ(value_of(*out[6]), json(nullptr));
  EXPECT_EQ(value_of(*out[7]), json(nullptr));
  EXPECT_EQ(error_text(*out[8]),
            "invalid args `handler` for command `register_listener`: command register_listener "
            "missing required key handler");
}

// Each part of this payload could end or break a JavaScript string or script if pasted as raw
// text: a quote, a closing script tag, the separators U+2028 and U+2029, a newline and a
// backslash.
TEST(ShellEventPlugin, PagePayloadsArriveAsData) {
  ShellRun run;
  const json tricky = {{"text", "\"); alert(1); (\""},
                       {"close", "</script><script>alert(2)</script>"},
                       {"separators", "a\u2028b\u2029c\n\\"},
                       {"nested", {{"n", 1.5}, {"list", {1, "two", nullptr}}}}};
  std::shared_ptr<HeadlessCallOutcome> listened, emitted;
  std::vector<Event> native;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
    event_listen(app, "chat:new", [&native](const Event& e) { native.push_back(e); });
    listened = w.page_call(call("plugin:event|listen",
                                {{"event", "chat:new"}, {"target", {{"kind", "Any"}}}, {"handler", 41}},
                                run.key));
    emitted = w.page_call(call("plugin:event|emit", {{"event", "chat:new"}, {"payload", tricky}},
                               run.key));
  }));
  // The id returned by listen must come back as the "id" of the callback's object.
  const json id = value_of(*listened);
  ASSERT_TRUE(id.is_number_unsigned());
  EXPECT_EQ(value_of(*emitted), json(nullptr));
  const auto& scripts = run.world->window("main")->scripts;
  ASSERT_EQ(scripts.size(), 1u);
  // Every byte of the script is printable ASCII (0x20 to 0x7e), so every control and non-ASCII
  // character of the payload reaches the script escaped.
  for (unsigned char c : scripts[0]) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "raw byte " << int(c) << " in the script";
  }
  auto callbacks = emission_callbacks(scripts[0]);
  ASSERT_TRUE(callbacks) << scripts[0];
  ASSERT_EQ(callbacks->size(), 1u);
  EXPECT_EQ((*callbacks)[0].id, 41u);
  // Read back from the script, the payload equals the one sent, and the native listener gets it
  // unchanged too.
  EXPECT_EQ((*callbacks)[0].value, (json{{"event", "chat:new"}, {"id", id}, {"payload", tricky}}));
  ASSERT_EQ(native.size(), 1u);
  EXPECT_EQ(native[0].payload, tricky);
}

// Two native listeners and three page listeners (handlers 7, 8, 9) in the same view share one
// emission.
TEST(ShellEventPlugin, OneEmissionReachesEveryListenerWithItsOwnIdInOneScript) {
  ShellRun run;
  const std::string marker = "one-emission-marker";
  const json payload = {{"list", {1, "\u00e9", nullptr, {{"deep", {{"er", {true}}}}}}},
                        {"text", marker + std::string(1000, 'x') + "\"\\"}};
  std::vector<json> ids;
  std::vector<Event> native;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
    for (int n = 0; n < 2; ++n) {
      event_listen(app, "many", [&native](const Event& e) { native.push_back(e); });
    }
    for (const int handler : {7, 8, 9}) {
      const json listen = {{"event", "many"}, {"target", {{"kind", "Any"}}}, {"handler", handler}};
      ids.push_back(value_of(*w.page_call(call("plugin:event|listen", listen, run.key))));
    }
    EXPECT_EQ(value_of(*w.page_call(call("plugin:event|emit",
                                         {{"event", "many"}, {"payload", payload}}, run.key))),
              json(nullptr));
  }));
  const auto& scripts = run.world->window("main")->scripts;
  ASSERT_EQ(scripts.size(), 1u);
  // The payload once, whatever the number of listeners.
  const auto first = scripts[0].find(marker);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(scripts[0].find(marker, first + 1), std::string::npos);
  auto callbacks = emission_callbacks(scripts[0]);
  ASSERT_TRUE(callbacks) << scripts[0].substr(0, 200);
  ASSERT_EQ(callbacks->size(), 3u);
  for (std::size_t i = 0; i < callbacks->size(); ++i) {
    // 7u + i holds because callbacks come back in the order the listeners were registered, each
    // paired with the id its listen call returned.
    EXPECT_EQ((*callbacks)[i].id, 7u + i);
    EXPECT_EQ((*callbacks)[i].value, (json{{"event", "many"}, {"id", ids[i]}, {"payload", payload}}));
  }
  ASSERT_EQ(native.size(), 2u);
  // Each native listener gets the event with its own id.
  EXPECT_NE(native[0].id, native[1].id);
  for (const Event& e : native) {
    EXPECT_EQ(e.name, "many");
    EXPECT_EQ(e.payload, payload);
  }
}

// "main" listens with a Window target for itself, "second" listens with no target; then emit_to,
// an unlisten from the wrong window, a native emission from another thread and two refused
// emissions follow.
TEST(ShellEventPlugin, TargetsUnlistenAndNativeEmission) {
  ShellRun run;
  run.context.config.app.windows.push_back(window_named("second"));
  std::vector<std::shared_ptr<HeadlessCallOutcome>> errors;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
    auto listen = [&](const std::string& window, json target, int handler) {
      auto page = call("plugin:event|listen", {{"event", "ping"}, {"handler", handler}}, run.key);
      // With a null target the key is left out of the payload, so the listener of "second" is
      // registered without one.
      if (!target.is_null()) std::get<json>(page.payload)["target"] = target;
      page.window_label = window;
      // Both listen calls come from this origin, not the default one of `call`.
      page.origin = "ostrel://localhost";
      return value_of(*w.page_call(page));
    };
    listen("main", {{"kind", "Window"}, {"label", "main"}}, 1);
    const json second_id = listen("second", nullptr, 2);
    (void)second_id;
    // emit_to "main": the main listener and the Any listener of "second".
    w.page_call(call("plugin:event|emit_to",
                     {{"target", "main"}, {"event", "ping"}, {"payload", "to-main"}}, run.key));
    // A page cannot remove a listener of another window.
    auto bad_unlisten = call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", second_id}},
                             run.key);
    // It comes from "main" and names the listener of "second"; that listener keeps receiving, as
    // the "broadcast" payload of "second" below shows.
    w.page_call(bad_unlisten);
    // From another thread, through the native API.
    std::thread([&] { EXPECT_TRUE(event_emit(app, "ping", "broadcast")); }).join();
    // Lets the loop handle what the other thread handed over before the calls that follow.
    w.drain();
    errors.push_back(w.page_call(call("plugin:event|emit", {{"event", "bad name!"}}, run.key)));
    errors.push_back(w.page_call(call("plugin:event|emit_to",
                                      {{"target", {{"kind", "Nowhere"}}}, {"event", "ping"}},
                                      run.key)));
    // A bad name from native code makes event_emit return false.
    EXPECT_FALSE(event_emit(app, "bad name!", 1));
  }));
  // Collects every callback's payload from every script of the window, in order; `.value()` throws
  // if a script is not an emission script.
  auto payloads = [&](const std::string& label) {
    std::vector<json> out;
    for (const auto& s : run.world->window(label)->scripts) {
      const auto callbacks = emission_callbacks(s).value();
      for (const auto& callback : callbacks) out.push_back(callback.value["payload"]);
    }
    return out;
  };
  EXPECT_EQ(payloads("main"), (std::vector<json>{"to-main", "broadcast"}));
  // "second" gets "to-main" through its listener with no target, and "broadcast" because the
  // unlisten from "main" was refused.
  EXPECT_EQ(payloads("second"), (std::vector<json>{"to-main", "broadcast"}));
  EXPECT_EQ(error_text(*errors[0]),
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  // A target kind other than those known is refused by name.
  EXPECT_EQ(error_text(*errors[1]), "invalid event target kind `Nowhere`");
}

// A resource whose close only sets the flag given, to show when the table closes it.
struct Probe : Resource {
  bool* closed;
  explicit Probe(bool* c) : closed(c) {}
  void close() override { *closed = true; }
};

// Two probes in the table of "main": the page closes one by id, then the second is closed with the
// window.
TEST(ShellResourcesPlugin, ClosesOnlyWhatTheWindowHolds) {
  ShellRun run;
  bool closed = false, closed_with_window = false;
  std::shared_ptr<HeadlessCallOutcome> ok, again, wrong_type;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
    auto table = resource_table_for_window(app, "main");
    ASSERT_TRUE(table);
    // add returns a result; `.value()` gives the new id.
    const ResourceId rid = table->add(std::make_shared<Probe>(&closed)).value();
    ASSERT_TRUE(table->add(std::make_shared<Probe>(&closed_with_window)));
    EXPECT_TRUE(table->get<Probe>(rid));
    ok = w.page_call(call("plugin:resources|close", {{"rid", rid}}, run.key));
    again = w.page_call(call("plugin:resources|close", {{"rid", rid}}, run.key));
    wrong_type = w.page_call(call("plugin:resources|close", {{"rid", "1"}}, run.key));
    // No table exists for a window that is not there.
    EXPECT_FALSE(resource_table_for_window(app, "absent"));
    w.close_window("main");
  }));
  EXPECT_EQ(value_of(*ok), json(nullptr));
  EXPECT_TRUE(closed);
  // Closing the same id a second time is an error, as the id is gone.
  EXPECT_NE(error_text(*again).find("is invalid"), std::string::npos);
  // The rid must be a number: a string is refused while the arguments are read.
  EXPECT_EQ(error_text(*wrong_type),
            "invalid args `rid` for command `close`: invalid type: string \"1\", expected u32");
  // Closing the window closes what its table still held.
  EXPECT_TRUE(closed_with_window);
}

// A resource that reports a chosen size, to test the table's byte accounting.
struct Sized : Resource {
  std::size_t bytes;
  explicit Sized(std::size_t b) : bytes(b) {}
  std::size_t byte_size() const override { return bytes; }
};

// Two bounds per table: kMaxResourceBytesPerPage bytes in all and kMaxResourcesPerPage entries.
TEST(ShellResourceTable, BoundsItsEntriesAndTheirBytes) {
  const std::string too_many = "too many resources in this page (at most 4096)";
  const std::string too_much = "too much resource data in this page (at most 64 MiB)";
  auto sized = [](std::size_t bytes) { return std::make_shared<Sized>(bytes); };
  auto error_of = [](const auto& result) { return result ? std::string("(accepted)") : result.error().message; };
  ResourceTable table;

  // Bytes: up to the bound accepted, past it refused; a replaced or closed entry frees its bytes.
  const ResourceId big = table.add(sized(kMaxResourceBytesPerPage - 1)).value();
  // Traced: (bound - 1) + 1 fills the bytes exactly, so one more byte is refused, and replacing
  // the 1 with 2 would make bound + 1.
  const ResourceId one = table.add(sized(1)).value();
  EXPECT_EQ(error_of(table.add(sized(1))), too_much);
  EXPECT_EQ(error_of(table.replace(one, sized(2))), too_much);
  EXPECT_EQ(table.get<Sized>(one)->bytes, 1u);  // a refused replace keeps what was there
  // Same size as before, so the total stays at the bound and the replace is taken.
  EXPECT_TRUE(table.replace(one, sized(1)));
  EXPECT_TRUE(table.close(big));
  // With `big` closed only 1 byte was held, so the entry can grow to the whole bound; take then
  // frees it.
  EXPECT_TRUE(table.replace(one, sized(kMaxResourceBytesPerPage)));
  EXPECT_TRUE(table.take(one));

  // Entries: up to the bound accepted, past it refused; replacing one adds none.
  std::vector<ResourceId> rids;
  while (rids.size() < kMaxResourcesPerPage) rids.push_back(table.add(sized(0)).value());
  EXPECT_EQ(error_of(table.add(sized(0))), too_many);
  // Replacing an id the table does not hold adds an entry, so it is refused like an add when the
  // table is full.
  EXPECT_EQ(error_of(table.replace(rids.back() + 1000000, sized(0))), too_many);
  EXPECT_TRUE(table.replace(rids.front(), sized(0)));
  // Closing an entry frees its place, so the next add is taken.
  EXPECT_TRUE(table.close(rids.front()));
  EXPECT_TRUE(table.add(sized(0)));
  table.clear();
  // clear frees both bounds: an entry of the full byte bound fits again.
  EXPECT_TRUE(table.add(sized(kMaxResourceBytesPerPage)));
}

// The plugin answers request_permission, is_permission_granted and notify; each name in
// `unanswered` must get "not found".
TEST(ShellNotificationPlugin, AnswersItsThreeCommandsAndNoOthers) {
  ShellRun run;
  // The text passed here becomes a page init script of "main", checked at the end.
  shell_builder_add_plugin(run.builder, notification_plugin_new("notification script"));
  const std::vector<std::string> unanswered = {
      "batch",         "cancel",        "check_permissions",     "create_channel",
      "delete_channel", "get_active",   "get_pending",           "list_channels",
      "permission_state", "register_action_types", "register_listener", "remove_active",
      "show"};
  std::vector<std::pair<std::string, json>> calls = {
      {"plugin:notification|request_permission", {}},
      {"plugin:notification|is_permission_granted", {}},
      {"plugin:notification|notify",
       {{"options", {{"title", "<b>Nova</b> & \"x\""}, {"body", "Ana <i>enviou</i>"}}}}},
      {"plugin:notification|notify", {{"options", {{"body", "no title"}, {"silent", true}}}}},
      {"plugin:notification|notify", {{"options", "text"}}},
      {"plugin:notification|notify", {}},
  };
  // These calls follow the six above, so the answer to unanswered[i] is out[6 + i].
  for (const auto& name : unanswered) calls.emplace_back("plugin:notification|" + name, json{});
  auto out = call_all(run, calls);
  EXPECT_EQ(value_of(*out[0]), "granted");
  EXPECT_EQ(value_of(*out[1]), true);
  EXPECT_EQ(value_of(*out[2]), json(nullptr));
  EXPECT_EQ(value_of(*out[3]), json(nullptr));
  // options must be an object; a string is refused, and leaving options out is refused as a
  // missing key.
  EXPECT_EQ(error_text(*out[4]),
            "invalid args `options` for command `notify`: invalid type: string \"text\", "
            "expected struct Notification");
  EXPECT_EQ(error_text(*out[5]),
            "invalid args `options` for command `notify`: command notify missing required key "
            "options");
  for (std::size_t i = 0; i < unanswered.size(); ++i) {
    EXPECT_EQ(error_text(*out[6 + i]), "Command " + unanswered[i] + " not found");
  }
  const auto& shown = run.world->notifications;
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].app_name, "Demo App");
  EXPECT_EQ(shown[0].desktop_entry, "org.example.demo");
  // Markup in the title and body is passed on as plain text.
  EXPECT_EQ(shown[0].title, "<b>Nova</b> & \"x\"");  // plain text, unchanged
  EXPECT_EQ(shown[0].body, "Ana <i>enviou</i>");
  // A notification without a title is shown under the product name.
  EXPECT_EQ(shown[1].title, "Demo App");  // no title: the product name
  EXPECT_TRUE(shown[1].silent);
  EXPECT_EQ(run.world->window("main")->init_scripts.back(), "notification script");
}

// notification_show from native code, on the loop thread and from another thread, and with an
// executable path that cannot be found.
TEST(ShellNotificationPlugin, ShowFromNativeCode) {
  ShellRun run;
  shell_builder_add_plugin(run.builder, notification_plugin_new(""));
  std::optional<Result<void>> failed;
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
    auto state = notification_state_get(app);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->app == app);
    NotificationRequest request{state->app, notification_request_default()};
    request.data.title = "Pelmora";
    request.data.body = "from the hook";
    EXPECT_TRUE(notification_show(request));
    // On the loop thread the notification reaches the runtime before notification_show returns.
    EXPECT_EQ(w.notifications.size(), 1u);  // on the loop thread: handed over at once

    std::thread([&] {
      NotificationRequest other{state->app, notification_request_default()};
      other.data.body = "from a thread";
      EXPECT_TRUE(notification_show(other));
    }).join();

    // With a failing executable_path, notification_show fails with that error and shows nothing
    // more, so the count stays at 2.
    state->executable_path = []() -> Result<std::string> { return make_error("no /proc"); };
    failed = notification_show(request);
  }));
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().message, "no /proc");
  ASSERT_EQ(run.world->notifications.size(), 2u);
  EXPECT_EQ(run.world->notifications[0].body, "from the hook");
  EXPECT_EQ(run.world->notifications[1].body, "from a thread");
}

// Behind a notification server that does not answer, notifications wait in the runtime's
// queue; past its bound (in count, or in the bytes of their texts) a show is refused with
// an error that reaches the caller, and nothing that was taken is lost.
TEST(ShellNotificationPlugin, TheWaitingQueueIsBounded) {
  // A notification's text bytes are product name, identifier, title and body; own_bytes is the
  // first two, 8 + 16 = 24.
  const std::string full = "too many notifications are waiting to be shown (at most 256 "
                           "notifications and 1048576 bytes)";
  // The texts of a notification from the page: product name, identifier, title, body.
  const std::size_t own_bytes = std::string("Demo App").size() + std::string("org.example.demo").size();
  // The body is body_bytes bytes of 'b', so each case can aim at an exact byte total.
  auto notify = [](std::string title, std::size_t body_bytes, const std::string& key) {
    return call("plugin:notification|notify",
                {{"options", {{"title", std::move(title)}, {"body", std::string(body_bytes, 'b')}}}}, key);
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::size_t>> waiting;  // title, body bytes: all taken
    std::pair<std::string, std::size_t> next;                   // then this one
    std::string refused;                                         // "" when taken
    bool then_from_a_thread = false;  // one more, from native code on another thread
  };
  std::vector<Case> cases;
  {
    // Titles "0" to "254" wait, so "255" is the 256th notification and fits the count.
    Case at_count{"the 256th is taken", {}, {"255", 1}, ""};
    // With 256 waiting, the 257th is refused, and one more from another thread is refused later on
    // the loop.
    Case past_count{"the 257th is refused", {}, {"256", 1}, full, true};
    for (int i = 0; i < 255; ++i) at_count.waiting.emplace_back(std::to_string(i), 1);
    past_count.waiting = at_count.waiting;
    past_count.waiting.emplace_back("255", 1);
    cases.push_back(std::move(at_count));
    cases.push_back(std::move(past_count));
  }
  const std::size_t one_mib = std::size_t{1024} * 1024;
  // Traced: 24 + 1 ("t") + (1048576 - 24 - 1) = 1048576 bytes, just at the bound; the next case is
  // one byte more, 1048577.
  cases.push_back({"one notification of 1 MiB is taken", {}, {"t", one_mib - own_bytes - 1}, ""});
  cases.push_back({"one notification past 1 MiB is refused", {}, {"t", one_mib - own_bytes},
                   "the notification is too large: 1048577 bytes of text (at most 1048576)"});
  // Traced: each is 24 + 1 + (524288 - 24 - 1) = 524288 bytes, so two make exactly 1048576; the
  // next case adds one byte to the second.
  cases.push_back({"the queue's bytes fill up to 1 MiB",
                   {{"a", one_mib / 2 - own_bytes - 1}}, {"b", one_mib / 2 - own_bytes - 1}, ""});
  cases.push_back({"past the queue's bytes the next is refused",
                   {{"a", one_mib / 2 - own_bytes - 1}}, {"b", one_mib / 2 - own_bytes}, full});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run;
    shell_builder_add_plugin(run.builder, notification_plugin_new(""));
    // The headless server holds what it is given, so notifications stay in the runtime's queue
    // until show_held_notifications.
    run.world->hold_notifications = true;
    std::shared_ptr<HeadlessCallOutcome> next;
    std::size_t taken = 0;
    std::string late_line;
    ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
      for (const auto& [title, body] : c.waiting) {
        auto outcome = w.page_call(notify(title, body, run.key));
        // A bool added to a count adds 0 or 1.
        taken += outcome->reply && outcome->reply->ok;
      }
      next = w.page_call(notify(c.next.first, c.next.second, run.key));
      // Returns only from this lambda: the thread part is for the case that asks for it.
      if (!c.then_from_a_thread) return;
      // From another thread the loop takes the notification later; its refusal is written.
      std::thread([&] {
        NotificationRequest request{notification_state_get(app)->app, notification_request_default()};
        request.data.title = "late";
        EXPECT_TRUE(notification_show(request));
      }).join();
      // The thread's notification is taken by the loop during drain, where no caller waits, so its
      // refusal is written to stderr and captured here.
      testing::internal::CaptureStderr();
      w.drain();
      late_line = testing::internal::GetCapturedStderr();
    }));
    EXPECT_EQ(taken, c.waiting.size());
    ASSERT_TRUE(next && next->reply);
    if (c.refused.empty()) {
      EXPECT_TRUE(next->reply->ok) << next->reply->value.dump();
    } else {
      EXPECT_EQ(error_text(*next), c.refused);
    }
    if (c.then_from_a_thread) {
      EXPECT_EQ(late_line, "notification not shown: " + full + "\n");
    }
    // Nothing taken was lost: once the server answers, every one is shown, in order.
    EXPECT_TRUE(run.world->notifications.empty());
    run.world->show_held_notifications();
    std::vector<std::string> titles;
    for (const auto& n : run.world->notifications) titles.push_back(n.title);
    std::vector<std::string> expected;
    for (const auto& w : c.waiting) expected.push_back(w.first);
    // A refused "next" is not shown, and neither is the refused "late" one.
    if (c.refused.empty()) expected.push_back(c.next.first);
    EXPECT_EQ(titles, expected);
  }
}

TEST(ShellNotificationPlugin, TheContextsIconStandsInWhereNoIconIsNamed) {
  // Room for a 2 by 3 image of four bytes per pixel, 24 bytes.
  alignas(4) static constexpr std::uint8_t kPixels[2 * 3 * 4] = {1, 2, 3, 255};
  ShellRun run;
  run.context.default_notification_icon = IconImage{kPixels, 2, 3};
  shell_builder_add_plugin(run.builder, notification_plugin_new(""));
  ASSERT_TRUE(run.run([&](HeadlessWorld& w, const ApplicationHandle& app) {
    // One from native code and one from the page, neither naming an icon, then one naming
    // "mail-unread".
    NotificationRequest own{notification_state_get(app)->app, notification_request_default()};
    own.data.title = "own";
    EXPECT_TRUE(notification_show(own));
    w.page_call(call("plugin:notification|notify", {{"options", {{"title", "page"}}}}, run.key));
    w.page_call(call("plugin:notification|notify",
                     {{"options", {{"title", "named"}, {"icon", "mail-unread"}}}}, run.key));
  }));
  const auto& shown = run.world->notifications;
  ASSERT_EQ(shown.size(), 3u);
  for (std::size_t i : {0u, 1u}) {
    SCOPED_TRACE(shown[i].title);
    // Without a named icon the context's image is attached, with its size and the very buffer
    // given.
    EXPECT_FALSE(shown[i].icon);
    ASSERT_TRUE(shown[i].image);
    EXPECT_EQ(shown[i].image->width, 2u);
    EXPECT_EQ(shown[i].image->height, 3u);
    EXPECT_EQ(shown[i].image->pixels.data(), kPixels);  // borrowed, not copied
    EXPECT_EQ(shown[i].image->pixels.size(), sizeof kPixels);
  }
  EXPECT_EQ(shown[2].icon, "mail-unread");  // a named icon is kept, and alone
  EXPECT_FALSE(shown[2].image);
}

// No default icon on the context and none named: neither icon nor image.
TEST(ShellNotificationPlugin, WithoutADefaultIconNotificationsCarryNoImage) {
  ShellRun run;
  shell_builder_add_plugin(run.builder, notification_plugin_new(""));
  call_all(run, {{"plugin:notification|notify", {{"options", {{"title", "page"}}}}}});
  ASSERT_EQ(run.world->notifications.size(), 1u);
  EXPECT_FALSE(run.world->notifications[0].image);
  EXPECT_FALSE(run.world->notifications[0].icon);
}

// Every optional field is empty and every flag false in a default request.
TEST(ShellNotificationPlugin, RequestDefaults) {
  const NotificationData data = notification_request_default();
  EXPECT_FALSE(data.title || data.body || data.channel_id || data.schedule || data.sound ||
               data.icon || data.group);
  EXPECT_TRUE(data.inbox_lines.empty() && data.attachments.empty() && data.extra.empty());
  EXPECT_FALSE(data.group_summary || data.ongoing || data.auto_cancel || data.silent);
}

// A temporary directory, named with the process id, holds a file and a folder for the path
// commands.
TEST(ShellOpenerPlugin, OpensThroughTheRuntime) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ostrel-opener-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "file.txt") << "x";
  ShellRun run;
  shell_builder_add_plugin(run.builder, opener_plugin_new(true));
  auto out = call_all(
      run, {{"plugin:opener|open_url", {{"url", "https://example.org/a?b=1"}}},
            {"plugin:opener|open_url", {{"url", "mailto:ana@example.org"}}},
            {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}},
            {"plugin:opener|open_url", {{"url", "not a url"}}},
            {"plugin:opener|open_url", {{"url", "https://example.org"}, {"with", "firefox"}}},
            {"plugin:opener|open_path", {{"path", (dir / "file.txt").string()}}},
            {"plugin:opener|open_path", {{"path", (dir / "absent").string()}}},
            {"plugin:opener|open_path", {{"path", "relative/file"}}},
            {"plugin:opener|reveal_item_in_dir", {{"path", (dir / "file.txt").string()}}},
            {"plugin:opener|reveal_item_in_dir", {{"path", (dir / "folder/").string()}}},
            {"plugin:opener|unknown", {}}});
  EXPECT_EQ(value_of(*out[0]), json(nullptr));
  EXPECT_EQ(value_of(*out[1]), json(nullptr));
  // file: addresses are refused, as are invalid URLs and the `with` option.
  EXPECT_EQ(error_text(*out[2]), "opening `file:` addresses is not allowed");
  EXPECT_EQ(error_text(*out[3]), "`not a url` is not a valid URL");
  EXPECT_EQ(error_text(*out[4]), "opening with a chosen program is not supported");
  EXPECT_EQ(value_of(*out[5]), json(nullptr));
  EXPECT_NE(error_text(*out[6]).find("does not exist"), std::string::npos);
  // Paths must exist and be absolute.
  EXPECT_NE(error_text(*out[7]).find("is not an absolute path"), std::string::npos);
  EXPECT_EQ(value_of(*out[8]), json(nullptr));
  EXPECT_EQ(value_of(*out[9]), json(nullptr));
  EXPECT_EQ(error_text(*out[10]), "Command unknown not found");
  // Only accepted calls reach the runtime; both reveal calls open the directory that holds the
  // item, so dir appears twice.
  EXPECT_EQ(run.world->opened_uris,
            (std::vector<std::string>{"https://example.org/a?b=1", "mailto:ana@example.org",
                                      (dir / "file.txt").string(), dir.string(), dir.string()}));
  // Cleans up the temporary directory.
  std::filesystem::remove_all(dir);
}

TEST(ShellOpenerPlugin, ARuntimeFailureIsTheAnswer) {
  ShellRun run;
  // Every open_uri of the runtime fails with this text, which must come back as the command's
  // error.
  run.world->fail_open_uri = "no handler for the address";
  shell_builder_add_plugin(run.builder, opener_plugin_new(false));
  auto out = call_all(run, {{"plugin:opener|open_url", {{"url", "https://example.org/"}}}});
  EXPECT_EQ(error_text(*out[0]), "no handler for the address");
  // Without link interception the opener adds no page script.
  EXPECT_EQ(run.world->window("main")->init_scripts.size(), 1u);
}

}  // namespace
}  // namespace shelltest
