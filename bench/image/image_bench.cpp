// One rgba reply of the image plugin, as a page gets it: the call through the shell on the
// headless runtime, then the reply's JSON text as the GTK runtime writes it.
//
// Every allocation goes through the operator new of counting_new.hpp, which keeps the heap's
// peak; each benchmark reports the peak above the heap before the call ("peak_bytes"), the
// reply's text ("text_bytes") and whether the image was refused ("refused"). The pixels are
// all 255, the longest text a byte can have.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ostrel/headless_runtime.hpp"
#include "ostrel/shell_builder.hpp"

#include "../../tests/counting_new.hpp"
#include "../../tests/local_grants.hpp"
#include "../../tests/plugins/png_test_util.hpp"

namespace {

using nlohmann::json;
using namespace ostrel;

struct Shell {
  HeadlessWorld* world = nullptr;
  std::string key;
  std::vector<std::pair<std::uint32_t, json>> images;  // side, rid
};
Shell shell;

PageReply page_call(const std::string& command, json args) {
  HeadlessPageCall c;
  c.window_label = "main";
  c.command = command;
  c.payload = std::move(args);
  c.invoke_key = shell.key;
  auto outcome = shell.world->page_call(std::move(c));
  shell.world->drain();
  if (!outcome->reply) return PageReply{false, "no answer"};
  return std::move(*outcome->reply);
}

AppContext bench_context() {
  AppContext context;
  context.config.identifier = "org.example.bench";
  WindowDefinition main;
  main.label = "main";
  main.title = "bench";
  context.config.app.windows.push_back(main);
  context.authority = local_grants({"plugin:image|from_bytes", "plugin:image|rgba"});
  context.assets = std::make_unique<AssetProvider>(EmbeddedAssetTable{});
  return context;
}

void Rgba(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  json rid;
  for (const auto& [s, r] : shell.images)
    if (s == side) rid = r;
  long long peak = 0;
  std::size_t text = 0;
  bool refused = false;
  for (auto _ : state) {
    const long long before = counting_new::live_bytes.load();
    counting_new::reset_peak();
    PageReply reply = page_call("plugin:image|rgba", {{"rid", rid}});
    // What the GTK runtime sends: the reply as JSON text.
    std::string body = reply.value.dump(-1, ' ', false, json::error_handler_t::replace);
    refused = !reply.ok;
    text = body.size();
    peak = counting_new::peak_bytes.load() - before;
    benchmark::DoNotOptimize(body);
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["text_bytes"] = static_cast<double>(text);
  state.counters["rgba_bytes"] = static_cast<double>(std::size_t{side} * side * 4);
  state.counters["refused"] = refused ? 1 : 0;
}
// 256x256 is the largest image answered; 2048x2048 (16 MiB of RGBA) is refused. (The
// window's resource table holds at most 64 MiB of pixels, so a larger image would not fit
// beside the others.)
BENCHMARK(Rgba)->Arg(64)->Arg(128)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto world = std::make_shared<HeadlessWorld>();
  auto builder = shell_builder_new();
  shell.key = builder.ipc_call_key;
  int failed = 0;
  world->on_started = [&](HeadlessWorld& w) {
    shell.world = &w;
    for (std::uint32_t side : {64u, 128u, 256u, 2048u}) {
      std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4, 255);
      auto png = ostrel::test::encode_png(pixels, side, side);
      // PNG bytes as a page sends them: a list of numbers.
      PageReply made = page_call("plugin:image|from_bytes", {{"bytes", json(png)}});
      if (!made.ok) {
        std::fprintf(stderr, "cannot make a %ux%u image: %s\n", side, side, made.value.dump().c_str());
        failed = 1;
      }
      shell.images.emplace_back(side, made.value);
    }
    if (!failed) benchmark::RunSpecifiedBenchmarks();
    w.quit();
  };
  auto ran = shell_builder_run(std::move(builder), bench_context(), headless_runtime_factory(world));
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "%s\n", ran.error().message.c_str());
    return 1;
  }
  return failed;
}
