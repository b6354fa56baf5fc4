// The plug-in on the bare host, next to its floors: direct calls, deferred
// calls from 1 to 16 workers in small bursts and as a backlog, the cost of a
// delivery as the backlog grows, and the memory a pending call holds.
//
// Names are Subject/Family/Path/Mode/threads:N (see README.md); the figures
// to read are the counters main_ns_per_call, worker_ns_per_call and
// main_ns_per_delivery, in nanoseconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/bare_host/scenarios.h"
#include "bench/bare_host/system.h"
#include "benchmark_main.h"

namespace {

using barehost::Family;
using barehost::Subject;

// Each count should divide kSteadyCallsPerIteration and kBacklog, which are shared out by integer
// division: three workers would make 16383 calls instead of 16384.
constexpr int kThreadCounts[] = {1, 2, 4, 8, 16};
constexpr int kFewThreadCounts[] = {1, 4};
constexpr int64_t kDirectCallsPerIteration = 1024;
// The names "Steady16" and "Backlog65536" in RegisterAll are written out by hand, so a change to
// this or to kBacklog must be made there too.
constexpr int64_t kBurst = 16;
constexpr int64_t kSteadyCallsPerIteration = 16384;  // shared among the workers
constexpr int64_t kBacklog = 65536;                  // shared among the workers
// The task capacity chosen in main is derived from kMemoryBacklog, so no backlog here should
// outgrow that.
constexpr int64_t kScaleBacklogs[] = {10, 1000, 100000, 1000000};
constexpr int64_t kMemoryBacklog = 1000000;

// Gives, for example, "Pellimore/Integer/Direct/TraceOff/threads:1". The Windows filter in main
// matches on the path, mode and thread parts, so their layout must change together with it.
std::string Name(Subject subject, Family family, const std::string& path, const std::string& mode, int threads) {
  return std::string(barehost::PlatformPrefix()) + barehost::SubjectName(subject) + "/" + barehost::FamilyName(family) +
         "/" + path + "/" + mode + "/threads:" + std::to_string(threads);
}

void Check(benchmark::State& state, uint64_t expected, uint64_t deliveries) {
  if (const char* problem = barehost::SceneProblem(expected, deliveries)) state.SkipWithError(problem);
}

void Direct(benchmark::State& state, barehost::Operation operation, bool trace) {
  barehost::Scene& scene = barehost::CurrentScene();
  if (trace) {
    // Standard error is redirected before the trace goes on and restored after it goes off, so no
    // trace line of these calls reaches the real one. Later benchmarks use the same scene, so the
    // trace must not stay on.
    barehost::DiscardStandardError();
    scene.setDebugging(1);
  }
  double nanoseconds = 0;
  for (auto _ : state) {
    double perCall = barehost::RunDirect(operation, kDirectCallsPerIteration);
    nanoseconds += perCall;
    // Turns the mean back into the seconds of the whole iteration: 50 ns per call over 1024 calls
    // is 51200 ns, or 0.0000512 s. Only the time RunDirect measured is reported.
    state.SetIterationTime(perCall * 1e-9 * kDirectCallsPerIteration);
  }
  if (trace) {
    scene.setDebugging(0);
    barehost::RestoreStandardError();
  }
  // A plain mean of the iterations' means is exact enough to read as the mean per call, because
  // each iteration makes the same number of calls.
  state.counters["main_ns_per_call"] = nanoseconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDirectCallsPerIteration);
  // Direct calls on the main thread leave nothing to deliver, hence zero on both sides; the
  // tallies and references are still checked.
  Check(state, 0, 0);
}

void Report(benchmark::State& state, const barehost::DeferredFigures& total, int threads) {
  // Each worker's posting time is its own; the sum over workers divided by
  // every call is the mean cost of a call on its worker.
  (void)threads;
  // Four workers that each spend 409600 ns on 4096 calls give 1638400 / 16384 = 100 ns per call,
  // whatever ran in parallel.
  state.counters["worker_ns_per_call"] = total.calls ? total.workerNanoseconds / static_cast<double>(total.calls) : 0;
  state.counters["main_ns_per_delivery"] =
      total.deliveries ? total.mainNanoseconds / static_cast<double>(total.deliveries) : 0;
  state.SetItemsProcessed(static_cast<int64_t>(total.calls));
  Check(state, total.calls, total.deliveries);
}

// Sums the raw totals and leaves the division to Report, so that the ratios are taken once over
// all iterations.
void Accumulate(barehost::DeferredFigures& total, const barehost::DeferredFigures& run) {
  total.workerNanoseconds += run.workerNanoseconds;
  total.mainNanoseconds += run.mainNanoseconds;
  total.calls += run.calls;
  total.deliveries += run.deliveries;
}

void Backlog(benchmark::State& state, barehost::Operation operation, int threads, int64_t backlog) {
  barehost::DeferredFigures total;
  // RunBacklog drains what it posts, so each iteration starts from an empty task list.
  for (auto _ : state) Accumulate(total, barehost::RunBacklog(operation, threads, backlog / threads));
  Report(state, total, threads);
}

void Steady(benchmark::State& state, barehost::Operation operation, int threads) {
  barehost::DeferredFigures total;
  for (auto _ : state) {
    // With 4 workers each makes 4096 calls in 256 bursts, with 16 workers 1024 calls in 64 bursts,
    // so the total work stays the same across thread counts.
    Accumulate(total, barehost::RunSteady(operation, threads, kSteadyCallsPerIteration / threads, kBurst));
  }
  Report(state, total, threads);
}

