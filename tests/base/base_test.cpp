/*
 * Tests for the base runtime helpers. String replacement, UTF-8 validation, ASCII-only case
 * folding and the 64-character echo prefix are each checked against a table of cases. The thread
 * and fatal-stop tests capture standard error and match the report format. A fatal stop shows up
 * in three ways: as a thrown FatalStop in the calling thread, as alternative 1 of a joined outcome
 * in a spawned thread, and as exit code 101 from runtime_start_main. The stack overflow test is
 * compiled only when OSTREL_TEST_ASAN is 0.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <pthread.h>

#include <string>

#include "ostrel/fatal.hpp"
#include "ostrel/runtime_start.hpp"
#include "ostrel/strings.hpp"
#include "ostrel/thread.hpp"
#include "ostrel/utf8.hpp"

#include "../asan_build.hpp"

namespace ostrel {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// In the "aaa" case the scan resumes after each replaced match: "aa" at offset 0 becomes "b", and
// the lone "a" left at offset 2 cannot match, giving "ba". An empty `from` leaves the text as it
// is instead of inserting between every byte.
TEST(StringReplaceAll, ReplacesEveryOccurrenceLeftToRight) {
  struct Case {
    std::string text, from, to, expected;
  };
  const Case cases[] = {
      {"a __X__ b", "__X__", "true", "a true b"},
      {"__X____X__", "__X__", "1", "11"},
      {"no marker", "__X__", "true", "no marker"},
      {"aaa", "aa", "b", "ba"},  // matches do not overlap
      {"", "x", "y", ""},
      {"keep", "", "y", "keep"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_replace_all(c.text, c.from, c.to), c.expected) << c.text;
  }
}

// Valid input covers the empty string and well-formed multibyte text: a two-byte letter and a
// symbol made of several code points.
TEST(Utf8Valid, RefusesCutOverlongAndSurrogateSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"Área ⚠️", true},
      {"", true},
      {"\xC3", false},          // cut short
      {"\xFF/x", false},        // never a UTF-8 byte
      {"\xC0\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},  // a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
  }
}

// Each case is checked in both argument orders, so folding only one side would fail; texts of
// unequal length are unequal before any folding.
TEST(AsciiEqualIgnoringCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"OSTREL-CHANNEL-ID", "ostrel-channel-id", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"a", "b", false},
      // Bytes above 0x7F compare as they are: no locale folds them, and none is a letter.
      {"\xC3\x89", "\xC3\xA9", false},
      {"\xC9", "\xE9", false},
      {"\xFF", "\xFF", true},
      // Only A-Z fold: '@' and '`', '[' and '{' stay apart.
      {"@[", "`{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii_equal_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(AsciiLowercase, FoldsOnlyTheAsciiCapitals) {
  // Only the capitals change; '+' and digits pass through.
  EXPECT_EQ(ascii_lowercase("CmdOrCtrl+Shift+F5"), "cmdorctrl+shift+f5");
  // '@', '[', bytes above 0x7F (a Latin-1 'É', UTF-8 'É') stay as they are in any locale.
  EXPECT_EQ(ascii_lowercase("@[\xC9\xC3\x89Z"), "@[\xC9\xC3\x89z");
  EXPECT_EQ(ascii_lowercase(""), "");
}

// The limit is 64 characters, not bytes: 64 two-byte characters (128 bytes) pass whole, and a 65th
// is replaced by the ellipsis. The 1 MiB case shows the cut is the same however far the text runs
// past the limit.
TEST(EchoPrefix, ShortTextsAsTheyAreLongOnesCutAtACharacterWithAnEllipsis) {
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 64; ++i) accents += e_acute;
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Explode", "Explode"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::string(64, 'a') + "…"},
      {std::string(1 << 20, 'a'), std::string(64, 'a') + "…"},
      {accents, accents},
      {accents + e_acute, accents + "…"},
      // An ill-formed byte is one character; a sequence is never split.
      {std::string(63, 'a') + "\xFF\xC3\xA9", std::string(63, 'a') + "\xFF…"},
      {std::string(63, 'a') + "\xF0\x9F\x98\x80z", std::string(63, 'a') + "\xF0\x9F\x98\x80…"},
  };
  // Only the first 80 bytes are printed on failure, so the 1 MiB case does not flood the log.
  for (const auto& c : cases) EXPECT_EQ(echo_prefix(c.text), c.expected) << c.text.substr(0, 80);
}

// The name is longer than Linux lets pthread_setname_np store (15 bytes plus the terminator), yet
// the report must show it whole, so the runtime keeps the full name apart from the OS one.
TEST(FatalStop, ReportNamesThreadPositionAndMessage) {
  set_current_thread_name("a thread with a name longer than fifteen bytes");
  // Capture must start before the stop, because the report is written at the moment of the stop.
  testing::internal::CaptureStderr();
  EXPECT_THROW(fatal_stop_with("unable to do it", "Resource busy (os error 16)"), FatalStop);
  const std::string report = testing::internal::GetCapturedStderr();
  // The position is matched as file:line:column with any numbers, so edits to this file do not
  // break the test.
  EXPECT_THAT(report, MatchesRegex("thread 'a thread with a name longer than fifteen bytes' "
                                   "stopped at tests/base/base_test.cpp:[0-9]+:[0-9]+:\n"
                                   "unable to do it: Resource busy \\(os error 16\\)\n"));
  char os_name[32] = {};
  pthread_getname_np(pthread_self(), os_name, sizeof os_name);
  // The OS keeps only the first 15 bytes of the name.
  EXPECT_STREQ(os_name, "a thread with a");
}

// 8 << 20 is 8 MiB. The body reads its real stack size with pthread_getattr_np and compares with
// >=, and std::to_string(true) gives "1".
TEST(ThreadSpawn, GivesBackTheValueAndRunsWithNameAndStack) {
  auto handle = thread_spawn<std::string>(
      thread_builder_set_stack_size(thread_builder_set_name({}, "worker of tests"), 8 << 20),
      [] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        std::size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        return current_thread_name() + " " + std::to_string(size >= (8u << 20));
      });
  // Spawning can fail before the body runs, so the handle is checked first.
  ASSERT_TRUE(handle.ok());
  // join consumes the handle, hence the move. Its outcome holds a variant whose alternative 0 is
  // the body's return value.
  auto outcome = std::move(*handle).join();
  ASSERT_TRUE(outcome.ok());
  ASSERT_EQ(outcome->index(), 0u);
  EXPECT_EQ(std::get<0>(*outcome), "worker of tests 1");
}

// The body never returns normally. The stop is handed to join as alternative 1 with its message,
// instead of ending the process.
TEST(ThreadSpawn, KeepsAFatalStopForTheJoiner) {
  testing::internal::CaptureStderr();
  auto handle = thread_spawn<int>(thread_builder_set_name({}, "failing"), []() -> int {
    fatal_stop("it broke");
  });
  ASSERT_TRUE(handle.ok());
// GCC 12.2 at -O3 reports -Wmaybe-uninitialized for the int of the moved outcome, which
// holds the fatal stop instead: a false positive of that compiler.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  auto outcome = std::move(*handle).join();
#pragma GCC diagnostic pop
  // Standard error is read only after join, once the spawned thread has written its report.
  const std::string report = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome.ok());
  ASSERT_EQ(outcome->index(), 1u);
  EXPECT_EQ(std::get<1>(*outcome).message, "it broke");
  EXPECT_THAT(report, HasSubstr("thread 'failing' stopped at"));
}

// A 1-byte stack is below what pthread accepts, so spawning fails and the message ends with the OS
// error code.
TEST(ThreadSpawn, RefusedStackIsAnOsError) {
  auto handle = thread_spawn<int>(thread_builder_set_stack_size({}, 1), [] { return 0; });
  ASSERT_FALSE(handle.ok());
  EXPECT_THAT(handle.error().message, MatchesRegex(".* \\(os error [0-9]+\\)"));
}

// A fatal stop on the main thread yields 101 and a report naming the thread 'main'; a body that
// returns yields 0.
TEST(RuntimeStartMain, FatalStopBecomesExitCode101) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(runtime_start_main([] { fatal_stop("stop"); }), 101);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("thread 'main' stopped at"));
  EXPECT_EQ(runtime_start_main([] {}), 0);
}

#if !OSTREL_TEST_ASAN
// Being volatile, the flag cannot be folded away, so the recursion is not provably endless.
volatile int keep_going = 1;

// Each frame holds a 1 KiB buffer and uses pad[0] after the recursive call, so the call is not a
// tail call and frames pile up: about 256 frames fill the 256 KiB stack.
int recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (!keep_going) return 0;
  return recurse(depth + 1) + pad[0];
}

// EXPECT_DEATH runs the block in a child process, which must die after writing the overflow
// message naming the thread. Join is reached only if the spawn worked.
TEST(StackOverflow, IsReportedBeforeTheProcessEnds) {
  EXPECT_DEATH(
      {
        auto handle = thread_spawn<int>(
            thread_builder_set_stack_size(thread_builder_set_name({}, "deep"), 256 * 1024),
            [] { return recurse(0); });
        if (handle.ok()) (void)std::move(*handle).join();
      },
      "thread 'deep' has overflowed its stack");
}
#endif

}  // namespace
}  // namespace ostrel
