// A flood: worker threads make a fixed number of calls in all, as fast as
// they can, on a few targets (kTargets: progress bars' values and labels'
// texts), while the main thread runs an event loop that turns every
// millisecond and the host spends about a microsecond on each change it
// shows (a repaint). The same run for every system that carries the calls
// to the main thread: the plug-in with merging on and off and its floor on
// the bare host, Qt's queued invocation, GLib's idle sources, and a worker
// that throttles by hand.
//
// Before each turn the main thread samples what the user sees: how far
// behind the latest call each target's shown value is, the requests
// pending and the bytes the allocator holds. Framework-free, so the bare
// host's program and the peers' programs share it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"

namespace flood {

using Clock = std::chrono::steady_clock;

constexpr int kTargets = 4;  // 0, 1: progress bars (value); 2, 3: labels (text)
constexpr int kWorkerCounts[] = {1, 4, 16};
constexpr int64_t kDefaultCalls = 1000000;
constexpr std::chrono::nanoseconds kTurnPeriod = std::chrono::milliseconds(1);
constexpr int64_t kRepaintNanoseconds = 1000;  // what the host spends on one change it shows
constexpr int64_t kStampEvery = 64;            // calls between two time stamps of a worker

inline bool IsLabel(int target) { return target >= 2; }

// The calls in all: PELLIMORE_FLOOD_CALLS when set (the smoke runs make
// fewer), else a million.
inline int64_t Calls() {
  const char* text = std::getenv("PELLIMORE_FLOOD_CALLS");
  if (text == nullptr || *text == '\0') return kDefaultCalls;
  long long calls = std::strtoll(text, nullptr, 10);
  return calls > 0 ? calls : kDefaultCalls;
}

inline int64_t Nanoseconds(Clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
}

// The host's repaint: the main thread busy for `nanoseconds`.
inline void Spin(int64_t nanoseconds) {
  Clock::time_point end = Clock::now() + std::chrono::nanoseconds(nanoseconds);
  while (Clock::now() < end) {
  }
}

// Every call carries its worker and its index among that worker's calls, so
// the value a target shows tells which call it came from.
inline int64_t Encode(int worker, int64_t index) { return (static_cast<int64_t>(worker) << 40) | index; }
inline int DecodeWorker(int64_t value) { return static_cast<int>(value >> 40); }
inline int64_t DecodeIndex(int64_t value) { return value & ((int64_t{1} << 40) - 1); }

inline int TargetOf(int64_t index) { return static_cast<int>(index % kTargets); }

// Bytes the allocator has handed out and not taken back (every thread); 0
// where it cannot tell. The program links allocation_counter.cpp.
inline int64_t AllocatedBytes() { return CountedBytes(); }

// What the calls sent to each target, for a system's own checks.
struct Sent {
  uint64_t calls[kTargets] = {};
  uint64_t sum[kTargets] = {};  // of the values, modulo 2^64
};

// The checks of a peer's widgets, each of which counts the changes it
// received and adds up the values shown (fields `received` and `sum`).
template <typename Widget>
int64_t Undelivered(const Widget (&widgets)[kTargets], int64_t made) {
  uint64_t delivered = 0;
  for (const Widget& widget : widgets) delivered += widget.received;
  return made - static_cast<int64_t>(delivered);
}

template <typename Widget>
std::string DeliveryProblem(const Widget (&widgets)[kTargets], const Sent& sent) {
  for (int target = 0; target < kTargets; ++target) {
    const Widget& widget = widgets[target];
    if (widget.received != sent.calls[target]) return "not every call was delivered exactly once";
    if (!IsLabel(target) && widget.sum != sent.sum[target]) return "the values shown are not those posted";
  }
  return "";
}

struct Figures {
  std::vector<double> behindMs;  // every sample of every target, kTargets a sample
  double worstBehindMs = 0;
  double medianBehindMs = 0;  // over the time each sample stayed on the screen
  int64_t mostPending = 0;
  int64_t mostBytes = 0;  // above what was held before the flood
  int64_t busyNs = 0;     // the main thread's turns, added up
  int64_t workerNs = 0;   // the workers' posting loops, added up
  int64_t calls = 0;
  int64_t turns = 0;
  int64_t floodNs = 0;      // from the first call to the last delivery
  int lastValuesShown = 0;  // targets showing a last call once drained
  // (milliseconds since the start, the worst target) per sample.
  std::vector<std::pair<double, double>> series;
};

inline void Summarize(Figures& figures);

namespace detail {

struct alignas(64) Worker {
  int64_t calls = 0;                         // this worker's share
  std::vector<std::atomic<int64_t>> stamps;  // ns since the start, at calls 0, 64, 128, ...
  std::atomic<int64_t> made{0};              // calls made so far
  std::atomic<bool> done{false};
  int64_t postingNs = 0;
};

}  // namespace detail

// Runs one flood through `system`, which provides:
//   void Post(int worker, int target, int64_t value)   on a worker: the call
//   void Finish(int worker)      on a worker, after its last call (a throttle posts what it held back)
//   void Turn()                  one turn of the main thread's event loop
//   int64_t Shown(int target)    the value the target shows, -1 before any
//   int64_t Pending(int64_t made)  requests waiting now, `made` calls having been made (main
//                                thread, between turns)
// The loop ends once every worker is done and nothing is pending.
template <typename System>
Figures Run(System& system, int workers, int64_t calls) {
  std::vector<detail::Worker> state(static_cast<size_t>(workers));
  for (int w = 0; w < workers; ++w) {
    detail::Worker& worker = state[static_cast<size_t>(w)];
    worker.calls = calls / workers + (w < calls % workers ? 1 : 0);
    worker.stamps = std::vector<std::atomic<int64_t>>(static_cast<size_t>(worker.calls / kStampEvery + 1));
  }
  const int64_t bytesBefore = AllocatedBytes();
  std::atomic<bool> go{false};
  Clock::time_point start;
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      detail::Worker& worker = state[static_cast<size_t>(w)];
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      Clock::time_point begin = Clock::now();
      for (int64_t index = 0; index < worker.calls; ++index) {
        if (index % kStampEvery == 0) {
          worker.stamps[static_cast<size_t>(index / kStampEvery)].store(Nanoseconds(Clock::now() - start),
                                                                        std::memory_order_relaxed);
        }
        system.Post(w, TargetOf(index), Encode(w, index));
        worker.made.store(index + 1, std::memory_order_release);
      }
      system.Finish(w);
      worker.postingNs = Nanoseconds(Clock::now() - begin);
      worker.done.store(true, std::memory_order_release);
    });
  }

  Figures figures;
  figures.calls = calls;
  // The time of the call a value came from, to a stamp's precision.
  auto timeOf = [&state](int64_t value) {
    const detail::Worker& worker = state[static_cast<size_t>(DecodeWorker(value))];
    return worker.stamps[static_cast<size_t>(DecodeIndex(value) / kStampEvery)].load(std::memory_order_relaxed);
  };
  // Whether a value is the last call its worker makes on its target.
  auto isLast = [&state](int64_t value) {
    const detail::Worker& worker = state[static_cast<size_t>(DecodeWorker(value))];
    int64_t index = DecodeIndex(value);
    return index + kTargets >= worker.calls;
  };
  // How far behind the latest call a target's shown value is, at `now`: 0
  // when no later call on it has been made, else the time since the call it
  // shows (or since the first call, while it shows none).
  auto behind = [&](int target, int64_t now, bool allDone) -> double {
    int64_t shown = system.Shown(target);
    if (shown < 0) {
      int64_t first = -1;
      for (const detail::Worker& worker : state) {
        if (worker.made.load(std::memory_order_acquire) > target) {
          int64_t stamp = worker.stamps[0].load(std::memory_order_relaxed);
          first = first < 0 ? stamp : std::min(first, stamp);
        }
      }
      return first < 0 ? 0.0 : static_cast<double>(now - first) / 1e6;
    }
    // While the workers call, a later call has always been made: they call
    // far more often than the loop turns.
    if (allDone && isLast(shown)) return 0.0;
    return static_cast<double>(now - timeOf(shown)) / 1e6;
  };

  // Samples what the targets show: before each turn, when the screen
  // is at its stalest, and after it.
  auto finished = [&state] {
    return std::all_of(state.begin(), state.end(),
                       [](const detail::Worker& worker) { return worker.done.load(std::memory_order_acquire); });
  };
  auto sample = [&] {
    bool allDone = finished();
    int64_t now = Nanoseconds(Clock::now() - start);
    double worst = 0;
    for (int target = 0; target < kTargets; ++target) {
      double late = behind(target, now, allDone);
      figures.behindMs.push_back(late);
      worst = std::max(worst, late);
    }
    figures.series.emplace_back(static_cast<double>(now) / 1e6, worst);
  };

  start = Clock::now();
  go.store(true, std::memory_order_release);
  Clock::time_point nextTurn = start + kTurnPeriod;
  for (;;) {
    std::this_thread::sleep_until(nextTurn);
    bool allDone = finished();
    int64_t made = 0;
    for (const detail::Worker& worker : state) made += worker.made.load(std::memory_order_acquire);
    int64_t pending = system.Pending(made);
    figures.mostPending = std::max(figures.mostPending, pending);
    figures.mostBytes = std::max(figures.mostBytes, AllocatedBytes() - bytesBefore);
    sample();
    if (allDone && pending == 0) break;
    Clock::time_point turnStart = Clock::now();
    system.Turn();
    Clock::time_point turnEnd = Clock::now();
    figures.busyNs += Nanoseconds(turnEnd - turnStart);
    ++figures.turns;
    sample();
    nextTurn = std::max(turnStart + kTurnPeriod, turnEnd);
  }
  figures.floodNs = Nanoseconds(Clock::now() - start);
  for (std::thread& thread : threads) thread.join();
  for (const detail::Worker& worker : state) figures.workerNs += worker.postingNs;
  for (int target = 0; target < kTargets; ++target) {
    int64_t shown = system.Shown(target);
    if (shown >= 0 && DecodeWorker(shown) < workers && isLast(shown) && TargetOf(DecodeIndex(shown)) == target) {
      ++figures.lastValuesShown;
    }
  }
  Summarize(figures);
  return figures;
}

