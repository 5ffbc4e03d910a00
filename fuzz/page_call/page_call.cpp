// Page calls into the program as it ships (its context, permission tables, dispatcher and
// start-up hook) on the headless runtime, from a granted page of the main window. The input
// is up to eight calls, separated by lines "--"; each is a command name, a line with the
// payload kind ("json" for a JSON body, anything else for raw bytes), and the body. Each
// call's body is read by the shell as the bridge delivers it, the call answers once, and its
// answer is written as the bridge would send it back.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../fuzz_check.hpp"
#include "app_context.hpp"
#include "dispatcher.hpp"
#include "ipc_protocol.hpp"
#include "ostrel/application.hpp"
#include "ostrel/headless_runtime.hpp"
#include "platform.hpp"
#include "setup_hook.hpp"
#include "startup.hpp"

namespace {

constexpr std::string_view kOrigin = "http://127.0.0.1:3001";
constexpr std::size_t kMaxCalls = 8;

struct Call {
  std::string command;
  bool json = false;
  std::string body;
};

std::vector<Call> calls_of(std::string_view input) {
  std::vector<Call> calls;
  while (calls.size() < kMaxCalls) {
    const std::size_t end = input.find("\n--\n");
    std::string_view block = input.substr(0, end);
    Call call;
    const std::size_t command_end = block.find('\n');
    call.command = std::string(block.substr(0, command_end));
    block = command_end == std::string_view::npos ? std::string_view() : block.substr(command_end + 1);
    const std::size_t kind_end = block.find('\n');
    call.json = block.substr(0, kind_end) == "json";
    call.body = kind_end == std::string_view::npos ? std::string() : std::string(block.substr(kind_end + 1));
    calls.push_back(std::move(call));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 4);
  }
  return calls;
}

// The program's context, built once: compiling its permission tables costs far more than a
// run. Each run gets a copy of it, as the context thread would have built it.
ostrel::AppContext fresh_context(ostrel::EmbeddedAssetTable table) {
  static const ostrel::AppContext built = pelmora::generate_app_context(table);
  ostrel::AppContext context;
  context.config = built.config;
  context.product_info = built.product_info;
  context.app_icon = built.app_icon;
  context.default_window_icon = built.default_window_icon;
  context.authority = built.authority;
  context.assets = std::make_unique<ostrel::AssetProvider>(*built.assets);
  context.page_api_scripts = built.page_api_scripts;
  return context;
}

// Blinks run on threads of their own, with sleeps that do not wait; the loop ends once they
// are done.
struct Threads {
  std::atomic<int> running{0};
};

pelmora::Platform platform_for(std::shared_ptr<Threads> threads) {
  pelmora::Platform p;
  p.sleep = [](std::chrono::nanoseconds) { std::this_thread::yield(); };
  p.spawn_detached = [threads](std::function<void()> body) -> ostrel::Result<void> {
    ++threads->running;
    std::thread([threads, body = std::move(body)] {
      body();
      --threads->running;
    }).detach();
    return {};
  };
  p.register_toast_sender = [] { return true; };
  return p;
}

void quit_when_idle(ostrel::HeadlessWorld& world, std::shared_ptr<Threads> threads) {
  world.post([&world, threads] {
    if (threads->running.load() > 0) {
      std::this_thread::yield();
      quit_when_idle(world, threads);
    } else {
      world.post([&world] { world.quit(); });  // after what the last blink queued
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Call> calls = calls_of(fuzz::text_of(data, size));
  auto world = std::make_shared<ostrel::HeadlessWorld>();
  auto threads = std::make_shared<Threads>();
  const pelmora::Platform platform = platform_for(threads);
  std::string key;

  pelmora::StartupSeams seams = pelmora::default_startup_seams(ostrel::headless_runtime_factory(world));
  seams.context_thread_body = fresh_context;
  seams.command_handler = pelmora::command_handler(platform);
  seams.setup_hook = [&key, platform](ostrel::Application& application) {
    key = ostrel::app_invoke_key(application.handle());
    return pelmora::setup_notifications(application, platform);
  };
  world->on_started = [&](ostrel::HeadlessWorld& w) {
    for (const Call& call : calls) {
      ostrel::HeadlessPageCall page_call;
      page_call.window_label = "main";
      page_call.origin = std::string(kOrigin);
      page_call.command = call.command;
      page_call.body = ostrel::HeadlessBody{
          call.json ? "application/json" : "application/octet-stream", call.body};
      page_call.invoke_key = key;
      const auto outcome = w.page_call(std::move(page_call));
      w.drain();
      fuzz::check(outcome->replies <= 1, "a call is answered at most once", call.command);
      if (outcome->reply) (void)ostrel::ipc::answer_for_reply(*outcome->reply, kOrigin);
      if (!w.window("main") || !w.window("main")->open) break;
    }
    quit_when_idle(w, threads);
  };
  (void)pelmora::run(seams);
  return 0;
}
