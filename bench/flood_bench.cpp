// The flood (flood.h) on the bare host: the plug-in with merging on and off,
// the floor (per-call delivery at the least cost), and a worker throttling
// by hand through the plug-in with merging off, posting a target at most
// once a millisecond, once forgetting and once remembering to post its last
// value at the end. Every property set costs the host's main thread about a
// microsecond. Names: Flood/<system>/threads:<workers> (see README.md).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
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

String* TextOf(int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return buildString(digits, static_cast<int32_t>(end - digits));
}

int64_t ValueOf(const String* text) {
  int64_t value = -1;
  if (text != nullptr) std::from_chars(text->bytes.data(), text->bytes.data() + text->bytes.size(), value);
  return value;
}

enum class Path { kLibrary, kFloor };

// Four fresh targets in the scene's window and how calls reach them.
class BareHostSystem {
 public:
  explicit BareHostSystem(Path path) : path_(path) {
    barehost::Scene& scene = barehost::CurrentScene();
    for (int target = 0; target < flood::kTargets; ++target) {
      targets_[target] = scene.host->NewControl(flood::IsLabel(target) ? "Label" : "Progressbar", scene.window);
    }
    mergedBefore_ = Counter(merging.callsMerged);
    deliveredBefore_ = Counter(merging.requestsDelivered);
  }

  void Post(int worker, int target, int64_t value) {
    (void)worker;
    Call(target, value);
  }
  void Finish(int worker) { (void)worker; }
  void Turn() { barehost::CurrentScene().host->Pump(); }
  // The library's own count where it has one (merged requests may share a
  // background task), else the host's tasks, one per request.
  int64_t Pending(int64_t made) const {
    (void)made;
    if (path_ == Path::kLibrary && merging.requestsPending != nullptr) return merging.requestsPending();
    return static_cast<int64_t>(barehost::CurrentScene().host->Tasks().Pending());
  }
  int64_t Shown(int target) const {
    const Object* object = targets_[target];
    if (object->received == 0) return -1;
    return flood::IsLabel(target) ? ValueOf(object->text) : object->value;
  }

  // Every call (or, merging, every request) received once, every reference
  // given back, no exception raised.
  std::string Problem(const flood::Sent& sent) const { return Problem(sent, sent.calls, true); }

 protected:
  void Call(int target, int64_t value) {
    barehost::Scene& scene = barehost::CurrentScene();
    Object* object = targets_[target];
    if (flood::IsLabel(target)) {
      String* text = TextOf(value);
      if (path_ == Path::kLibrary) {
        scene.setText(object, text);
      } else {
        barehost::FloorSetText(object, text);
      }
      unlockString(text);
    } else if (path_ == Path::kLibrary) {
      scene.setValue(object, value);
    } else {
      barehost::FloorSetValue(object, value);
    }
  }

  // `expected`: the calls each target should have received; `sums`: whether
  // their values must add up too (not where calls were left out).
  std::string Problem(const flood::Sent& sent, const uint64_t* expected, bool sums) const {
    barehost::BareHost& host = *barehost::CurrentScene().host;
    if (host.Tasks().Pending() != 0) return "background tasks left registered";
    if (host.RaisedExceptions() != 0) return "the plug-in raised a host exception";
    const bool merged = Counter(merging.callsMerged) != mergedBefore_;
    uint64_t received = 0;
    for (int target = 0; target < flood::kTargets; ++target) {
      const Object* object = targets_[target];
      received += object->received;
      if (object->references.load() != 1) return "a reference to a target was not given back";
      if (object->text != nullptr && object->text->references.load() != 1) {
        return "a label's text holds a reference too many or too few";
      }
      if (merged) continue;
      if (object->received != expected[target]) {
        return "target " + std::to_string(target) + " received " + std::to_string(object->received) + " calls where " +
               std::to_string(expected[target]) + " were sent";
      }
      if (sums && !flood::IsLabel(target) && object->receivedSum != sent.sum[target]) {
        return "target " + std::to_string(target) + " received other values than were sent";
      }
    }
    if (merged) {
      // Each request delivered is one property set; every call either made
      // a request or joined one.
      uint64_t calls = 0;
      for (int target = 0; target < flood::kTargets; ++target) calls += sent.calls[target];
      int64_t delivered = Counter(merging.requestsDelivered) - deliveredBefore_;
      int64_t joined = Counter(merging.callsMerged) - mergedBefore_;
      if (static_cast<int64_t>(received) != delivered) {
        return "the targets received " + std::to_string(received) + " property sets where the library delivered " +
               std::to_string(delivered) + " requests";
      }
      if (static_cast<int64_t>(calls) != delivered + joined) {
        return std::to_string(calls) + " calls made, but " + std::to_string(delivered) + " delivered and " +
               std::to_string(joined) + " merged";
      }
    }
    return "";
  }

