// The flood (flood.h) on the bare host: the plug-in with merging on and off,
// the floor (per-call delivery at the least cost), and a worker throttling
// by hand through the plug-in with merging off, posting a target at most
// once a millisecond, once forgetting and once remembering to post its last
// value at the end. Every change a target receives costs the host's main
// thread about a microsecond. Names: Flood/<system>/<texts>/threads:<workers>
// (see README.md).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bare_host/floors.h"
#include "bench/bare_host/scenarios.h"
#include "benchmark_main.h"
#include "flood_benchmark.h"

namespace {

using barehost::Object;
using barehost::String;

// The plug-in's merging switch and its counters, as the host program calls
// them: global methods it registered. Null where this build of the plug-in
// has none; only Merging() below calls the switch.
struct MergingMethods {
  void (*setMerging)(uint8_t) = nullptr;
  int64_t (*callsMerged)() = nullptr;
  int64_t (*requestsDelivered)() = nullptr;
  int64_t (*requestsPending)() = nullptr;
};
MergingMethods merging;

void FindMergingMethods(const barehost::BareHost& host) {
  merging.setMerging = reinterpret_cast<void (*)(uint8_t)>(host.RegisteredMethod("", "SetMergingThreadSafeKZR("));
  merging.callsMerged = reinterpret_cast<int64_t (*)()>(host.RegisteredMethod("", "CallsMergedThreadSafeKZR("));
  merging.requestsDelivered =
      reinterpret_cast<int64_t (*)()>(host.RegisteredMethod("", "RequestsDeliveredThreadSafeKZR("));
  merging.requestsPending = reinterpret_cast<int64_t (*)()>(host.RegisteredMethod("", "RequestsPendingThreadSafeKZR("));
}

// Switches the plug-in's merging; false when the plug-in has no switch, in
// which case merging is off, as it is by default.
bool Merging(bool on) {
  if (merging.setMerging == nullptr) return !on;
  merging.setMerging(on ? 1 : 0);
  return true;
}

int64_t Counter(int64_t (*counter)()) { return counter != nullptr ? counter() : 0; }

// The host program's strings: built on the worker for each text, dropped
// after the call as a program drops its temporaries.
String* (*buildString)(const char*, int32_t) = nullptr;
void (*unlockString)(String*) = nullptr;

String* TextOf(int64_t value, size_t bytes) {
  thread_local std::string buffer;
  const size_t length = flood::WriteText(value, bytes, buffer);
  return buildString(buffer.data(), static_cast<int32_t>(length));
}

int64_t ValueOf(const String* text) {
  if (text == nullptr) return -1;
  return std::strtoll(text->bytes.c_str(), nullptr, 10);
}

enum class Path { kLibrary, kFloor };

// The flood's window in the scene: fresh bars, labels and a list box, and
// how calls reach them.
class BareHostSystem {
 public:
  BareHostSystem(Path path, const flood::Texts& texts) : path_(path), textBytes_(texts.bytes) {
    barehost::Scene& scene = barehost::CurrentScene();
    for (int target = 0; target < flood::kSharedTargets; ++target) {
      targets_[target] = scene.host->NewControl(flood::IsLabel(target) ? "Label" : "Progressbar", scene.window);
    }
    listbox_ = scene.host->NewControl("Listbox", scene.window);
    mergedBefore_ = Counter(merging.callsMerged);
    deliveredBefore_ = Counter(merging.requestsDelivered);
    shown = this;
  }
  ~BareHostSystem() { shown = nullptr; }
  BareHostSystem(const BareHostSystem&) = delete;
  BareHostSystem& operator=(const BareHostSystem&) = delete;

  // The host's repaint of a change an object received: a cell's repaint
  // puts the cell's data on the screen.
  static void Repaint(Object* object) {
    if (shown != nullptr && object == shown->listbox_) {
      shown->cells_.Repaint(flood::CellAt(object->lastArguments[0], object->lastArguments[1]));
    }
    flood::Repaint();
  }

