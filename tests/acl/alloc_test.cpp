// A refused page call allocates nothing. Every allocation of this program goes through the
// counting operator new of counting_new.hpp.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ostrel/acl.hpp"
#include "permission_tables.hpp"

#include "../counting_new.hpp"

using counting_new::allocations;

namespace pelmora {
namespace {

using ostrel::CallerOrigin;

// The authority, the parsed URL and the classified callers are all built before any counter
// reading, so only the resolve calls are measured.
TEST(RefusedCalls, AllocateNothing) {
  const auto authority = ostrel::permission_authority_new(build_manifest_map(), build_resolved_access());
  const ostrel::Url own = *ostrel::url_parse("ostrel://localhost");
  const auto local = CallerOrigin::local();
  const auto granted_page = ostrel::caller_origin_classify("http://localhost:3001/quenda/login?desktop=1", own);
  const auto other_port = ostrel::caller_origin_classify("http://localhost:3000/quenda/login", own);
  const auto other_host = ostrel::caller_origin_classify("https://evil.example/a/very/long/path/of/some/length", own);
  const auto unparsed = ostrel::caller_origin_classify("null", own);
  const std::string long_command(4096, 'x');

  struct Call {
    std::string_view command, window;
    const CallerOrigin* caller;
  };
  // Each entry is expected to be refused: an unknown command, a name in the wrong case, a
  // 4096-byte name, a window other than "main", and callers from another port, another host or an
  // address that does not parse.
  const Call refused[] = {
      {"request_native_notification_permission", "main", &local},
      {"plugin:window|close", "main", &granted_page},
      {"Trigger_message_alert", "main", &local},
      {long_command, "main", &local},
      {"trigger_message_alert", "other", &local},
      {"trigger_message_alert", "other", &granted_page},
      {"trigger_message_alert", "main", &other_port},
      {"plugin:notification|notify", "main", &other_host},
      {"plugin:window|is_focused", "main", &unparsed},
  };
  for (const auto& call : refused) {
    // SCOPED_TRACE builds its strings before the first counter reading, so its own allocations are
    // not counted.
    SCOPED_TRACE(std::string(call.command.substr(0, 40)) + " from " + std::string(call.window));
    const long before = allocations.load();
    const bool allowed =
        ostrel::permission_authority_resolve(authority, call.command, call.window, call.window, *call.caller)
            .has_value();
    const long after = allocations.load();
    EXPECT_FALSE(allowed);
    EXPECT_EQ(after - before, 0);
  }

  // The counter does see the allocations of a granted call.
  const long before = allocations.load();
  // If the counter did not move for a granted call either, zero allocations on refused calls would
  // prove nothing.
  EXPECT_TRUE(ostrel::permission_authority_resolve(authority, "trigger_message_alert", "main", "main", granted_page));
  EXPECT_GT(allocations.load() - before, 0);
}

}  // namespace
}  // namespace pelmora
