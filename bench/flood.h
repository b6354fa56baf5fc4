// A flood: worker threads make a fixed number of calls in all, as fast as
// they can, on the targets of a window (two progress bars' values, two
// labels' texts and the cells of a list box, repainted in turn), while the
// main thread runs an event loop that turns every millisecond and the host
// spends about a microsecond on each change it shows (a repaint). The same
// run for every system that carries the calls to the main thread: the
// plug-in with merging on and off and its floor on the bare host, Qt's
// queued invocation, GLib's idle sources, and a worker that throttles by
// hand.
//
// Before and after each turn, and during a long turn from inside the host's
// repaint, the main thread samples what the user sees: how far behind the
// latest call each target's shown value is, the requests pending and the
// bytes the allocator holds. Framework-free, so the bare host's program and
// the peers' programs share it.
#pragma once

#include <algorithm>
#include <array>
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

// The targets, numbered: the progress bars (a value), the labels (a text),
// then the list box's cells (a repaint of one cell). A worker's call i goes
// to the set i % kTargetSets: one of the four bars and labels, which every
// worker calls, or, for the last set, the next of that worker's own cells
// in turn (worker w of W owns the cells w, w + W, w + 2W, ...).
constexpr int kBars = 2;
constexpr int kLabels = 2;
constexpr int kListRows = 200;
constexpr int kListColumns = 10;
constexpr int kCells = kListRows * kListColumns;
constexpr int kSharedTargets = kBars + kLabels;
constexpr int kTargets = kSharedTargets + kCells;
constexpr int kTargetSets = kSharedTargets + 1;

constexpr int kWorkerCounts[] = {1, 4, 16};
constexpr int64_t kDefaultCalls = 1000000;
constexpr std::chrono::nanoseconds kTurnPeriod = std::chrono::milliseconds(1);
constexpr int64_t kRepaintNanoseconds = 1000;  // what the host spends on one change it shows
constexpr int64_t kStampEvery = 64;            // calls between two time stamps of a worker

enum class Kind { kBar, kLabel, kCell };

inline Kind KindOf(int target) {
  if (target < kBars) return Kind::kBar;
  return target < kSharedTargets ? Kind::kLabel : Kind::kCell;
}
inline bool IsLabel(int target) { return KindOf(target) == Kind::kLabel; }
inline bool IsCell(int target) { return KindOf(target) == Kind::kCell; }
inline int CellOf(int target) { return target - kSharedTargets; }
inline int CellTarget(int cell) { return kSharedTargets + cell; }
inline int64_t RowOf(int cell) { return cell / kListColumns; }
inline int64_t ColumnOf(int cell) { return cell % kListColumns; }
inline int CellAt(int64_t row, int64_t column) { return static_cast<int>(row * kListColumns + column); }

// The texts a label's calls carry: the call's number as text, or that
// number followed by spaces to 16 KiB, a long message, for the memory a
// waiting text holds. A benchmark's name carries the variant's name.
struct Texts {
  const char* name;
  size_t bytes;  // 0: the number alone
};
constexpr Texts kShortTexts{"ShortTexts", 0};
constexpr Texts kLongTexts{"Texts16KiB", 16384};

