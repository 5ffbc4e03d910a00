// Cost of reading the registry store, as every run of reg.exe does before anything else:
// a store of N values in one key, and one of N subkeys of one key, for N = 8,500 and
// 85,000 (the larger still within the 4 MiB a store may take).
//
// The store lives in a scratch XDG_CONFIG_HOME, written once per size and shape.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hive.hpp"
#include "store.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/ostrel-reg-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    ::setenv("XDG_CONFIG_HOME", pattern, 1);
    std::atexit([] { fs::remove_all(scratch()); });
    return fs::path(pattern);
  }();
  return dir;
}

std::string name_of(char prefix, long i) {
  std::string name = std::to_string(i);
  return prefix + std::string(6 - name.size(), '0') + name;
}

// A store whose key HKCU\Software\Bench holds `count` values (or `count` empty subkeys),
// written as compactly as the format allows.
std::string store_text(long count, bool subkeys) {
  std::string items;
  for (long i = 0; i < count; ++i) {
    if (i > 0) items += ',';
    items += subkeys ? "{\"name\":\"" + name_of('k', i) + "\",\"values\":[],\"subkeys\":[]}"
                     : "{\"name\":\"" + name_of('v', i) + "\",\"type\":\"REG_SZ\",\"data\":\"\"}";
  }
  const std::string bench = subkeys ? "{\"name\":\"Bench\",\"values\":[],\"subkeys\":[" + items + "]}"
                                    : "{\"name\":\"Bench\",\"values\":[" + items + "],\"subkeys\":[]}";
  return "{\"format\":\"ostrel-reg\",\"version\":1,\"root\":{\"values\":[],\"subkeys\":["
         "{\"name\":\"Software\",\"values\":[],\"subkeys\":[" +
         bench + "]}]}}";
}

void read_store(benchmark::State& state, bool subkeys) {
  scratch();
  const reg::Store store = reg::Store::locate();
  const std::string text = store_text(state.range(0), subkeys);
  if (text.size() > reg::kMaxStoreBytes) {
    state.SkipWithError("the store would be larger than a store may be");
    return;
  }
  fs::create_directories(store.file().parent_path());
  std::ofstream(store.file(), std::ios::binary | std::ios::trunc) << text;
  for (auto _ : state) {
    reg::Key root = store.read();
    const reg::Key* bench = root.find_subkey("Software")->find_subkey("Bench");
    if (bench == nullptr || (subkeys ? bench->subkeys.size() : bench->values.size()) !=
                                static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the store did not read as written");
      return;
    }
    benchmark::DoNotOptimize(root);
  }
  state.counters["store_bytes"] = static_cast<double>(text.size());
}

void Values(benchmark::State& state) { read_store(state, false); }
void Subkeys(benchmark::State& state) { read_store(state, true); }

}  // namespace

BENCHMARK(Values)->Arg(8'500)->Arg(85'000)->Unit(benchmark::kMillisecond);
BENCHMARK(Subkeys)->Arg(8'500)->Arg(85'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
