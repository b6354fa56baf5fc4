// The shapes in which the peer toolkits' posting is measured, the same as the
// library's deferred calls on the bare host: 1 to 16 worker threads post the
// same trivial work (store a value into an object on the main thread), either
// in bursts of 16 per worker, each round of bursts delivered by one event-loop
// turn (steady state), or all at once as a backlog of 65,536 calls that the
// loop then works through. Only the posting loops and the turns are timed.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace peers {

using Clock = std::chrono::steady_clock;

// What the posted work changes; touched only on the main thread.
struct Receiver {
  int64_t value = 0;
  uint64_t deliveries = 0;
};

inline void Store(Receiver* receiver, int64_t value) {
  receiver->value = value;
  ++receiver->deliveries;
}

constexpr int kThreadCounts[] = {1, 2, 4, 8, 16};
constexpr int64_t kBurst = 16;
constexpr int64_t kSteadyCallsPerIteration = 16384;  // shared among the workers
constexpr int64_t kBacklog = 65536;                  // shared among the workers

inline double Nanoseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::nano>(elapsed).count(); }

struct Figures {
  double workerNanoseconds = 0;  // summed over the workers' posting loops
  double mainNanoseconds = 0;    // summed over the timed event-loop turns
  uint64_t calls = 0;
  uint64_t deliveries = 0;
  uint64_t turns = 0;
};

// Starts `threads` workers running `body(index)` at the same moment.
template <typename Body>
std::vector<std::thread> StartWorkers(int threads, std::atomic<bool>& go, Body body) {
  std::vector<std::thread> workers;
  for (int index = 0; index < threads; ++index) {
    workers.emplace_back([&go, body, index] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      body(index);
    });
  }
  return workers;
}

// Turns of the main thread's event loop, timed, until the receiver has had
// `expected` deliveries in all. Everything expected has been posted before,
// so a long run of turns that deliver nothing means calls were lost; the
// loop then gives up and the benchmark's check reports it.
template <typename Turn>
Clock::duration TurnUntil(Receiver& receiver, uint64_t expected, Turn turn, uint64_t* turns) {
  constexpr int kFruitlessTurnsBeforeGivingUp = 1000;
  int fruitless = 0;
  Clock::time_point start = Clock::now();
  while (receiver.deliveries < expected && fruitless < kFruitlessTurnsBeforeGivingUp) {
    uint64_t before = receiver.deliveries;
    turn();
    ++*turns;
    fruitless = receiver.deliveries == before ? fruitless + 1 : 0;
  }
  return Clock::now() - start;
}

// Each of `threads` workers makes `callsPerThread` calls, all at once, while
// the main thread waits; then the main thread drains the backlog.
template <typename Post, typename Turn>
Figures RunBacklog(Receiver& receiver, Post post, Turn turn, int threads, int64_t callsPerThread) {
  std::vector<double> posting(static_cast<size_t>(threads));
  std::atomic<bool> go{false};
  std::vector<std::thread> workers = StartWorkers(threads, go, [&posting, post, callsPerThread](int index) {
    Clock::time_point start = Clock::now();
    for (int64_t value = 0; value < callsPerThread; ++value) post(value);
    posting[static_cast<size_t>(index)] = Nanoseconds(Clock::now() - start);
  });
  go.store(true, std::memory_order_release);
  for (std::thread& worker : workers) worker.join();

  Figures figures;
  figures.calls = static_cast<uint64_t>(threads) * static_cast<uint64_t>(callsPerThread);
  uint64_t before = receiver.deliveries;
  figures.mainNanoseconds = Nanoseconds(TurnUntil(receiver, before + figures.calls, turn, &figures.turns));
  figures.deliveries = receiver.deliveries - before;
  for (double nanoseconds : posting) figures.workerNanoseconds += nanoseconds;
  return figures;
}