  void Post(int worker, int target, int64_t value) {
    (void)worker;
    Change change = Prepare(target, value);
    Call(target, change);
    Drop(change);
  }
  void Finish(int worker) { (void)worker; }
  void Turn() { barehost::CurrentScene().host->Pump(); }
  // The requests waiting: the library's own count where it has one (merged
  // requests share a background task), else the host's tasks, one per
  // request.
  int64_t Pending(int64_t made) const {
    (void)made;
    if (path_ == Path::kLibrary && merging.requestsPending != nullptr) return merging.requestsPending();
    return static_cast<int64_t>(barehost::CurrentScene().host->Tasks().Pending());
  }
  int64_t Shown(int target) const {
    if (flood::IsCell(target)) return cells_.Shown(flood::CellOf(target));
    const Object* object = targets_[target];
    if (object->received == 0) return -1;
    return flood::IsLabel(target) ? ValueOf(object->text) : object->value;
  }

  // Every call (or, merging, every request) received once, every reference
  // given back, no exception raised.
  std::string Problem(const flood::Sent& sent) const { return Problem(sent, sent.calls, true); }

 protected:
  // What the program does for a call before making it: the label's text made
  // (a temporary), the cell's data written.
  struct Change {
    int64_t value;
    String* text;
  };
  Change Prepare(int target, int64_t value) {
    if (flood::IsCell(target)) cells_.Write(flood::CellOf(target), value);
    return {value, flood::IsLabel(target) ? TextOf(value, textBytes_) : nullptr};
  }
  size_t TextBytes() const { return textBytes_; }
  static void Drop(const Change& change) {
    if (change.text != nullptr) unlockString(change.text);
  }

  void Call(int target, const Change& change) {
    barehost::Scene& scene = barehost::CurrentScene();
    const bool library = path_ == Path::kLibrary;
    if (flood::IsCell(target)) {
      const int cell = flood::CellOf(target);
      if (library) {
        scene.invalidateCell(listbox_, flood::RowOf(cell), flood::ColumnOf(cell));
      } else {
        barehost::FloorInvalidateCell(listbox_, flood::RowOf(cell), flood::ColumnOf(cell));
      }
      return;
    }
    Object* object = targets_[target];
    if (flood::IsLabel(target)) {
      if (library) {
        scene.setText(object, change.text);
      } else {
        barehost::FloorSetText(object, change.text);
      }
    } else if (library) {
      scene.setValue(object, change.value);
    } else {
      barehost::FloorSetValue(object, change.value);
    }
  }

  // `expected`: the calls each target should have received; `sums`: whether
  // their values must add up too (not where calls were left out).
  std::string Problem(const flood::Sent& sent, const std::vector<uint64_t>& expected, bool sums) const {
    barehost::BareHost& host = *barehost::CurrentScene().host;
    if (host.Tasks().Pending() != 0) return "background tasks left registered";
    if (host.RaisedExceptions() != 0) return "the plug-in raised a host exception";
    if (listbox_->references.load() != 1) return "a reference to the list box was not given back";
    const bool merged = Counter(merging.callsMerged) != mergedBefore_;
    uint64_t received = listbox_->received;
    for (int target = 0; target < flood::kSharedTargets; ++target) {
      const Object* object = targets_[target];
      const auto at = static_cast<size_t>(target);
      received += object->received;
      if (object->references.load() != 1) return "a reference to a target was not given back";
      if (object->text != nullptr && object->text->references.load() != 1) {
        return "a label's text holds a reference too many or too few";
      }
      if (merged) continue;
      if (object->received != expected[at]) {
        return "target " + std::to_string(target) + " received " + std::to_string(object->received) + " calls where " +
               std::to_string(expected[at]) + " were sent";
      }
      if (sums && !flood::IsLabel(target) && object->receivedSum != sent.sum[at]) {
        return "target " + std::to_string(target) + " received other values than were sent";
      }
    }
    if (!merged) {
      flood::Sent asked;
      asked.calls = expected;
      return flood::CellsProblem(cells_, asked);
    }
    // Each request delivered is one property set or repaint; every call
    // either made a request or joined one.
    uint64_t calls = 0;
    for (uint64_t toTarget : sent.calls) calls += toTarget;
    const int64_t delivered = Counter(merging.requestsDelivered) - deliveredBefore_;
    const int64_t joined = Counter(merging.callsMerged) - mergedBefore_;
    if (static_cast<int64_t>(received) != delivered) {
      return "the targets received " + std::to_string(received) + " property sets and repaints where the library " +
             "delivered " + std::to_string(delivered) + " requests";
    }
    if (static_cast<int64_t>(calls) != delivered + joined) {
      return std::to_string(calls) + " calls made, but " + std::to_string(delivered) + " delivered and " +
             std::to_string(joined) + " merged";
    }
    return "";
  }

