// What a trace line costs: with the trace off it must be a single flag test
// in the caller, so the gated line is set against an empty loop; with the
// trace on, each DebugLog form is timed through the same gate, its output
// thrown away.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmark_main.h"
#include "diagnostics/trace.h"
#include "host/startup_state.h"

namespace {

// Standard error, where the POSIX build writes its trace, goes to /dev/null
// while this lives, so the terminal's speed is not what gets measured.
class StandardErrorToNull {
 public:
  StandardErrorToNull() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~StandardErrorToNull() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StandardErrorToNull(const StandardErrorToNull&) = delete;
  StandardErrorToNull& operator=(const StandardErrorToNull&) = delete;

 private:
  int saved_ = -1;
};

void SetTrace(bool on) { DebugEnabled.store(on, std::memory_order_relaxed); }

// ---- trace off

// The loop the gated line lives in, without the line: a changing value the
// compiler must keep.
void BM_EmptyLoopBaseline(benchmark::State& state) {
  int64_t value = 0;
  for (auto _ : state) {
    ++value;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_EmptyLoopBaseline);

// The same loop with a gated signed 64-bit line; the difference from the
// baseline is the relaxed load of the switch and its branch.
void BM_TraceLineOff(benchmark::State& state) {
  SetTrace(false);
  int64_t value = 0;
  for (auto _ : state) {
    ++value;
    PELLIMORE_TRACE("label", value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_TraceLineOff);

// ---- trace on: one line per iteration, written to /dev/null

void BM_TraceLineOnPlain(benchmark::State& state) {
  StandardErrorToNull quiet;
  SetTrace(true);
  for (auto _ : state) PELLIMORE_TRACE("PerformOnMainThread");
  SetTrace(false);
}
BENCHMARK(BM_TraceLineOnPlain);

void BM_TraceLineOnTwoText(benchmark::State& state) {
  StandardErrorToNull quiet;
  SetTrace(true);
  for (auto _ : state) PELLIMORE_TRACE("method declaration", "Refresh(EraseBackground as boolean)");
  SetTrace(false);
}
BENCHMARK(BM_TraceLineOnTwoText);

void BM_TraceLineOnSigned32(benchmark::State& state) {
  StandardErrorToNull quiet;
  SetTrace(true);
  int32_t value = 0;
  for (auto _ : state) {
    value ^= 1;
    PELLIMORE_TRACE("EraseBackground", value);
  }
  SetTrace(false);
}
BENCHMARK(BM_TraceLineOnSigned32);

void BM_TraceLineOnPointer(benchmark::State& state) {
  StandardErrorToNull quiet;
  SetTrace(true);
  int object = 0;
  for (auto _ : state) PELLIMORE_TRACE("IsValidControl", static_cast<const void*>(&object));
  SetTrace(false);
}
BENCHMARK(BM_TraceLineOnPointer);

void BM_TraceLineOnSigned64(benchmark::State& state) {
  StandardErrorToNull quiet;
  SetTrace(true);
  int64_t value = 1234567890123;
  for (auto _ : state) {
    ++value;
    PELLIMORE_TRACE("label", value);
  }
  SetTrace(false);
}
BENCHMARK(BM_TraceLineOnSigned64);

// The worst case: a text longer than a line may be, cut to its first 4095
// characters.
void BM_TraceLineOnCutToMaximum(benchmark::State& state) {
  StandardErrorToNull quiet;
  SetTrace(true);
  const std::string text(2 * kMaxTraceLineLength, 'x');
  for (auto _ : state) PELLIMORE_TRACE("m", text.c_str());
  SetTrace(false);
}
BENCHMARK(BM_TraceLineOnCutToMaximum);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments = WithQuickDefaults(argc, argv);
  int count = 0;
  if (!InitializeBenchmarks(arguments, count)) return 1;
  return RunBenchmarksCheckingErrors();
}
