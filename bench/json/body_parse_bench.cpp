// What reading one page-call body costs: time and peak memory for the bodies that cost the
// most per byte, at the body limit (32 MiB) and at the largest size the value bound lets
// through. Bodies are read as page calls read them, with the shared JSON reader and its
// bounds. Each body is read in a process of its own, so its peak is its own.
//
//   <build>/bench/json/body_parse_bench          every case
//   <build>/bench/json/body_parse_bench unbounded  the same, with no bound on the values
//
// "peak" is the growth of the process's peak resident size while the body is read and the
// value let go, over what the body itself already takes.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/call_body.hpp"
#include "ostrel/json_read.hpp"

namespace {

constexpr std::size_t kBodyLimit = ostrel::kMaxCallBodyBytes;

// A body of at most `size` bytes: `open`, then `item(i)` separated by commas, then `close`;
// with `count` items at most.
std::string repeated(std::size_t size, std::size_t count, std::string_view open,
                     std::string_view close, const std::function<std::string(std::size_t)>& item) {
  std::string body;
  body.reserve(size);
  body += open;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string next = item(i);
    if (body.size() + next.size() + 1 + close.size() > size) break;
    if (i > 0) body += ',';
    body += next;
  }
  body += close;
  return body;
}

struct Case {
  const char* name;
  // Items of the body: how many at most, and each item.
  std::function<std::string(std::size_t size, std::size_t count)> make;
  // Values per item (the container itself is one more).
  std::size_t values_per_item;
};

std::string key_member(std::size_t i) { return "\"" + std::to_string(i) + "\":0"; }

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"[{},{},...]",
       [](std::size_t s, std::size_t n) { return repeated(s, n, "[", "]", [](auto) { return "{}"; }); }, 1},
      {"[[],[],...]",
       [](std::size_t s, std::size_t n) { return repeated(s, n, "[", "]", [](auto) { return "[]"; }); }, 1},
      {"[0,0,...]",
       [](std::size_t s, std::size_t n) { return repeated(s, n, "[", "]", [](auto) { return "0"; }); }, 1},
      {"{\"0\":0,\"1\":0,...}",
       [](std::size_t s, std::size_t n) { return repeated(s, n, "{", "}", key_member); }, 1},
      {"[\"\",\"\",...]",
       [](std::size_t s, std::size_t n) { return repeated(s, n, "[", "]", [](auto) { return "\"\""; }); }, 1},
      {"[\"<16 bytes>\",...]",
       [](std::size_t s, std::size_t n) {
         return repeated(s, n, "[", "]", [](auto) { return "\"0123456789abcdef\""; });
       }, 1},
      {"[\"<30 bytes>\",...]",
       [](std::size_t s, std::size_t n) {
         return repeated(s, n, "[", "]", [](auto) { return "\"0123456789abcdef0123456789abcd\""; });
       }, 1},
      {"[\"<one long string>\"]",
       [](std::size_t s, std::size_t) { return "[\"" + std::string(s - 4, 'x') + "\"]"; }, 1},
  };
  return all;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void measure(const Case& c, std::size_t size, std::size_t items, std::size_t max_values) {
  const std::string body = c.make(size, items);
  const long before = peak_kib();
  const auto start = std::chrono::steady_clock::now();
  const std::string_view text = body;
  std::string outcome;
  {
    auto read = ostrel::json_read(text, ostrel::JsonReadOptions{.max_values = max_values});
    outcome = read ? "read" : "refused: " + read.error().message;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = peak_kib();
  std::printf("%-24s %10zu bytes  %6.3f s  peak %6.1f MiB (%4.1f x the body)  %s\n", c.name,
              body.size(), seconds, static_cast<double>(after - before) / 1024.0,
              static_cast<double>(after - before) * 1024.0 / static_cast<double>(body.size()),
              outcome.c_str());
  std::fflush(stdout);
}

void in_child(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    body();
    std::_Exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool unbounded = argc > 1 && std::string_view(argv[1]) == "unbounded";
  const std::size_t max_values =
      unbounded ? std::numeric_limits<std::size_t>::max() : ostrel::kJsonMaxValues;
  std::printf("bodies of %zu bytes; values at most %s\n", kBodyLimit,
              unbounded ? "unbounded" : std::to_string(max_values).c_str());
  for (const Case& c : cases()) {
    in_child([&] { measure(c, kBodyLimit, std::numeric_limits<std::size_t>::max(), max_values); });
  }
  if (unbounded) return 0;
  std::printf("the largest bodies the bound lets through\n");
  for (const Case& c : cases()) {
    // The container and its items: the bound exactly.
    const std::size_t items = (max_values - 1) / c.values_per_item;
    in_child([&] { measure(c, kBodyLimit, items, max_values); });
  }
  return 0;
}