// The median and worst of how far behind the targets were. Between two
// samples the lag moves in a straight line: between turns the screen stays
// as it is and ages at one millisecond a millisecond; during a turn the
// values delivered go from the one sampled before it to the one sampled
// after it. So the median is taken over that line at evenly spaced times,
// not over the samples, which a long turn makes rare.
inline void Summarize(Figures& figures) {
  const size_t samples = figures.series.size();
  if (samples == 0) return;
  const double end = figures.series.back().first;
  constexpr int kPoints = 20000;
  std::vector<double> evenly;
  for (int target = 0; target < kTargets; ++target) {
    size_t at = 0;
    for (int point = 0; point <= kPoints; ++point) {
      const double time = end * point / kPoints;
      while (at + 1 < samples && figures.series[at + 1].first < time) ++at;
      double lag = figures.behindMs[at * kTargets + static_cast<size_t>(target)];
      if (at + 1 < samples && time >= figures.series[at].first) {
        double next = figures.behindMs[(at + 1) * kTargets + static_cast<size_t>(target)];
        double span = figures.series[at + 1].first - figures.series[at].first;
        double part = span > 0 ? (time - figures.series[at].first) / span : 0;
        lag += (next - lag) * part;
      }
      evenly.push_back(time < figures.series[0].first ? 0 : lag);
    }
  }
  std::sort(evenly.begin(), evenly.end());
  figures.medianBehindMs = evenly[evenly.size() / 2];
  figures.worstBehindMs = *std::max_element(figures.behindMs.begin(), figures.behindMs.end());
}

