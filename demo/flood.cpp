// The flood's rounds. The worker records when it made each call, so the
// main thread can tell not only how many values the bar is behind but how
// old the value it shows is.
#include "flood.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "terminal_view.h"

namespace demo {
namespace {

using Clock = std::chrono::steady_clock;
using simhost::Argument;

// Every kTextEvery-th call on the bar also sets the label.
constexpr int64_t kTextEvery = 1000;
// The worker calls in bursts with a short rest between them, a pace far
// beyond what the main thread shows, but one that leaves it the processor
// to show it with.
constexpr int64_t kBurst = 500;
constexpr std::chrono::microseconds kRest{500};
// A turn of the main thread's event loop also paints; here it sleeps this
// long instead.
constexpr std::chrono::milliseconds kTurnPause{2};
constexpr std::chrono::milliseconds kLinePeriod{100};

int64_t Integer(const simhost::Object* object, const char* name) {
  auto found = object->integers.find(name);
  return found == object->integers.end() ? 0 : found->second;
}

std::string Text(const simhost::Object* object) {
  auto found = object->strings.find("Text");
  return found == object->strings.end() || !found->second ? "" : *found->second;
}

// Calls per round on the bar, and what a task costs the main thread. The
// in-memory host runs a task in about a microsecond, a real user interface
// takes longer to show the change (the bar repaints), so the main thread
// spends `taskCost` more per task it ran. Real windows (under Wine) cost far
// more than that of themselves, so they get fewer calls and no extra cost.
struct Pace {
  int64_t calls;
  std::chrono::microseconds taskCost;
};
constexpr Pace kInMemoryPace{100000, std::chrono::microseconds{20}};
constexpr Pace kRealWindowsPace{5000, std::chrono::microseconds{0}};

std::string ItemText(int64_t item, int64_t calls) {
  return "Item " + std::to_string(item) + " of " + std::to_string(calls);
}

std::string CountText(const PlugInCounts& counts, const char* count) {
  std::optional<int64_t> value = counts.Read(count);
  return value ? std::to_string(*value) : "?";
}

// With merging off the plug-in times only a sample of the calls, so the
// longest wait may be longer than the figure.
std::string WaitText(const PlugInCounts& counts, bool merging) {
  std::optional<int64_t> value = counts.Read(kLongestWait);
  if (!value) return "?";
  return std::to_string(*value / 1000) + " ms" + (merging ? "" : " (of the calls timed: with merging off, a sample)");
}

// One round's worker: the bar's range, then every value in turn, the label
// now and then; it notes when it made each call and the last value called.
class FloodWorker {
 public:
  FloodWorker(Driver& driver, const Scene& scene, int64_t calls, Clock::time_point start)
      : calls_(calls), calledAt_(static_cast<size_t>(calls) + 1), start_(start) {
    thread_ = std::thread([this, &driver, &scene] { Run(driver, scene); });
  }
  ~FloodWorker() { thread_.join(); }
  FloodWorker(const FloodWorker&) = delete;
  FloodWorker& operator=(const FloodWorker&) = delete;

  // The calls a round makes: the bar's range (two), every value, and the
  // label every kTextEvery-th value. The plug-in counts each of them.
  static int64_t CallsMade(int64_t values) { return 2 + values + values / kTextEvery; }

  bool Done() const { return done_; }
  int64_t Latest() const { return latest_; }
  Clock::time_point DoneAt() const { return start_ + Clock::duration(doneAt_.load()); }
  // How long ago the call that set `value` was made; nothing if unknown.
  std::optional<std::chrono::milliseconds> AgeOf(int64_t value, Clock::time_point now) const {
    if (value < 1 || value > calls_) return std::nullopt;
    Clock::rep at = calledAt_[static_cast<size_t>(value)].load(std::memory_order_relaxed);
    if (at == 0) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - (start_ + Clock::duration(at)));
  }