// The number `value` as text, padded with spaces to `bytes` when that is
// longer, in `buffer`; returns its length.
inline size_t WriteText(int64_t value, size_t bytes, std::string& buffer) {
  buffer = std::to_string(value);
  if (buffer.size() < bytes) buffer.resize(bytes, ' ');
  return buffer.size();
}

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
inline double Milliseconds(int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// Every call carries its worker and its index among that worker's calls, so
// the value a target shows tells which call it came from.
inline int64_t Encode(int worker, int64_t index) { return (static_cast<int64_t>(worker) << 40) | index; }
inline int DecodeWorker(int64_t value) { return static_cast<int>(value >> 40); }
inline int64_t DecodeIndex(int64_t value) { return value & ((int64_t{1} << 40) - 1); }

// How the calls of `workers` workers are spread over the targets.
struct Spread {
  int workers;

  int CellsOf(int worker) const { return (kCells - worker + workers - 1) / workers; }

  int TargetOf(int worker, int64_t index) const {
    const int set = static_cast<int>(index % kTargetSets);
    if (set < kSharedTargets) return set;
    const int64_t turn = index / kTargetSets;  // the worker's cell calls before this one
    return CellTarget(worker + workers * static_cast<int>(turn % CellsOf(worker)));
  }

  // A worker's calls on `target` have the indexes first, first + stride,
  // ...; first is -1 when the target is not one of the worker's.
  struct Calls {
    int64_t first;
    int64_t stride;
  };
  Calls On(int target, int worker) const {
    if (!IsCell(target)) return {target, kTargetSets};
    const int cell = CellOf(target);
    if (cell % workers != worker) return {-1, 1};
    return {int64_t{kTargetSets} * (cell / workers) + kSharedTargets, int64_t{kTargetSets} * CellsOf(worker)};
  }

  // The index of the worker's last call on `target` among its first `made`
  // calls; -1 when it made none there.
  int64_t LastOn(int target, int worker, int64_t made) const {
    const Calls calls = On(target, worker);
    if (calls.first < 0 || calls.first >= made) return -1;
    return calls.first + calls.stride * ((made - 1 - calls.first) / calls.stride);
  }
};

// Bytes the allocator has handed out and not taken back (every thread); 0
// where it cannot tell. The program links allocation_counter.cpp.
inline int64_t AllocatedBytes() { return CountedBytes(); }

// The share of the calls one worker makes.
inline int64_t ShareOf(int worker, int workers, int64_t calls) {
  return calls / workers + (worker < calls % workers ? 1 : 0);
}

// What the calls sent to each target, for a system's own checks.
struct Sent {
  std::vector<uint64_t> calls = std::vector<uint64_t>(kTargets);
  std::vector<uint64_t> sum = std::vector<uint64_t>(kTargets);  // of the values, modulo 2^64
};

// What the calls of a flood of `calls` from `workers` workers send to each target.
inline Sent WhatIsSent(int workers, int64_t calls) {
  Sent sent;
  const Spread spread{workers};
  for (int w = 0; w < workers; ++w) {
    const int64_t share = ShareOf(w, workers, calls);
    for (int64_t index = 0; index < share; ++index) {
      const auto target = static_cast<size_t>(spread.TargetOf(w, index));
      ++sent.calls[target];
      sent.sum[target] += static_cast<uint64_t>(Encode(w, index));
    }
  }
  return sent;
}

// A list box's cells as the program and the screen hold them: the data of
// each cell, written by the worker that owns it before that worker asks for
// the cell's repaint, and what each repaint, on the main thread, put on the
// screen: the cell's data as it is then.
struct Cells {
  std::vector<std::atomic<int64_t>> data = std::vector<std::atomic<int64_t>>(kCells);
  std::vector<int64_t> shown = std::vector<int64_t>(kCells, -1);
  std::vector<uint64_t> repaints = std::vector<uint64_t>(kCells);

  void Write(int cell, int64_t value) { data[static_cast<size_t>(cell)].store(value, std::memory_order_relaxed); }
  void Repaint(int cell) {
    const auto at = static_cast<size_t>(cell);
    shown[at] = data[at].load(std::memory_order_relaxed);
    ++repaints[at];
  }
  int64_t Shown(int cell) const { return shown[static_cast<size_t>(cell)]; }
  uint64_t Repaints(int cell) const { return repaints[static_cast<size_t>(cell)]; }
};

// The checks of a peer's widgets, each of which counts the changes it
// received and adds up the values shown (fields `received` and `sum`), and
// of its cells.
template <typename Widget>
int64_t Undelivered(const Widget (&widgets)[kSharedTargets], const Cells& cells, int64_t made) {
  uint64_t delivered = 0;
  for (const Widget& widget : widgets) delivered += widget.received;
  for (int cell = 0; cell < kCells; ++cell) delivered += cells.Repaints(cell);
  return made - static_cast<int64_t>(delivered);
}

inline std::string CellsProblem(const Cells& cells, const Sent& sent) {
  for (int cell = 0; cell < kCells; ++cell) {
    if (cells.Repaints(cell) != sent.calls[static_cast<size_t>(CellTarget(cell))]) {
      return "cell " + std::to_string(cell) + " was repainted " + std::to_string(cells.Repaints(cell)) +
             " times where " + std::to_string(sent.calls[static_cast<size_t>(CellTarget(cell))]) + " were asked for";
    }
  }
  return "";
}

template <typename Widget>
std::string DeliveryProblem(const Widget (&widgets)[kSharedTargets], const Cells& cells, const Sent& sent) {
  for (int target = 0; target < kSharedTargets; ++target) {
    const Widget& widget = widgets[target];
    const auto at = static_cast<size_t>(target);
    if (widget.received != sent.calls[at]) return "not every call was delivered exactly once";
    if (!IsLabel(target) && widget.sum != sent.sum[at]) return "the values shown are not those posted";
  }
  return CellsProblem(cells, sent);
}

// How long the shown values stayed how far behind, over every target of a
// group and the whole flood: between two samples a target's lag moves in a
// straight line (between turns the screen only ages; during a turn the
// values delivered go from the one sampled before to the one sampled
// after), which spreads its time evenly over the lags in between. Kept in
// bins a 64th of a power of two wide (exact below 64 ns), the spread added
// in constant time per line: what a full bin gains is kept as a density and
// summed at the end.
class LagDistribution {
 public:
  // A target's lag going from `from` to `to` nanoseconds over `duration`.
  void AddLine(int64_t from, int64_t to, int64_t duration) {
    if (duration <= 0) return;
    const auto time = static_cast<double>(duration);
    total_ += time;
    int64_t low = std::max<int64_t>(0, std::min(from, to));
    int64_t high = std::min(std::max<int64_t>(0, std::max(from, to)), kLargest);
    const int first = BinOf(low);
    const int last = BinOf(high);
    if (first == last) {
      mass_[static_cast<size_t>(first)] += time;
      return;
    }
    const double density = time / static_cast<double>(high - low);  // per nanosecond of lag
    mass_[static_cast<size_t>(first)] += density * static_cast<double>(LowerEdge(first + 1) - low);
    mass_[static_cast<size_t>(last)] += density * static_cast<double>(high - LowerEdge(last));
    densityChange_[static_cast<size_t>(first) + 1] += density;
    densityChange_[static_cast<size_t>(last)] -= density;
  }

  // The lag exceeded for half of the time, in nanoseconds.
  double Median() const {
    if (total_ <= 0) return 0;
    double density = 0;
    double before = 0;
    for (int bin = 0; bin < kBins; ++bin) {
      density += densityChange_[static_cast<size_t>(bin)];
      const double width = static_cast<double>(LowerEdge(bin + 1) - LowerEdge(bin));
      const double mass = mass_[static_cast<size_t>(bin)] + density * width;
      if (before + mass >= total_ / 2) {
        const double part = mass > 0 ? (total_ / 2 - before) / mass : 0;
        return static_cast<double>(LowerEdge(bin)) + part * width;
      }
      before += mass;
    }
    return static_cast<double>(kLargest);
  }

 private:
  static constexpr int kSubBins = 64;
  static constexpr int kGroups = 40;  // up to 2^45 ns, some nine hours
  static constexpr int kBins = kSubBins * kGroups;
  static constexpr int64_t kLargest = (int64_t{1} << (kGroups + 5)) - 1;

  // Bins below 64 ns are a nanosecond wide; above, group g (from 1) holds
  // 64 bins of 2^(g-1) ns from 64 * 2^(g-1).
  static int BinOf(int64_t lag) {
    if (lag < kSubBins) return static_cast<int>(lag);
    int width = 0;
    for (uint64_t rest = static_cast<uint64_t>(lag); rest != 0; rest >>= 1) ++width;
    const int group = width - 6;
    return group * kSubBins + static_cast<int>((lag >> (group - 1)) - kSubBins);
  }
  static int64_t LowerEdge(int bin) {
    if (bin < kSubBins) return bin;
    const int group = bin / kSubBins;
    return (int64_t{kSubBins} + bin % kSubBins) << (group - 1);
  }

  std::array<double, kBins + 1> mass_{};
  std::array<double, kBins + 1> densityChange_{};
  double total_ = 0;
};

struct Figures {
  double worstBehindMs = 0;      // the bars and labels
  double medianBehindMs = 0;     // over the time each sample stayed on the screen
  double worstTextBehindMs = 0;  // the labels alone
  double worstCellBehindMs = 0;  // the cells
  double medianCellBehindMs = 0;
  int64_t mostPending = 0;
  int64_t mostBytes = 0;  // above what was held before the flood
  int64_t busyNs = 0;     // the main thread's turns, added up, less the samples taken inside them
  int64_t workerNs = 0;   // the workers' posting loops, added up
  int64_t calls = 0;
  int64_t turns = 0;
  int64_t samples = 0;
  int64_t changesShown = 0;  // repaints: property sets and cells the host showed
  int64_t longestTurnNs = 0;
  int64_t floodNs = 0;      // from the first call to the last delivery
  int lastValuesShown = 0;  // targets showing a last call once drained
  // Per sample: milliseconds since the start, the worst of the bars and
  // labels, the worst cell.
  struct Sample {
    double ms;
    double worstMs;
    double worstCellMs;
  };
  std::vector<Sample> series;
};

namespace detail {

struct alignas(64) Worker {
  int64_t calls = 0;                         // this worker's share
  std::vector<std::atomic<int64_t>> stamps;  // ns since the start, at calls 0, 64, 128, ...
  std::atomic<int64_t> made{0};              // calls made so far
  std::atomic<bool> done{false};
  int64_t postingNs = 0;
};

// The sample a repaint takes inside a turn, at most once a turn period;
// set by Run around each turn, read on the main thread only.
struct InTurnSampler {
  void (*sample)(void*) = nullptr;
  void* context = nullptr;
  Clock::time_point next;
};
inline InTurnSampler inTurn;
inline int64_t repaints = 0;  // changes shown so far, on the main thread

constexpr size_t kReservedSamples = size_t{1} << 16;

}  // namespace detail

// The host's repaint of one change, on the main thread: busy for
// kRepaintNanoseconds, and during a turn that has run longer than a turn
// period since the last sample, a sample of the screen.
inline void Repaint() {
  const Clock::time_point end = Clock::now() + std::chrono::nanoseconds(kRepaintNanoseconds);
  Clock::time_point now;
  do {
    now = Clock::now();
  } while (now < end);
  ++detail::repaints;
  if (detail::inTurn.sample != nullptr && now >= detail::inTurn.next) detail::inTurn.sample(detail::inTurn.context);
}

// Runs one flood through `system`, which provides:
//   void Post(int worker, int target, int64_t value)   on a worker: the call
//   void Finish(int worker)      on a worker, after its last call (a throttle posts what it held back)
//   void Turn()                  one turn of the main thread's event loop, calling Repaint() for
//                                every change shown
//   int64_t Shown(int target)    the value the target shows, -1 before any
//   int64_t Pending(int64_t made)  requests waiting now, `made` calls having been made (main thread)
// The loop ends once every worker is done and nothing is pending.
template <typename System>
Figures Run(System& system, int workers, int64_t calls) {
  const Spread spread{workers};
  std::vector<detail::Worker> state(static_cast<size_t>(workers));
  for (int w = 0; w < workers; ++w) {
    detail::Worker& worker = state[static_cast<size_t>(w)];
    worker.calls = ShareOf(w, workers, calls);
    worker.stamps = std::vector<std::atomic<int64_t>>(static_cast<size_t>(worker.calls / kStampEvery + 1));
  }
  Figures figures;
  figures.calls = calls;
  figures.series.reserve(detail::kReservedSamples);
  LagDistribution sharedLags;
  LagDistribution cellLags;
  std::vector<int64_t> lastLag(kTargets, 0);
  int64_t lastSampleNs = 0;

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
        system.Post(w, spread.TargetOf(w, index), Encode(w, index));
        worker.made.store(index + 1, std::memory_order_release);
      }
      system.Finish(w);
      worker.postingNs = Nanoseconds(Clock::now() - begin);
      worker.done.store(true, std::memory_order_release);
    });
  }
  // Taken once the threads exist, so that only the flood's own blocks count.
  const int64_t bytesBefore = AllocatedBytes();

  // The time of the call with this index of this worker, to a stamp's precision.
  auto timeOf = [&state](int worker, int64_t index) {
    return state[static_cast<size_t>(worker)].stamps[static_cast<size_t>(index / kStampEvery)].load(
        std::memory_order_relaxed);
  };
  // Whether a value is the last call its worker makes on its target.
  auto isLast = [&](int target, int64_t value) {
    const int worker = DecodeWorker(value);
    if (value < 0 || worker >= workers) return false;
    const int64_t index = DecodeIndex(value);
    return spread.TargetOf(worker, index) == target &&
           index == spread.LastOn(target, worker, state[static_cast<size_t>(worker)].calls);
  };
  // When a worker began its call with this index, in nanoseconds since the
  // start, to a stamp's precision; -1 while it has not reached that call. A
  // call under way counts: the program asked for it then, though its post
  // has not returned.
  auto begunAt = [&state, &timeOf](int worker, int64_t index) -> int64_t {
    const detail::Worker& of = state[static_cast<size_t>(worker)];
    const int64_t made = of.made.load(std::memory_order_acquire);
    if (index >= of.calls || index > made) return -1;
    // A stamp is written before the first call of its stretch: known once
    // that call is made, else the stretch before gives the time.
    if (made > index / kStampEvery * kStampEvery) return timeOf(worker, index);
    return index == 0 ? 0 : timeOf(worker, index - 1);
  };
  // How far behind the calls made on `target` its shown value is at `now`,
  // in nanoseconds: the time since the first call it does not show was
  // begun. While it shows nothing, since the first call on it; once it
  // shows a worker's last call on it and the workers are done, 0. The bars
  // and labels are called by every worker, each every few calls, so a later
  // call than the one shown has been made whenever the workers are still
  // calling; a cell has one worker, whose next call on it says.
  auto behind = [&](int target, int64_t now, bool allDone) -> int64_t {
    const int64_t shown = system.Shown(target);
    if (shown < 0) {
      int64_t first = -1;
      for (int w = 0; w < workers; ++w) {
        const Spread::Calls on = spread.On(target, w);
        const int64_t begun = on.first < 0 ? -1 : begunAt(w, on.first);
        if (begun >= 0) first = first < 0 ? begun : std::min(first, begun);
      }
      return first < 0 ? 0 : now - first;
    }
    if (allDone && isLast(target, shown)) return 0;
    const int worker = DecodeWorker(shown);
    const int64_t index = DecodeIndex(shown);
    if (!IsCell(target)) return now - timeOf(worker, index);
    const int64_t next = begunAt(worker, index + spread.On(target, worker).stride);
    return next < 0 ? 0 : now - next;
  };
  auto finished = [&state] {
    return std::all_of(state.begin(), state.end(),
                       [](const detail::Worker& worker) { return worker.done.load(std::memory_order_acquire); });
  };
  auto madeSoFar = [&state] {
    int64_t made = 0;
    for (const detail::Worker& worker : state) made += worker.made.load(std::memory_order_acquire);
    return made;
  };
  // One sample of what the user sees, the requests waiting and the bytes
  // held; returns the requests waiting.
  auto sample = [&]() -> int64_t {
    const bool allDone = finished();
    const int64_t pending = system.Pending(madeSoFar());
    figures.mostPending = std::max(figures.mostPending, pending);
    figures.mostBytes = std::max(figures.mostBytes, AllocatedBytes() - bytesBefore);
    const int64_t now = Nanoseconds(Clock::now() - start);
    int64_t worstShared = 0;
    int64_t worstCell = 0;
    for (int target = 0; target < kTargets; ++target) {
      const int64_t lag = behind(target, now, allDone);
      (IsCell(target) ? cellLags : sharedLags).AddLine(lastLag[static_cast<size_t>(target)], lag, now - lastSampleNs);
      lastLag[static_cast<size_t>(target)] = lag;
      if (IsCell(target)) {
        worstCell = std::max(worstCell, lag);
      } else {
        worstShared = std::max(worstShared, lag);
        if (IsLabel(target)) figures.worstTextBehindMs = std::max(figures.worstTextBehindMs, Milliseconds(lag));
      }
    }
    lastSampleNs = now;
    figures.worstBehindMs = std::max(figures.worstBehindMs, Milliseconds(worstShared));
    figures.worstCellBehindMs = std::max(figures.worstCellBehindMs, Milliseconds(worstCell));
    figures.series.push_back({Milliseconds(now), Milliseconds(worstShared), Milliseconds(worstCell)});
    ++figures.samples;
    return pending;
  };
  // Inside a turn: the sample's own time is not the turn's work.
  int64_t sampledInTurnNs = 0;
  auto sampleInTurn = [&] {
    const Clock::time_point begin = Clock::now();
    sample();
    const Clock::time_point end = Clock::now();
    sampledInTurnNs += Nanoseconds(end - begin);
    detail::inTurn.next = end + kTurnPeriod;
  };

  detail::repaints = 0;
  start = Clock::now();
  go.store(true, std::memory_order_release);
  Clock::time_point nextTurn = start + kTurnPeriod;
  for (;;) {
    std::this_thread::sleep_until(nextTurn);
    const bool allDone = finished();
    if (sample() == 0 && allDone) break;
    sampledInTurnNs = 0;
    const Clock::time_point turnStart = Clock::now();
    detail::inTurn = {[](void* context) { (*static_cast<decltype(sampleInTurn)*>(context))(); }, &sampleInTurn,
                      turnStart + kTurnPeriod};
    system.Turn();
    detail::inTurn = {};
    const Clock::time_point turnEnd = Clock::now();
    const int64_t turnNs = Nanoseconds(turnEnd - turnStart) - sampledInTurnNs;
    figures.busyNs += turnNs;
    figures.longestTurnNs = std::max(figures.longestTurnNs, turnNs);
    ++figures.turns;
    sample();
    nextTurn = std::max(turnStart + kTurnPeriod, turnEnd);
  }
  figures.floodNs = Nanoseconds(Clock::now() - start);
  figures.changesShown = detail::repaints;
  for (std::thread& thread : threads) thread.join();
  for (const detail::Worker& worker : state) figures.workerNs += worker.postingNs;
  for (int target = 0; target < kTargets; ++target) {
    if (isLast(target, system.Shown(target))) ++figures.lastValuesShown;
  }
  figures.medianBehindMs = sharedLags.Median() / 1e6;
  figures.medianCellBehindMs = cellLags.Median() / 1e6;
  return figures;
}

// The samples of a run as "[[ms, ms, ms], ...]": the time, the worst of the
// bars and labels, the worst cell; every sample.
inline std::string SeriesJson(const Figures& figures) {
  std::string json = "[";
  for (size_t at = 0; at < figures.series.size(); ++at) {
    const Figures::Sample& sample = figures.series[at];
    char item[96];
    std::snprintf(item, sizeof item, "%s[%.3f, %.3f, %.3f]", at == 0 ? "" : ", ", sample.ms, sample.worstMs,
                  sample.worstCellMs);
    json += item;
  }
  return json + "]";
}

}  // namespace flood