// What the calls of a flood of `calls` from `workers` workers send to each target.
inline Sent WhatIsSent(int workers, int64_t calls) {
  Sent sent;
  for (int w = 0; w < workers; ++w) {
    int64_t share = calls / workers + (w < calls % workers ? 1 : 0);
    for (int64_t index = 0; index < share; ++index) {
      int target = TargetOf(index);
      ++sent.calls[target];
      sent.sum[target] += static_cast<uint64_t>(Encode(w, index));
    }
  }
  return sent;
}

// The samples of a run as "[[ms, ms], ...]", at most about `points` of them
// (the worst of each stretch kept, so no peak is lost).
inline std::string SeriesJson(const Figures& figures, size_t points = 400) {
  std::string json = "[";
  size_t step = std::max<size_t>(1, figures.series.size() / points);
  for (size_t first = 0; first < figures.series.size(); first += step) {
    double time = figures.series[first].first;
    double worst = 0;
    for (size_t i = first; i < std::min(first + step, figures.series.size()); ++i) {
      worst = std::max(worst, figures.series[i].second);
    }
    char item[64];
    std::snprintf(item, sizeof item, "%s[%.3f, %.3f]", first == 0 ? "" : ", ", time, worst);
    json += item;
  }
  return json + "]";
}

}  // namespace flood
