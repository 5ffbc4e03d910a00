// Cost of the permission check of one page call, on the program's own tables.
//
// Every allocation goes through the counting operator new below; each benchmark reports
// the allocations of one check as "allocs".

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ostrel/acl.hpp"
#include "permission_tables.hpp"

#include "../../tests/counting_new.hpp"

using counting_new::allocations;

namespace {

using ostrel::CallerOrigin;

// Built once on first use and shared by every benchmark, so the cost of compiling the manifest map
// and the resolved access never falls inside a timed loop; BuildTables measures that cost on its
// own.
const ostrel::PermissionAuthority& authority() {
  static const auto instance =
      ostrel::permission_authority_new(pelmora::build_manifest_map(), pelmora::build_resolved_access());
  return instance;
}

// The parse result is dereferenced without a check, so this literal must always parse; it is the
// shell's own address that each caller's address is classified against.
const ostrel::Url& own() {
  static const ostrel::Url url = *ostrel::url_parse("ostrel://localhost");
  return url;
}

// Allocations are counted across the whole loop and then averaged by kAvgIterations. For example,
// 3000 allocations over 1000 iterations report allocs = 3. A verdict that differs from
// expect_granted marks the benchmark as failed instead of timing the wrong path.
void run(benchmark::State& state, std::string_view command, std::string_view window, const CallerOrigin& caller,
         bool expect_granted) {
  const auto& table = authority();
  const long before = allocations.load();
  for (auto _ : state) {
    auto kept = ostrel::permission_authority_resolve(table, command, window, "main", caller);
    if (kept.has_value() != expect_granted) state.SkipWithError("unexpected verdict");
    benchmark::DoNotOptimize(kept);
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

// The caller is classified once, into a static, so only permission_authority_resolve is timed
// here; ClassifyAndCheckRemote times both steps.
void GrantedRemote(benchmark::State& state) {
  static const auto caller = ostrel::caller_origin_classify("https://atendimento.pelmora.example/quenda/atendimento/4711?aba=chat#m", own());
  run(state, "trigger_message_alert", "main", caller, true);
}
void GrantedRemoteDouble(benchmark::State& state) {
  static const auto caller = ostrel::caller_origin_classify("http://127.0.0.1:3001/quenda/atendimento/4711", own());
  run(state, "plugin:notification|notify", "main", caller, true);
}
void GrantedLocal(benchmark::State& state) {
  run(state, "trigger_message_alert", "main", CallerOrigin::local(), true);
}
// This uses the same command and window as GrantedRemote, and only the caller's address differs,
// so this refusal comes from the origin.
void RefusedRemoteOrigin(benchmark::State& state) {
  static const auto caller = ostrel::caller_origin_classify("http://localhost:3000/quenda/atendimento/4711", own());
  run(state, "trigger_message_alert", "main", caller, false);
}
void RefusedCommand(benchmark::State& state) {
  run(state, "request_native_notification_permission", "main", CallerOrigin::local(), false);
}
// A local caller and a plugin command, but the window is "other" rather than "main", so the window
// decides the verdict.
void RefusedWindow(benchmark::State& state) {
  run(state, "plugin:window|set_title", "other", CallerOrigin::local(), false);
}
// What the shell does per call in all: classify the page's address, then check.
void ClassifyAndCheckRemote(benchmark::State& state) {
  const auto& table = authority();
  const long before = allocations.load();
  for (auto _ : state) {
    // Classifying inside the loop adds the classification's time and allocations to each
    // iteration's totals.
    auto caller = ostrel::caller_origin_classify("http://localhost:3001/quenda/atendimento/4711", own());
    auto kept = ostrel::permission_authority_resolve(table, "trigger_message_alert", "main", "main", caller);
    benchmark::DoNotOptimize(kept);
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

// Start-up: the manifest map and the allowed map with its 484 origin patterns, compiled.
void BuildTables(benchmark::State& state) {
  for (auto _ : state) {
    // Both source tables are built again on each iteration, so their construction is timed
    // together with the compile.
    auto built = ostrel::permission_authority_new(pelmora::build_manifest_map(), pelmora::build_resolved_access());
    benchmark::DoNotOptimize(built);
  }
}

BENCHMARK(GrantedRemote);
BENCHMARK(GrantedRemoteDouble);
BENCHMARK(GrantedLocal);
BENCHMARK(RefusedRemoteOrigin);
BENCHMARK(RefusedCommand);
BENCHMARK(RefusedWindow);
BENCHMARK(ClassifyAndCheckRemote);
BENCHMARK(BuildTables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