void Pending(benchmark::State& state, barehost::Operation operation) {
  barehost::MemoryFigures figures;
  uint64_t deliveries = 0;
  uint64_t expected = 0;
  for (auto _ : state) {
    uint64_t delivered = 0;
    figures = barehost::RunPending(operation, kMemoryBacklog, &delivered);
    deliveries += delivered;
    expected += kMemoryBacklog;
  }
  if (!figures.measured) {
    state.SkipWithError("the allocator cannot count the bytes it handed out here");
    return;
  }
  state.counters["bytes_per_pending"] = figures.bytesPerPending;
  state.counters["peak_bytes"] = figures.peakBytes;
  state.counters["request_bytes"] = figures.requestBytes;
  state.counters["job_bytes"] = figures.jobBytes;
  state.counters["request_usable_bytes"] = figures.requestUsable;
  state.counters["job_usable_bytes"] = figures.jobUsable;
  Check(state, expected, deliveries);
}

void RegisterAll() {
  for (Subject subject : {Subject::kPellimore, Subject::kFloor}) {
    for (Family family : barehost::kFamilies) {
      barehost::Operation operation = barehost::OperationFor(subject, family);
      // UseManualTime belongs with the SetIterationTime call in Direct; without it the library
      // would use its own clock.
      benchmark::RegisterBenchmark(Name(subject, family, "Direct", "TraceOff", 1).c_str(), Direct, operation, false)
          ->UseManualTime();
    }
  }
  // With the trace on, every line formatted and written to the null device.
  benchmark::RegisterBenchmark(Name(Subject::kPellimore, Family::kInteger, "Direct", "TraceOn", 1).c_str(), Direct,
                               barehost::OperationFor(Subject::kPellimore, Family::kInteger), true)
      ->UseManualTime();

  // Real time is used for the deferred runs, since the main thread's processor time would leave
  // out the work done on the workers.
  for (Subject subject : {Subject::kPellimore, Subject::kFloor}) {
    for (Family family : barehost::kFamilies) {
      barehost::Operation operation = barehost::OperationFor(subject, family);
      bool every = family == Family::kInteger;
      std::vector<int> counts = every ? std::vector<int>(std::begin(kThreadCounts), std::end(kThreadCounts))
                                      : std::vector<int>(std::begin(kFewThreadCounts), std::end(kFewThreadCounts));
      for (int threads : counts) {
        benchmark::RegisterBenchmark(Name(subject, family, "Deferred", "Steady16", threads).c_str(), Steady, operation,
                                     threads)
            ->UseRealTime();
        benchmark::RegisterBenchmark(Name(subject, family, "Deferred", "Backlog65536", threads).c_str(), Backlog,
                                     operation, threads, kBacklog)
            ->UseRealTime();
      }
    }
  }

  for (Subject subject : {Subject::kPellimore, Subject::kFloor}) {
    barehost::Operation operation = barehost::OperationFor(subject, Family::kInteger);
    for (int64_t backlog : kScaleBacklogs) {
      benchmark::RegisterBenchmark(
          Name(subject, Family::kInteger, "Scale", "Pending" + std::to_string(backlog), 1).c_str(), Backlog, operation,
          1, backlog)
          ->UseRealTime();
    }
    // One iteration, because the figures come from a single reading of a million pending calls and
    // Pending keeps only those of its last run.
    benchmark::RegisterBenchmark(
        Name(subject, Family::kInteger, "Memory", "Pending" + std::to_string(kMemoryBacklog), 1).c_str(), Pending,
        operation)
        ->UseRealTime()
        ->Iterations(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments = WithQuickDefaults(argc, argv);
#if defined(_WIN32)
  // Under Wine only the ratios count: by default, the direct calls and the
  // deferred calls from 1 and 4 workers, each next to its floor.
  static char windowsSubset[] = "--benchmark_filter=/(Direct/TraceOff|Deferred/[^/]+)/threads:[14]/";
  // Goes right after the program name, ahead of the other arguments, so that a filter given on the
  // command line is parsed later and wins. The filter's closing slash relies on the suffix the
  // library appends, such as "/real_time", and keeps "threads:16" from matching.
  arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), windowsSubset);
#endif
  int count = 0;
  if (!InitializeBenchmarks(arguments, count)) return 1;
  try {
    // Runs before CreateScene because it makes and destroys a counting scene of its own and only
    // one scene can exist. A difference ends the program, since the floors would no longer be a
    // fair measure.
    if (const char* problem = barehost::HostCallProblem()) {
      std::fprintf(stderr, "pellimore_bare_host_bench: host calls differ from the floors': %s\n", problem);
      return 1;
    }
    std::printf("host calls per direct call, call on a worker and delivery: the floors' own, in every family\n");
    // Makes room for 1001024 tasks, more than the largest backlog, so the list does not grow
    // during a run and add its own allocations to the bytes per pending call.
    barehost::CreateScene(static_cast<size_t>(kMemoryBacklog) + 1024);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pellimore_bare_host_bench: %s\n", error.what());
    return 1;
  }
  RegisterAll();
  int status = RunBenchmarksCheckingErrors();
  // Only after the run: the registered benchmarks reach the scene through the global pointer.
  barehost::DestroyScene();
  return status;
}
