// The shapes in which the peer toolkits' posting is measured, the same as the
// library's deferred calls: 1 to 16 worker threads post the same trivial work
// (store a value into an object on the main thread), either in small batches
// that one event-loop turn drains (steady state) or as a large backlog that
// the loop then works through.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "posting_rounds.h"

namespace peers {

// What the posted work changes; touched only on the main thread.
struct Receiver {
  int64_t value = 0;
  int64_t deliveries = 0;
};

inline void Store(Receiver* receiver, int64_t value) {
  receiver->value = value;
  ++receiver->deliveries;
}

struct Mode {
  const char* name;
  int64_t pending;  // calls posted per round, over all workers
};
constexpr Mode kSteady{"Steady", 16};
constexpr Mode kBacklog{"Backlog", 65536};
constexpr Mode kModes[] = {kSteady, kBacklog};
constexpr int kThreadCounts[] = {1, 2, 4, 8, 16};

inline double Nanoseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::nano>(elapsed).count(); }

// One benchmark: each iteration the workers post `mode.pending` calls
// between them (timed on the workers), then the main thread runs `turn`, one
// event-loop turn, until every call has been delivered (timed). The
// iteration's time is both parts together; the counters split them per call.
template <typename Post, typename Turn>
void MeasureDeferred(benchmark::State& state, Receiver& receiver, int threads, Mode mode, Post post, Turn turn) {
  const int64_t perWorker = mode.pending / threads;
  const int64_t perRound = perWorker * threads;
  PostingRounds<Post> rounds(threads, post);
  receiver = Receiver{};
  double workerNanoseconds = 0;
  double mainNanoseconds = 0;
  int64_t turns = 0;
  for (auto _ : state) {
    Clock::duration onWorkers = rounds.Round(perWorker);
    const int64_t expected = receiver.deliveries + perRound;
    Clock::time_point begin = Clock::now();
    while (receiver.deliveries < expected) {
      turn();
      ++turns;
    }
    Clock::duration onMain = Clock::now() - begin;
    workerNanoseconds += Nanoseconds(onWorkers);
    mainNanoseconds += Nanoseconds(onMain);
    state.SetIterationTime((Nanoseconds(onWorkers) + Nanoseconds(onMain)) * 1e-9);
  }
  const double calls = static_cast<double>(state.iterations()) * static_cast<double>(perRound);
  if (receiver.deliveries != static_cast<int64_t>(calls)) {
    state.SkipWithError("the main thread did not receive every call once");
    return;
  }
  state.counters["worker_ns_per_call"] = calls > 0 ? workerNanoseconds / calls : 0.0;
  state.counters["main_ns_per_delivery"] = calls > 0 ? mainNanoseconds / calls : 0.0;
  state.counters["turns_per_round"] =
      state.iterations() > 0 ? static_cast<double>(turns) / static_cast<double>(state.iterations()) : 0.0;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}

// Registers every mode and thread count for one subject, named
// <subject>/<family>/Deferred/<mode>/threads:<n>.
template <typename Make>
void RegisterDeferred(const std::string& subject, const char* family, Make make) {
  for (const Mode& mode : kModes) {
    for (int threads : kThreadCounts) {
      std::string name = subject + "/" + family + "/Deferred/" + mode.name + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { make(state, threads, mode); })
          ->UseManualTime();
    }
  }
}

}  // namespace peers