 private:
  Path path_;
  Object* targets_[flood::kTargets] = {};
  int64_t mergedBefore_ = 0;
  int64_t deliveredBefore_ = 0;
};

// A worker that throttles by hand, as a user would: a call on a target is
// posted (through the plug-in, merging off) only if that worker posted
// nothing to that target in the last millisecond; otherwise its value is
// kept, and posted at the end only if the worker remembers to.
class ThrottleSystem : public BareHostSystem {
 public:
  ThrottleSystem(int workers, bool postLast)
      : BareHostSystem(Path::kLibrary), postLast_(postLast), workers_(static_cast<size_t>(workers)) {}

  void Post(int worker, int target, int64_t value) {
    State& state = workers_[static_cast<size_t>(worker)];
    flood::Clock::time_point now = flood::Clock::now();
    if (now - state.lastPost[target] >= flood::kTurnPeriod) {
      state.lastPost[target] = now;
      state.held[target] = -1;
      ++state.posted[target];
      Call(target, value);
    } else {
      state.held[target] = value;
    }
  }

  void Finish(int worker) {
    if (!postLast_) return;
    State& state = workers_[static_cast<size_t>(worker)];
    for (int target = 0; target < flood::kTargets; ++target) {
      if (state.held[target] < 0) continue;
      ++state.posted[target];
      Call(target, state.held[target]);
    }
  }

  // What was posted, not what was called, is what the targets must have received.
  std::string Problem(const flood::Sent& sent) const {
    uint64_t posted[flood::kTargets] = {};
    for (const State& state : workers_) {
      for (int target = 0; target < flood::kTargets; ++target) posted[target] += state.posted[target];
    }
    return BareHostSystem::Problem(sent, posted, false);
  }

 private:
  struct alignas(64) State {
    flood::Clock::time_point lastPost[flood::kTargets] = {};
    int64_t held[flood::kTargets] = {-1, -1, -1, -1};
    uint64_t posted[flood::kTargets] = {};
  };
  bool postLast_;
  std::vector<State> workers_;
};

void RegisterAll() {
  auto library = [](bool on) {
    return [on](int, int64_t) {
      Merging(on);
      return std::make_unique<BareHostSystem>(Path::kLibrary);
    };
  };
  if (merging.setMerging != nullptr) {
    flood::RegisterFlood("MergingOn", library(true));
  } else {
    std::fprintf(stderr, "pellimore_flood_bench: this plug-in has no SetMergingThreadSafeKZR; MergingOn not run\n");
  }
  flood::RegisterFlood("MergingOff", library(false));
  flood::RegisterFlood("Floor", [](int, int64_t) { return std::make_unique<BareHostSystem>(Path::kFloor); });
  for (bool postLast : {false, true}) {
    flood::RegisterFlood(
        postLast ? "HandThrottlePostingLast" : "HandThrottle",
        [postLast](int workers, int64_t) {
          Merging(false);
          return std::make_unique<ThrottleSystem>(workers, postLast);
        },
        !postLast);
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
  barehost::BareHost::SetRepaintNanoseconds(flood::kRepaintNanoseconds);
  FindMergingMethods(*barehost::CurrentScene().host);
  buildString = reinterpret_cast<String* (*)(const char*, int32_t)>(barehost::BareHost::Resolve("REALBuildString"));
  unlockString = reinterpret_cast<void (*)(String*)>(barehost::BareHost::Resolve("REALUnlockString"));
  RegisterAll();
  int status = RunBenchmarksCheckingErrors();
  Merging(false);
  barehost::DestroyScene();
  return status;
}