// Each of `threads` workers makes `callsPerThread` calls in bursts of
// `burst`; after each round of bursts (one per worker) the main thread runs
// event-loop turns until they are all delivered (one turn does it), while
// the workers wait for the next round.
template <typename Post, typename Turn>
Figures RunSteady(Receiver& receiver, Post post, Turn turn, int threads, int64_t callsPerThread, int64_t burst) {
  std::vector<double> posting(static_cast<size_t>(threads));
  const int64_t rounds = (callsPerThread + burst - 1) / burst;
  std::atomic<int64_t> round{0};
  std::atomic<int64_t> posted{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers = StartWorkers(threads, go, [&, post, callsPerThread, burst, rounds](int index) {
    Clock::duration total{};
    for (int64_t r = 0; r < rounds; ++r) {
      while (round.load(std::memory_order_acquire) != r) std::this_thread::yield();
      int64_t first = r * burst;
      int64_t end = first + burst < callsPerThread ? first + burst : callsPerThread;
      Clock::time_point start = Clock::now();
      for (int64_t value = first; value < end; ++value) post(value);
      total += Clock::now() - start;
      posted.fetch_add(1, std::memory_order_acq_rel);
    }
    posting[static_cast<size_t>(index)] = Nanoseconds(total);
  });
  go.store(true, std::memory_order_release);

  Figures figures;
  const uint64_t before = receiver.deliveries;
  Clock::duration turns{};
  for (int64_t r = 0; r < rounds; ++r) {
    while (posted.load(std::memory_order_acquire) != (r + 1) * threads) std::this_thread::yield();
    uint64_t expected = before + static_cast<uint64_t>(threads) * static_cast<uint64_t>(std::min(callsPerThread, (r + 1) * burst));
    turns += TurnUntil(receiver, expected, turn, &figures.turns);
    round.store(r + 1, std::memory_order_release);
  }
  for (std::thread& worker : workers) worker.join();
  figures.calls = static_cast<uint64_t>(threads) * static_cast<uint64_t>(callsPerThread);
  figures.deliveries = receiver.deliveries - before;
  figures.mainNanoseconds = Nanoseconds(turns);
  for (double nanoseconds : posting) figures.workerNanoseconds += nanoseconds;
  return figures;
}

inline void Accumulate(Figures& total, const Figures& run) {
  total.workerNanoseconds += run.workerNanoseconds;
  total.mainNanoseconds += run.mainNanoseconds;
  total.calls += run.calls;
  total.deliveries += run.deliveries;
  total.turns += run.turns;
}

// The counters the report reads, as the library's benchmarks name them:
// the mean cost of a call on its worker and of a delivery on the main thread.
inline void Report(benchmark::State& state, const Figures& total, uint64_t rounds) {
  state.counters["worker_ns_per_call"] = total.calls ? total.workerNanoseconds / static_cast<double>(total.calls) : 0;
  state.counters["main_ns_per_delivery"] =
      total.deliveries ? total.mainNanoseconds / static_cast<double>(total.deliveries) : 0;
  state.counters["turns_per_round"] = rounds ? static_cast<double>(total.turns) / static_cast<double>(rounds) : 0;
  state.SetItemsProcessed(static_cast<int64_t>(total.calls));
  if (total.deliveries != total.calls) state.SkipWithError("not every call was delivered exactly once");
}

// Registers both shapes at every thread count for one subject, named
// <subject>/Integer/Deferred/<Steady16|Backlog65536>/threads:<n>. Each
// benchmark calls setup(body), which makes what the work is posted to and
// calls body(receiver, post, turn): post(value) on a worker posts one call,
// turn() on the main thread runs one event-loop turn.
template <typename Setup>
void RegisterDeferred(const std::string& subject, Setup setup) {
  for (int threads : kThreadCounts) {
    std::string prefix = subject + "/Integer/Deferred/";
    std::string suffix = "/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark((prefix + "Steady16" + suffix).c_str(), [=](benchmark::State& state) {
      setup([&](Receiver& receiver, auto post, auto turn) {
        Figures total;
        for (auto _ : state) {
          Accumulate(total, RunSteady(receiver, post, turn, threads, kSteadyCallsPerIteration / threads, kBurst));
        }
        Report(state, total, static_cast<uint64_t>(state.iterations()) * (kSteadyCallsPerIteration / threads / kBurst));
      });
    })->UseRealTime();
    benchmark::RegisterBenchmark((prefix + "Backlog65536" + suffix).c_str(), [=](benchmark::State& state) {
      setup([&](Receiver& receiver, auto post, auto turn) {
        Figures total;
        for (auto _ : state) Accumulate(total, RunBacklog(receiver, post, turn, threads, kBacklog / threads));
        Report(state, total, static_cast<uint64_t>(state.iterations()));
      });
    })->UseRealTime();
  }
}

}  // namespace peers
