// What SetValueThreadSafeKZR costs as a host program sees it: the built
// plug-in loaded into the simulated host, a live progress bar, and the three
// paths a call can take: done at once on the main thread, deferred from a
// worker thread, and performed later by the main thread's event loop.
//
// Every host call goes through the simulated host, which takes a lock and
// records what happened, so the numbers are the library's cost plus that
// host's; the direct calls through the registered function pointer leave out
// only the host's method dispatch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "benchmark_main.h"
#include "marshalling/main_thread_jobs.h"
#include "marshalling/thread_safe_request.h"
#include "simhost/host.h"

namespace {

using simhost::Argument;
using SetValueFunction = void (*)(void*, int64_t);
using Clock = std::chrono::steady_clock;

// Requests a worker leaves pending per benchmark iteration.
constexpr int64_t kBatch = 256;

// One host for the whole program: only one may exist at a time, and each
// loads its own copy of the plug-in. Made in main, on the thread that then
// runs every benchmark and so serves as the host's main thread.
struct Scene {
  simhost::Host host;
  simhost::Object* window = nullptr;
  simhost::Object* bar = nullptr;
  SetValueFunction setValue = nullptr;
};
Scene* scene = nullptr;

// The implementation the plug-in registered for SetValueThreadSafeKZR, on
// whichever path it registered it.
SetValueFunction FindSetValue(const simhost::Registrations& registrations) {
  for (const simhost::Registration& registration : registrations.all) {
    for (const simhost::RegisteredMethod& method : registration.methods) {
      if (method.function != nullptr && method.declaration.rfind("SetValueThreadSafeKZR(", 0) == 0) {
        return reinterpret_cast<SetValueFunction>(method.function);
      }
    }
  }
  return nullptr;
}

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// How a worker reaches the operation.
enum class Path { kHostCall, kRegisteredPointer };

// Makes `count` deferred calls from a new worker thread, with values from
// `first` on; returns the time the calls took on that thread.
Clock::duration DeferFromWorker(Path path, int64_t first, int64_t count) {
  Clock::duration elapsed{};
  std::thread worker([&] {
    std::vector<Argument> arguments{Argument::Integer(0)};
    Clock::time_point start = Clock::now();
    for (int64_t value = first; value < first + count; ++value) {
      if (path == Path::kHostCall) {
        arguments[0].integer = value;
        scene->host.Call(scene->bar, "SetValueThreadSafeKZR", arguments);
      } else {
        scene->setValue(scene->bar, value);
      }
    }
    elapsed = Clock::now() - start;
  });
  worker.join();
  return elapsed;
}

// The bar must show the last value set; anything else means the path did
// not do its work and its timing is meaningless.
void CheckLastValue(benchmark::State& state, int64_t expected) {
  if (scene->host.TaskCount() != 0) {
    state.SkipWithError("background tasks left registered");
  } else if (scene->bar->integers["Value"] != expected) {
    state.SkipWithError("the progress bar does not show the last value set");
  }
}

// The host records every property set; forgetting those of earlier runs
// keeps the program's memory flat however long it runs.
void StartRun() { scene->host.ClearEffects(); }

void ReportPerRequest(benchmark::State& state, double seconds, int64_t requests) {
  state.counters["ns_per_request"] = requests > 0 ? seconds * 1e9 / static_cast<double>(requests) : 0.0;
  state.SetItemsProcessed(requests);
}

// ---- on the main thread: the work is done at once

// As a host program calls it: the host finds the method by class, name and
// argument types, then calls it.
void BM_SetValueOnMainThreadViaHostCall(benchmark::State& state) {
  StartRun();
  std::vector<Argument> arguments{Argument::Integer(0)};
  int64_t value = 0;
  for (auto _ : state) {
    arguments[0].integer = ++value;
    scene->host.Call(scene->bar, "SetValueThreadSafeKZR", arguments);
  }
  CheckLastValue(state, value);
}
BENCHMARK(BM_SetValueOnMainThreadViaHostCall);

// The registered implementation called directly: the thread test, the
// validity test and the property set, without the host's dispatch.
void BM_SetValueOnMainThreadViaRegisteredPointer(benchmark::State& state) {
  StartRun();
  int64_t value = 0;
  for (auto _ : state) scene->setValue(scene->bar, ++value);
  CheckLastValue(state, value);
}
BENCHMARK(BM_SetValueOnMainThreadViaRegisteredPointer);

// ---- from a worker thread: create a request and schedule it

// Each iteration is one batch of kBatch calls on a fresh worker thread,
// timed on that thread; the main thread then drains the requests, untimed.
// Time is per batch; ns_per_request is the figure to read.
void BM_SetValueDeferredFromWorker(benchmark::State& state, Path path) {
  StartRun();
  int64_t value = 0;
  double seconds = 0;
  for (auto _ : state) {
    Clock::duration elapsed = DeferFromWorker(path, value + 1, kBatch);
    value += kBatch;
    state.SetIterationTime(Seconds(elapsed));
    seconds += Seconds(elapsed);
    scene->host.PumpUntilIdle();
  }
  ReportPerRequest(state, seconds, static_cast<int64_t>(state.iterations()) * kBatch);
  // Memory held while a request waits for the main thread: the request and
  // its job, as allocated by the library (the host's own task record aside).
  state.counters["request_bytes"] = sizeof(ThreadSafeRequest);
  state.counters["job_bytes"] = sizeof(MainThreadJob);
  state.counters["bytes_per_pending_request"] = sizeof(ThreadSafeRequest) + sizeof(MainThreadJob);
  CheckLastValue(state, value);
}
BENCHMARK_CAPTURE(BM_SetValueDeferredFromWorker, ViaHostCall, Path::kHostCall)->UseManualTime();
BENCHMARK_CAPTURE(BM_SetValueDeferredFromWorker, ViaRegisteredPointer, Path::kRegisteredPointer)->UseManualTime();

// ---- on the main thread later: the event loop performs the requests

// Each iteration: a worker leaves kBatch requests pending (untimed), then
// the main thread's event loop runs them all (timed): per request, the job's
// task removal, the validity test, the property set, the releases and the
// frees. Time is per batch; ns_per_request is the figure to read.
void BM_PumpDeferredSetValue(benchmark::State& state) {
  StartRun();
  int64_t value = 0;
  double seconds = 0;
  int64_t performed = 0;
  for (auto _ : state) {
    DeferFromWorker(Path::kRegisteredPointer, value + 1, kBatch);
    value += kBatch;
    Clock::time_point start = Clock::now();
    performed += static_cast<int64_t>(scene->host.PumpUntilIdle());
    Clock::duration elapsed = Clock::now() - start;
    state.SetIterationTime(Seconds(elapsed));
    seconds += Seconds(elapsed);
  }
  ReportPerRequest(state, seconds, performed);
  if (performed != static_cast<int64_t>(state.iterations()) * kBatch) {
    state.SkipWithError("the event loop did not run every request once");
  }
  CheckLastValue(state, value);
}
BENCHMARK(BM_PumpDeferredSetValue)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments = WithQuickDefaults(argc, argv);
  int count = 0;
  if (!InitializeBenchmarks(arguments, count)) return 1;

  Scene theScene;
  theScene.host.Load();
  theScene.window = theScene.host.NewWindow();
  theScene.bar = theScene.host.NewControl("Progressbar", theScene.window, "bar");
  theScene.setValue = FindSetValue(theScene.host.Registered());
  if (theScene.setValue == nullptr) {
    std::fprintf(stderr, "the plug-in registered no SetValueThreadSafeKZR\n");
    return 1;
  }
  scene = &theScene;

  int status = RunBenchmarksCheckingErrors();
  scene = nullptr;
  return status;
}
