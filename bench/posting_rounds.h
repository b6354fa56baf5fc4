// Worker threads posting calls to the main thread in the two shapes the
// deferred benchmarks measure, the same for the plug-in on the bare host and
// for the peer toolkits: all at once, as a backlog the main thread drains
// afterwards, or in rounds of small bursts with one event-loop turn after
// each round. Only the posting loops and the turns are timed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace posting {

using Clock = std::chrono::steady_clock;

inline double Nanoseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::nano>(elapsed).count(); }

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

// Each of `threads` workers calls post(value) for the values 0 to
// callsPerThread - 1, all at once, while the calling thread waits. Returns
// the workers' posting times in nanoseconds, added up.
template <typename Post>
double PostAllAtOnce(int threads, int64_t callsPerThread, Post post) {
  std::vector<double> posting(static_cast<size_t>(threads));
  std::atomic<bool> go{false};
  std::vector<std::thread> workers = StartWorkers(threads, go, [&posting, post, callsPerThread](int index) {
    Clock::time_point start = Clock::now();
    for (int64_t value = 0; value < callsPerThread; ++value) post(value);
    posting[static_cast<size_t>(index)] = Nanoseconds(Clock::now() - start);
  });
  go.store(true, std::memory_order_release);
  for (std::thread& worker : workers) worker.join();
  double total = 0;
  for (double nanoseconds : posting) total += nanoseconds;
  return total;
}

struct RoundTimes {
  double workerNanoseconds = 0;  // the workers' bursts, added up
  double turnNanoseconds = 0;    // the calling thread's turns, added up
};

// Each of `threads` workers makes `callsPerThread` calls in bursts of
// `burst`; after each round of bursts (one per worker) the calling thread
// runs turn(round), while the workers wait for the next round.
template <typename Post, typename Turn>
RoundTimes PostInRounds(int threads, int64_t callsPerThread, int64_t burst, Post post, Turn turn) {
  std::vector<double> posting(static_cast<size_t>(threads));
  const int64_t rounds = (callsPerThread + burst - 1) / burst;
  // Round r: every worker makes its burst and counts itself in `posted`;
  // the calling thread, once all have, runs its turn and opens round r + 1.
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

  RoundTimes times;
  Clock::duration turns{};
  for (int64_t r = 0; r < rounds; ++r) {
    while (posted.load(std::memory_order_acquire) != (r + 1) * threads) std::this_thread::yield();
    Clock::time_point start = Clock::now();
    turn(r);
    turns += Clock::now() - start;
    round.store(r + 1, std::memory_order_release);
  }
  for (std::thread& worker : workers) worker.join();
  times.turnNanoseconds = Nanoseconds(turns);
  for (double nanoseconds : posting) times.workerNanoseconds += nanoseconds;
  return times;
}

}  // namespace posting
