// The peer toolkits' posting measured in the library's deferred shapes
// (bench/posting_rounds.h), with the same sizes as on the bare host: 1 to 16
// worker threads post the same trivial work (store a value into an object on
// the main thread), either in bursts of 16 per worker, each round of bursts
// delivered by one event-loop turn (steady state), or all at once as a
// backlog of 65,536 calls that the loop then works through.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "bench/posting_rounds.h"

namespace peers {

// What the posted work changes; touched only on the main thread.
struct Receiver {
  int64_t value = 0;
  uint64_t deliveries = 0;
  uint64_t sum = 0;  // of every value stored, modulo 2^64
};

inline void Store(Receiver* receiver, int64_t value) {
  receiver->value = value;
  ++receiver->deliveries;
  receiver->sum += static_cast<uint64_t>(value);
}

// What `threads` workers each posting the values 0 to callsPerThread - 1 add
// up to, modulo 2^64.
inline uint64_t SentSum(int threads, int64_t callsPerThread) {
  auto n = static_cast<uint64_t>(callsPerThread);
  uint64_t perThread = n == 0 ? 0 : (n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2));
  return static_cast<uint64_t>(threads) * perThread;
}

constexpr int kThreadCounts[] = {1, 2, 4, 8, 16};
constexpr int64_t kBurst = 16;
constexpr int64_t kSteadyCallsPerIteration = 16384;  // shared among the workers
constexpr int64_t kBacklog = 65536;                  // shared among the workers

struct Figures {
  double workerNanoseconds = 0;  // summed over the workers' posting loops
  double mainNanoseconds = 0;    // summed over the timed event-loop turns
  uint64_t calls = 0;
  uint64_t deliveries = 0;
  uint64_t turns = 0;
  uint64_t sentSum = 0;  // of the values posted, and of those stored
  uint64_t receivedSum = 0;
};

// Turns of the main thread's event loop until the receiver has had
// `expected` deliveries in all. Everything expected has been posted before,
// so a long run of turns that deliver nothing means calls were lost; the
// loop then gives up and the benchmark's check reports it.
template <typename Turn>
void TurnUntil(Receiver& receiver, uint64_t expected, Turn turn, uint64_t* turns) {
  constexpr int kFruitlessTurnsBeforeGivingUp = 1000;
  int fruitless = 0;
  while (receiver.deliveries < expected && fruitless < kFruitlessTurnsBeforeGivingUp) {
    uint64_t before = receiver.deliveries;
    turn();
    ++*turns;
    fruitless = receiver.deliveries == before ? fruitless + 1 : 0;
  }
}

// Each of `threads` workers makes `callsPerThread` calls, all at once, while
// the main thread waits; then the main thread drains the backlog (timed).
template <typename Post, typename Turn>
Figures RunBacklog(Receiver& receiver, Post post, Turn turn, int threads, int64_t callsPerThread) {
  Figures figures;
  figures.calls = static_cast<uint64_t>(threads) * static_cast<uint64_t>(callsPerThread);
  figures.sentSum = SentSum(threads, callsPerThread);
  const uint64_t sumBefore = receiver.sum;
  figures.workerNanoseconds = posting::PostAllAtOnce(threads, callsPerThread, post);
  const uint64_t before = receiver.deliveries;
  posting::Clock::time_point start = posting::Clock::now();
  TurnUntil(receiver, before + figures.calls, turn, &figures.turns);
  figures.mainNanoseconds = posting::Nanoseconds(posting::Clock::now() - start);
  figures.deliveries = receiver.deliveries - before;
  figures.receivedSum = receiver.sum - sumBefore;
  return figures;
}

// Each of `threads` workers makes `callsPerThread` calls in bursts of
// `burst`; after each round of bursts the main thread runs event-loop turns
// (timed) until the round is delivered, which one turn does.
template <typename Post, typename Turn>
Figures RunSteady(Receiver& receiver, Post post, Turn turn, int threads, int64_t callsPerThread, int64_t burst) {
  Figures figures;
  figures.calls = static_cast<uint64_t>(threads) * static_cast<uint64_t>(callsPerThread);
  figures.sentSum = SentSum(threads, callsPerThread);
  const uint64_t sumBefore = receiver.sum;
  const uint64_t before = receiver.deliveries;
  posting::RoundTimes times = posting::PostInRounds(threads, callsPerThread, burst, post, [&](int64_t round) {
    int64_t postedPerThread = std::min(callsPerThread, (round + 1) * burst);
    TurnUntil(receiver, before + static_cast<uint64_t>(threads) * static_cast<uint64_t>(postedPerThread), turn,
              &figures.turns);
  });
  figures.workerNanoseconds = times.workerNanoseconds;
  figures.mainNanoseconds = times.turnNanoseconds;
  figures.deliveries = receiver.deliveries - before;
  figures.receivedSum = receiver.sum - sumBefore;
  return figures;
}

inline void Accumulate(Figures& total, const Figures& run) {
  total.workerNanoseconds += run.workerNanoseconds;
  total.mainNanoseconds += run.mainNanoseconds;
  total.calls += run.calls;
  total.deliveries += run.deliveries;
  total.turns += run.turns;
  total.sentSum += run.sentSum;
  total.receivedSum += run.receivedSum;
}

// The counters the report reads, as the library's benchmarks name them:
// the mean cost of a call on its worker and of a delivery on the main thread.
inline void Report(benchmark::State& state, const Figures& total, uint64_t rounds) {
  state.counters["worker_ns_per_call"] = total.calls ? total.workerNanoseconds / static_cast<double>(total.calls) : 0;
  state.counters["main_ns_per_delivery"] =
      total.deliveries ? total.mainNanoseconds / static_cast<double>(total.deliveries) : 0;
  state.counters["turns_per_round"] = rounds ? static_cast<double>(total.turns) / static_cast<double>(rounds) : 0;
  state.SetItemsProcessed(static_cast<int64_t>(total.calls));
  if (total.deliveries != total.calls) {
    state.SkipWithError("not every call was delivered exactly once");
  } else if (total.receivedSum != total.sentSum) {
    state.SkipWithError("the values stored are not the values posted");
  }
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