 private:
  static inline BareHostSystem* shown = nullptr;  // the system whose cells the host repaints

  Path path_;
  size_t textBytes_;
  Object* targets_[flood::kSharedTargets] = {};
  Object* listbox_ = nullptr;
  flood::Cells cells_;
  int64_t mergedBefore_ = 0;
  int64_t deliveredBefore_ = 0;
};

// A worker that throttles by hand, as a user would: the program does its
// part of every call (the text made, the cell's data written) as in every
// other system, but a call on a target is posted (through the plug-in,
// merging off) only if that worker posted nothing to that target in the
// last millisecond; otherwise its value is kept, and posted at the end only
// if the worker remembers to.
class ThrottleSystem : public BareHostSystem {
 public:
  ThrottleSystem(int workers, bool postLast, const flood::Texts& texts)
      : BareHostSystem(Path::kLibrary, texts), postLast_(postLast), workers_(static_cast<size_t>(workers)) {}

  void Post(int worker, int target, int64_t value) {
    State& state = workers_[static_cast<size_t>(worker)];
    const auto at = static_cast<size_t>(target);
    Change change = Prepare(target, value);
    const flood::Clock::time_point now = flood::Clock::now();
    if (now - state.lastPost[at] >= flood::kTurnPeriod) {
      state.lastPost[at] = now;
      state.held[at] = -1;
      ++state.posted[at];
      Call(target, change);
    } else {
      state.held[at] = value;
    }
    Drop(change);
  }

  void Finish(int worker) {
    if (!postLast_) return;
    State& state = workers_[static_cast<size_t>(worker)];
    for (int target = 0; target < flood::kTargets; ++target) {
      const auto at = static_cast<size_t>(target);
      if (state.held[at] < 0) continue;
      ++state.posted[at];
      // The cell's data is already the held call's; a text is made again.
      Change change = {state.held[at], flood::IsLabel(target) ? TextOf(state.held[at], TextBytes()) : nullptr};
      Call(target, change);
      Drop(change);
    }
  }

  // What was posted, not what was called, is what the targets must have received.
  std::string Problem(const flood::Sent& sent) const {
    std::vector<uint64_t> posted(flood::kTargets);
    for (const State& state : workers_) {
      for (size_t at = 0; at < posted.size(); ++at) posted[at] += state.posted[at];
    }
    return BareHostSystem::Problem(sent, posted, false);
  }

