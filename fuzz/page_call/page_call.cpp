// Page calls into the program as it ships (its context, permission tables, dispatcher and
// start-up hook) on the headless runtime, from a granted page of the main window. The input
// is up to kMaxCalls calls, separated by lines "--"; each is a command name, a line with the
// payload kind ("json" for a JSON body, anything else for raw bytes), and the body. Each
// call's body is read by the shell as the bridge delivers it, the call answers once, and its
// answer is written as the bridge would send it back.
//
// Resource ids are counted across the whole process, so an input cannot name them as
// numbers: in a body, "$0" stands for the id of the newest answer that carried one (a
// number, or a list that starts with one: a menu's or an image's rid, a listener's id), "$1"
// for the one before, and so on to "$9". A "$" and digit with no id behind it stays as it is.
//
// What a few calls make the program do beyond its bounds shows as a finding through the
// memory and time limits of the options. What the headless runtime records of a call (its
// answer, the scripts it ran, the menus it popped up) is dropped once the call is done, as a
// real page view would have run or shown it and let it go: only what the program keeps
// counts against the limits.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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
// Enough for what only many calls build: a chain of submenus far past the depth bound, a few
// hundred listeners of one emit. A call costs little next to starting the program, so the
// inputs of a few calls, most of them, run as fast as with fewer allowed.
constexpr std::size_t kMaxCalls = 256;
// "$0" to "$9".
constexpr std::size_t kIdsNamed = 10;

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

// The body with each "$n" that has an id behind it put as that id: "$0" is the newest of
// `ids`, which holds them oldest first.
std::string with_ids(std::string_view body, const std::vector<std::uint64_t>& ids) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '$' && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '9') {
      const auto back = static_cast<std::size_t>(body[i + 1] - '0');
      if (back < ids.size()) {
        out += std::to_string(ids[ids.size() - 1 - back]);
        ++i;
        continue;
      }
    }
    out += body[i];
  }
  return out;
}

// The id that an answer carries: a number, or a list that starts with one.
std::optional<std::uint64_t> id_in(const nlohmann::json& answer) {
  const nlohmann::json& first = answer.is_array() && !answer.empty() ? answer.front() : answer;
  if (first.is_number_unsigned()) return first.get<std::uint64_t>();
  if (first.is_number_integer() && first.get<std::int64_t>() >= 0) return first.get<std::uint64_t>();
  return std::nullopt;
}

// The program's context, built once: compiling its permission tables costs far more than a
// run. Each run gets a whole copy of it, as the context thread would have built it.
ostrel::AppContext fresh_context(ostrel::EmbeddedAssetTable table) {
  static const ostrel::AppContext built = pelmora::generate_app_context(table);
  return ostrel::app_context_copy(built);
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
    std::vector<std::uint64_t> ids;
    for (const Call& call : calls) {
      ostrel::HeadlessPageCall page_call;
      page_call.window_label = "main";
      page_call.origin = std::string(kOrigin);
      page_call.command = call.command;
      page_call.body = ostrel::HeadlessBody{
          call.json ? "application/json" : "application/octet-stream", with_ids(call.body, ids)};
      page_call.invoke_key = key;
      const auto outcome = w.page_call(std::move(page_call));
      w.drain();
      fuzz::check(outcome->replies <= 1, "a call is answered at most once", call.command);
      if (outcome->reply) {
        (void)ostrel::ipc::answer_for_reply(*outcome->reply, kOrigin);
        if (const auto id = outcome->reply->ok ? id_in(outcome->reply->value) : std::nullopt) {
          ids.push_back(*id);
          if (ids.size() > kIdsNamed) ids.erase(ids.begin());
        }
      }
      w.calls.clear();
      ostrel::HeadlessWindow* main = w.window("main");
      if (!main || !main->open) break;
      main->scripts.clear();
      main->popups.clear();
    }
    quit_when_idle(w, threads);
  };
  (void)pelmora::run(seams);
  return 0;
}