 private:
  void Run(Driver& driver, const Scene& scene) {
    driver.Call(scene.bar, "SetMinimumThreadSafeKZR", {Argument::Integer(0)});
    driver.Call(scene.bar, "SetMaximumThreadSafeKZR", {Argument::Integer(calls_)});
    for (int64_t value = 1; value <= calls_; ++value) {
      calledAt_[static_cast<size_t>(value)].store((Clock::now() - start_).count(), std::memory_order_relaxed);
      driver.Call(scene.bar, "SetValueThreadSafeKZR", {Argument::Integer(value)});
      if (value % kTextEvery == 0) {
        driver.Call(scene.status, "SetTextThreadSafeKZR", {Argument::Text(driver.NewText(ItemText(value, calls_)))});
      }
      latest_ = value;
      if (value % kBurst == 0) std::this_thread::sleep_for(kRest);
    }
    doneAt_ = (Clock::now() - start_).count();
    done_ = true;
  }

  int64_t calls_;
  std::vector<std::atomic<Clock::rep>> calledAt_;  // since start_; 0 until called
  Clock::time_point start_;
  std::atomic<int64_t> latest_{0};
  std::atomic<Clock::rep> doneAt_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct Totals {
  int64_t deferred = 0, merged = 0, delivered = 0, dropped = 0;
};

Totals ReadTotals(const PlugInCounts& counts) {
  Totals totals;
  totals.deferred = counts.Read(kCallsDeferred).value_or(0);
  totals.merged = counts.Read(kCallsMerged).value_or(0);
  totals.delivered = counts.Read(kRequestsDelivered).value_or(0);
  totals.dropped = counts.Read(kRequestsDropped).value_or(0);
  return totals;
}

// One round, with merging as it is set; true if the bar and the label ended
// showing the worker's last call.
bool RunRound(simhost::Host& host, const Scene& scene, Driver& driver, const PlugInCounts& counts, const Pace& pace,
              bool merging, TraceEcho& trace, FloodResult& result) {
  Totals before = ReadTotals(counts);
  size_t turnsBefore = result.turns;
  int64_t mostPending = 0, mostBehind = 0;
  std::chrono::milliseconds oldest{0};
  std::optional<Clock::time_point> caughtUpAt;
  Clock::time_point start = Clock::now(), nextLine = start + kLinePeriod;
  {
    FloodWorker worker(driver, scene, pace.calls, start);
    while (!worker.Done() || host.TaskCount() > 0) {
      size_t served = host.Pump();
      result.served += served;
      ++result.turns;
      Clock::time_point busyUntil = Clock::now() + pace.taskCost * static_cast<int64_t>(served);
      while (Clock::now() < busyUntil) {
      }
      Clock::time_point now = Clock::now();
      int64_t latest = worker.Latest(), shown = Integer(scene.bar, "Value");
      int64_t pending = counts.Read(kRequestsPending).value_or(static_cast<int64_t>(host.TaskCount()));
      std::optional<std::chrono::milliseconds> age = worker.AgeOf(shown, now);
      mostPending = std::max(mostPending, pending);
      mostBehind = std::max(mostBehind, latest - shown);
      if (age) oldest = std::max(oldest, *age);
      if (worker.Done() && !caughtUpAt && shown == pace.calls) caughtUpAt = now;
      if (now >= nextLine) {
        auto at = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
        std::printf("  %5lld ms  worker at %6lld  bar at %6lld  %6lld behind  %6lld pending  showing a call %s old\n",
                    static_cast<long long>(at.count()), static_cast<long long>(latest), static_cast<long long>(shown),
                    static_cast<long long>(latest - shown), static_cast<long long>(pending),
                    age ? (std::to_string(age->count()) + " ms").c_str() : "(none yet)");
        std::fflush(stdout);
        trace.Forward();
        nextLine = now + kLinePeriod;
      }
      std::this_thread::sleep_for(kTurnPause);
    }
    trace.Forward();
    if (!caughtUpAt) caughtUpAt = Clock::now();
    auto workerTook = std::chrono::duration_cast<std::chrono::milliseconds>(worker.DoneAt() - start);
    auto lag = std::chrono::duration_cast<std::chrono::milliseconds>(*caughtUpAt - worker.DoneAt());
    std::chrono::duration<double, std::milli> took = worker.DoneAt() - start;
    const int64_t made = FloodWorker::CallsMade(pace.calls);
    std::printf(
        "  the worker made %lld calls (%lld values on the bar, 2 for its range, %lld texts on the label)\n"
        "  in %lld ms: %.0f calls a millisecond, measured\n"
        "  the worker made its last call after %lld ms; the bar showed it %lld ms later, after %zu turns\n"
        "  of the event loop (the window painted as often)\n",
        static_cast<long long>(made), static_cast<long long>(pace.calls),
        static_cast<long long>(pace.calls / kTextEvery), static_cast<long long>(workerTook.count()),
        took.count() > 0 ? static_cast<double>(made) / took.count() : 0.0, static_cast<long long>(workerTook.count()),
        static_cast<long long>(lag.count()), result.turns - turnsBefore);
  }
  Totals after = ReadTotals(counts);
  std::printf(
      "  at worst %lld values behind, %lld requests pending, showing a call %lld ms old\n"
      "  counts: %lld calls deferred, %lld merged, %lld requests delivered, %lld dropped; "
      "most pending ever %s, longest wait ever %s\n",
      static_cast<long long>(mostBehind), static_cast<long long>(mostPending), static_cast<long long>(oldest.count()),
      static_cast<long long>(after.deferred - before.deferred), static_cast<long long>(after.merged - before.merged),
      static_cast<long long>(after.delivered - before.delivered),
      static_cast<long long>(after.dropped - before.dropped), CountText(counts, kMostRequestsPending).c_str(),
      WaitText(counts, merging).c_str());
  bool caughtUp = Integer(scene.bar, "Value") == pace.calls && Text(scene.status) == ItemText(pace.calls, pace.calls);
  if (!caughtUp) {
    std::printf("  the bar shows %lld and the label \"%s\": NOT the worker's last call\n",
                static_cast<long long>(Integer(scene.bar, "Value")), Text(scene.status).c_str());
  }
  return caughtUp;
}

}  // namespace

PlugInCounts::PlugInCounts(simhost::Host& host) : host_(host) {
  complete_ = true;
  for (const char* count : {kCallsDeferred, kCallsMerged, kCallsRefused, kRequestsDelivered, kRequestsDropped,
                            kRequestsPending, kMostRequestsPending, kLongestWait}) {
    complete_ = complete_ && Read(count).has_value();
  }
}

bool PlugInCounts::SetMerging(bool on) const {
  return host_.CallGlobal("SetMergingThreadSafeKZR", {Argument::Boolean(on ? 1 : 0)}).has_value();
}

std::optional<int64_t> PlugInCounts::Read(const char* count) const { return host_.CallGlobal(count); }

FloodResult RunFlood(simhost::Host& host, const Scene& scene, Driver& driver, const PlugInCounts& counts,
                     bool realWindows, TraceEcho& trace) {
  const Pace& pace = realWindows ? kRealWindowsPace : kInMemoryPace;
  FloodResult result;
  Clock::time_point start = Clock::now();
  std::string taskCost = pace.taskCost.count() == 0
                             ? "what the real window takes to show the change"
                             : std::to_string(pace.taskCost.count()) + " us (showing the change)";
  std::printf(
      "* flood: a worker sets the Downloads bar %lld times, in bursts of %lld calls with a %lld us rest\n"
      "  between them (the label every %lld), while the main thread runs its event loop: each task\n"
      "  it runs costs it %s, each turn %lld ms more (painting); a line every %lld ms\n",
      static_cast<long long>(pace.calls), static_cast<long long>(kBurst), static_cast<long long>(kRest.count()),
      static_cast<long long>(kTextEvery), taskCost.c_str(), static_cast<long long>(kTurnPause.count()),
      static_cast<long long>(kLinePeriod.count()));
  counts.SetMerging(false);
  std::printf("* round 1: merging off (the default), every call a request of its own\n");
  result.caughtUp = RunRound(host, scene, driver, counts, pace, false, trace, result) && result.caughtUp;
  ++result.rounds;
  if (!counts.Complete() || !counts.SetMerging(true)) {
    std::printf("* no round with merging: this plug-in does not register SetMergingThreadSafeKZR and its counts\n");
  } else {
    std::printf("* round 2: merging on, SetMergingThreadSafeKZR(True)\n");
    result.caughtUp = RunRound(host, scene, driver, counts, pace, true, trace, result) && result.caughtUp;
    ++result.rounds;
    counts.SetMerging(false);
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return result;
}

}  // namespace demo