 private:
  struct alignas(64) State {
    std::vector<flood::Clock::time_point> lastPost = std::vector<flood::Clock::time_point>(flood::kTargets);
    std::vector<int64_t> held = std::vector<int64_t>(flood::kTargets, -1);
    std::vector<uint64_t> posted = std::vector<uint64_t>(flood::kTargets);
  };
  bool postLast_;
  std::vector<State> workers_;
};

// Whether the flood counts what waits as requests: one worker makes three
// calls on each of a few targets (bars, a label, cells) with no turn in
// between. With merging on, each target's calls wait as one request, while
// the host may hold a single background task for them all; with merging
// off, every call is a request and a task. Null when the flood's count is
// the requests, else what it read.
const char* PendingProblem() {
  static std::string problem;
  const int targets[] = {
      0, 1, flood::kBars, flood::CellTarget(0), flood::CellTarget(1), flood::CellTarget(flood::kCells - 1)};
  constexpr int kRounds = 3;
  const auto keys = static_cast<int64_t>(std::size(targets));
  for (bool on : {true, false}) {
    if (!Merging(on)) continue;
    BareHostSystem system(Path::kLibrary, flood::kShortTexts);
    std::thread worker([&system, &targets] {
      int64_t index = 0;
      for (int round = 0; round < kRounds; ++round) {
        for (int target : targets) system.Post(0, target, flood::Encode(0, index++));
      }
    });
    worker.join();
    const int64_t calls = kRounds * keys;
    const int64_t pending = system.Pending(calls);
    const int64_t expected = on ? keys : calls;
    const int64_t counted = Counter(merging.requestsPending);
    const size_t tasks = barehost::CurrentScene().host->Tasks().Pending();
    barehost::CurrentScene().host->PumpUntilIdle();
    if (pending != expected && problem.empty()) {
      problem = std::string("with merging ") + (on ? "on" : "off") + ", " + std::to_string(calls) + " calls on " +
                std::to_string(keys) + " targets: the flood counts " + std::to_string(pending) + " waiting where " +
                std::to_string(expected) + " requests wait (the library's count " + std::to_string(counted) +
                ", the host's tasks " + std::to_string(tasks) + ")";
    }
  }
  Merging(false);
  return problem.empty() ? nullptr : problem.c_str();
}

void RegisterAll() {
  auto library = [](bool on, const flood::Texts& texts) {
    return [on, texts](int, int64_t) {
      Merging(on);
      return std::make_unique<BareHostSystem>(Path::kLibrary, texts);
    };
  };
  auto throttle = [](bool postLast, const flood::Texts& texts) {
    return [postLast, texts](int workers, int64_t) {
      Merging(false);
      return std::make_unique<ThrottleSystem>(workers, postLast, texts);
    };
  };
  // Texts of 16 KiB only for the systems whose waiting is bounded: a
  // per-call system keeps every waiting text, hundreds of thousands of them.
  for (const auto& variant : {std::pair{flood::kShortTexts, true}, std::pair{flood::kLongTexts, false}}) {
    const flood::Texts& texts = variant.first;
    const bool perCall = variant.second;
    if (merging.setMerging != nullptr) flood::RegisterFlood("MergingOn", texts, library(true, texts));
    if (perCall) {
      flood::RegisterFlood("MergingOff", texts, library(false, texts));
      flood::RegisterFlood("Floor", texts,
                           [texts](int, int64_t) { return std::make_unique<BareHostSystem>(Path::kFloor, texts); });
    }
    flood::RegisterFlood("HandThrottle", texts, throttle(false, texts), true);
    flood::RegisterFlood("HandThrottlePostingLast", texts, throttle(true, texts));
  }
  if (merging.setMerging == nullptr) {
    std::fprintf(stderr, "pellimore_flood_bench: this plug-in has no SetMergingThreadSafeKZR; MergingOn not run\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments = WithQuickDefaults(argc, argv);
  int count = 0;
  if (!InitializeBenchmarks(arguments, count)) return 1;
  try {
    barehost::CreateScene(static_cast<size_t>(flood::Calls()) + 1024);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pellimore_flood_bench: %s\n", error.what());
    return 1;
  }
  barehost::BareHost::SetRepaint(BareHostSystem::Repaint);
  FindMergingMethods(*barehost::CurrentScene().host);
  buildString = reinterpret_cast<String* (*)(const char*, int32_t)>(barehost::BareHost::Resolve("REALBuildString"));
  unlockString = reinterpret_cast<void (*)(String*)>(barehost::BareHost::Resolve("REALUnlockString"));
  if (const char* problem = PendingProblem()) {
    std::fprintf(stderr, "pellimore_flood_bench: the requests waiting are not counted as such: %s\n", problem);
    barehost::DestroyScene();
    return 1;
  }
  RegisterAll();
  int status = RunBenchmarksCheckingErrors();
  Merging(false);
  barehost::DestroyScene();
  return status;
}
