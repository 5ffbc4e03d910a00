// What one emit of a large payload to many page listeners costs: the time until the emit
// call is answered, the scripts it hands to the page views and the memory it takes. The
// shell runs on the headless runtime, which keeps every script it is handed, as a page view
// would receive it.
//
//   emit_bench [LISTENERS...]   (default: 0 200 1024)
//
// Each count runs in a process of its own, so that its peak memory is its own. The page
// registers LISTENERS listeners of one event in window "main", then emits 1 MiB to it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/headless_runtime.hpp"
#include "ostrel/shell_builder.hpp"

#include "../../tests/local_grants.hpp"

namespace {

using nlohmann::json;
using namespace ostrel;

constexpr std::size_t kPayloadBytes = 1 << 20;

// About 1 MiB of chat messages, with quotes, backslashes and accented letters to escape.
json payload() {
  json messages = json::array();
  std::size_t size = 2;
  for (int n = 0; size < kPayloadBytes; ++n) {
    json message = {{"id", n},
                    {"from", "Ana Lu\u00edsa"},
                    {"text", "Ol\u00e1, o pedido \"" + std::to_string(n) + "\" est\u00e1 pronto \\o/"}};
    size += message.dump().size() + 1;
    messages.push_back(std::move(message));
  }
  return messages;
}

AppContext context() {
  AppContext context;
  context.config.product_name = "Emit Bench";
  context.config.identifier = "org.example.emit-bench";
  WindowDefinition main;
  main.label = "main";
  main.title = "main";
  context.config.app.windows.push_back(std::move(main));
  context.product_info.name = "Emit Bench";
  context.authority = local_grants({"plugin:event|listen", "plugin:event|emit", "plugin:app|version"});
  context.assets = std::make_unique<AssetProvider>(EmbeddedAssetTable{});
  return context;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int run_case(int listeners) {
  auto world = std::make_shared<HeadlessWorld>();
  auto builder = shell_builder_new();
  const std::string key = builder.ipc_call_key;
  const json body = {{"event", "chat:batch"}, {"payload", payload()}};
  const std::size_t payload_text = body["payload"].dump().size();
  int refused = 0;
  double answer_ms = 0;
  bool answered = false;
  bool next_answered = false;
  long rss_before = 0;
  long rss_after = 0;
  std::size_t scripts = 0;
  std::size_t script_bytes = 0;

  auto send = [&](HeadlessWorld& w, std::string command, json args) {
    HeadlessPageCall call;
    call.window_label = "main";
    call.command = std::move(command);
    call.payload = std::move(args);
    call.invoke_key = key;
    return w.page_call(std::move(call));
  };
  world->on_started = [&](HeadlessWorld& w) {
    for (int n = 0; n < listeners; ++n) {
      const json listen = {{"event", "chat:batch"}, {"target", {{"kind", "Any"}}}, {"handler", n + 1}};
      auto outcome = send(w, "plugin:event|listen", listen);
      if (!outcome->reply || !outcome->reply->ok) ++refused;
    }
    json args = body;
    rss_before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    auto emitted = send(w, "plugin:event|emit", std::move(args));
    answered = emitted->reply && emitted->reply->ok;
    answer_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    w.drain();
    auto next = send(w, "plugin:app|version", json::object());
    next_answered = next->reply.has_value();
    rss_after = peak_rss_kib();
    for (const auto& script : w.window("main")->scripts) {
      ++scripts;
      script_bytes += script.size();
    }
    w.quit();
  };
  auto ran = shell_builder_run(std::move(builder), context(), headless_runtime_factory(world));
  if (!ran || !answered || !next_answered) {
    std::fprintf(stderr, "emit_bench: the run with %d listeners failed\n", listeners);
    return 1;
  }
  std::printf("%9d %9d %12.1f %8zu %12.1f %14.1f %12.1f\n", listeners, refused, answer_ms, scripts,
              script_bytes / 1048576.0, static_cast<double>(script_bytes) / static_cast<double>(payload_text),
              (rss_after - rss_before) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {0, 200, 1024};
  std::printf("emit of %zu KiB of JSON to the listeners of one page view (headless)\n",
              kPayloadBytes / 1024);
  std::printf("%9s %9s %12s %8s %12s %14s %12s\n", "listeners", "refused", "answer ms", "scripts",
              "script MiB", "× payload", "peak +MiB");
  std::fflush(stdout);
  int failures = 0;
  for (const int count : counts) {
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      const int code = run_case(count);
      std::fflush(stdout);
      std::_Exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
