// The largest menu calls a page can make within the bounds (4096 items shown, 32 levels,
// 65536 live entries), through the shell on the headless runtime: the time of each, and the
// memory that one live menu entry keeps ("bytes/entry").
//
// Every allocation goes through the counting operator new of counting_new.hpp, which tracks
// the bytes that are live and their peak.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ostrel/headless_runtime.hpp"
#include "ostrel/shell_builder.hpp"

#include "../../tests/counting_new.hpp"
#include "../../tests/local_grants.hpp"

namespace {

using nlohmann::json;
using namespace ostrel;

HeadlessWorld* world = nullptr;
std::string invoke_key;

json call(const std::string& command, json args, const std::string& window = "main") {
  HeadlessPageCall c;
  c.window_label = window;
  c.command = "plugin:" + command;
  c.payload = std::move(args);
  c.invoke_key = invoke_key;
  auto outcome = world->page_call(std::move(c));
  world->drain();
  world->calls.clear();
  if (!outcome->reply) return "<no answer>";
  return outcome->reply->value;
}

json ref(const json& made, const char* kind) { return {{"rid", made[0]}, {"kind", kind}}; }
json leaves(std::size_t count) { return json(std::vector<json>(count, {{"text", "item"}})); }
json submenu(json items) { return call("menu|new", {{"kind", "Submenu"}, {"options", {{"text", "sub"}, {"items", std::move(items)}}}}); }
json menu(json items) { return call("menu|new", {{"kind", "Menu"}, {"options", {{"items", std::move(items)}}}}); }
void close(const json& made) { call("resources|close", {{"rid", made[0]}}); }

// A menu showing 4096 items through one shared submenu: 64 x (1 + 63).
json full_menu() {
  json block = submenu(leaves(63));
  return menu(json(std::vector<json>(64, ref(block, "Submenu"))));
}

// Each made and closed again.
void NewWith4096InlineItems(benchmark::State& state) {
  const json args = {{"kind", "Submenu"}, {"options", {{"items", leaves(4096)}}}};
  for (auto _ : state) {
    json made = call("menu|new", args);
    state.PauseTiming();
    close(made);
    state.ResumeTiming();
  }
}

// Fifteen kept, up to 61455 live entries: the bytes they keep are what one live entry costs
// (a text of 4 bytes, an id of about 5).
void NewWith4096InlineItemsKept(benchmark::State& state) {
  const json args = {{"kind", "Submenu"}, {"options", {{"items", leaves(4096)}}}};
  std::vector<json> made;
  const long long before = counting_new::live_bytes.load();
  for (auto _ : state) made.push_back(call("menu|new", args));
  state.counters["bytes/entry"] = static_cast<double>(counting_new::live_bytes.load() - before) / (4097.0 * made.size());
  for (const auto& m : made) close(m);
}

// One call of 32 inline levels whose deepest item has a text of 1 MiB: the most the call
// has live at once beyond its payload, in payloads ("peak/payload").
void NewDeepInlineWithALongText(benchmark::State& state) {
  json options = {{"text", std::string(1 << 20, 't')}};
  for (int level = 1; level < 32; ++level) {
    json outer = {{"text", "level"}, {"items", json::array()}};
    outer["items"].push_back(std::move(options));
    options = std::move(outer);
  }
  const json args = {{"kind", "Menu"}, {"options", {{"items", json::array({std::move(options)})}}}};
  double ratio = 0;
  for (auto _ : state) {
    json payload = args;  // the page's, handed over to the call
    const long long before = counting_new::live_bytes.load();
    counting_new::reset_peak();
    json made = call("menu|new", std::move(payload));
    state.PauseTiming();
    ratio = static_cast<double>(counting_new::peak_bytes.load() - before) / (1 << 20);
    close(made);
    state.ResumeTiming();
  }
  state.counters["peak/payload"] = ratio;
}

void SetAsWindowMenuShowing4096(benchmark::State& state) {
  json m = full_menu();
  for (auto _ : state) benchmark::DoNotOptimize(call("menu|set_as_window_menu", ref(m, "Menu")));
  call("menu|set_as_window_menu", ref(menu(json::array()), "Menu"));
}

void PopupShowing4096(benchmark::State& state) {
  json m = full_menu();
  for (auto _ : state) {
    benchmark::DoNotOptimize(call("menu|popup", ref(m, "Menu")));
    state.PauseTiming();
    world->window("main")->popups.clear();
    state.ResumeTiming();
  }
}

// An item added to a submenu that both windows show twice, and taken away again: the check
// of the menus in use, and the menu bars built again.
void AppendInMenusInUse(benchmark::State& state) {
  json shared = submenu(leaves(2046));
  json m = menu({ref(shared, "Submenu"), ref(shared, "Submenu")});
  call("menu|set_as_window_menu", ref(m, "Menu"));
  call("menu|set_as_window_menu", {{"rid", m[0]}, {"window", "second"}});
  json grow = ref(shared, "Submenu");
  grow["items"] = leaves(1);
  json shrink = ref(shared, "Submenu");
  shrink["position"] = 2046;
  for (auto _ : state) {
    benchmark::DoNotOptimize(call("menu|append", grow));
    benchmark::DoNotOptimize(call("menu|remove_at", shrink));
  }
}

// The call that took minutes and gigabytes before the bound: 4096 x a submenu of 4096.
void FanOutRefused(benchmark::State& state) {
  json leaf = submenu(json::array());
  json wide = submenu(json(std::vector<json>(4096, ref(leaf, "Submenu"))));
  const json args = {{"kind", "Submenu"}, {"options", {{"items", std::vector<json>(4096, ref(wide, "Submenu"))}}}};
  for (auto _ : state) benchmark::DoNotOptimize(call("menu|new", args));
}

// A menu above a chain of 20000 submenus, grown top-down: showing it is refused.
void DeepChainRefused(benchmark::State& state) {
  json m = menu(json::array());
  json tip = submenu(json::array());
  call("menu|append", {{"rid", m[0]}, {"kind", "Menu"}, {"items", {ref(tip, "Submenu")}}});
  for (int i = 0; i < 20000; ++i) {
    json next = submenu(json::array());
    call("menu|append", {{"rid", tip[0]}, {"kind", "Submenu"}, {"items", {ref(next, "Submenu")}}});
    close(tip);
    tip = next;
  }
  for (auto _ : state) benchmark::DoNotOptimize(call("menu|set_as_window_menu", ref(m, "Menu")));
  close(tip);
  close(m);
}

BENCHMARK(NewWith4096InlineItems)->Unit(benchmark::kMillisecond);
BENCHMARK(NewWith4096InlineItemsKept)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(NewDeepInlineWithALongText)->Unit(benchmark::kMillisecond);
BENCHMARK(SetAsWindowMenuShowing4096)->Unit(benchmark::kMillisecond);
BENCHMARK(PopupShowing4096)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendInMenusInUse)->Unit(benchmark::kMillisecond);
BENCHMARK(FanOutRefused)->Unit(benchmark::kMillisecond);
BENCHMARK(DeepChainRefused)->Unit(benchmark::kMillisecond);

AppContext bench_context() {
  AppContext context;
  context.config.product_name = "Menu bench";
  context.config.identifier = "org.example.menubench";
  for (const char* label : {"main", "second"}) {
    WindowDefinition window;
    window.label = label;
    context.config.app.windows.push_back(std::move(window));
  }
  context.authority = local_grants({"plugin:menu|new", "plugin:menu|append", "plugin:menu|remove_at",
                                    "plugin:menu|popup", "plugin:menu|set_as_window_menu",
                                    "plugin:resources|close"});
  context.assets = std::make_unique<AssetProvider>(EmbeddedAssetTable{});
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto headless = std::make_shared<HeadlessWorld>();
  auto builder = shell_builder_new();
  invoke_key = builder.ipc_call_key;
  headless->on_started = [](HeadlessWorld& w) {
    world = &w;
    benchmark::RunSpecifiedBenchmarks();
    w.quit();
  };
  auto result = shell_builder_run(std::move(builder), bench_context(), headless_runtime_factory(headless));
  benchmark::Shutdown();
  return result ? 0 : 1;
}
