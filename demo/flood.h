// The flood: one worker sets the Downloads window's progress bar far more
// often than the main thread can show it, in two rounds, first with merging
// off (every call its own request, waiting in line) and then with it on
// (a call that finds an earlier one of the same kind on the same target
// still waiting replaces its value). The main thread reports, as it goes,
// how far the bar is behind the worker, read through the plug-in's counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "scene.h"
#include "simhost/host.h"
#include "trace_echo.h"
#include "workers.h"

namespace demo {

// The plug-in's global methods for merging and its counts, found among the
// host's registrations and called as the host calls them. A member is null
// when the plug-in does not register that method.
struct PlugInCounts {
  void (*setMerging)(uint8_t) = nullptr;
  int64_t (*callsDeferred)() = nullptr;
  int64_t (*callsMerged)() = nullptr;
  int64_t (*callsRefused)() = nullptr;
  int64_t (*requestsDelivered)() = nullptr;
  int64_t (*requestsDropped)() = nullptr;
  int64_t (*requestsPending)() = nullptr;
  int64_t (*mostRequestsPending)() = nullptr;
  int64_t (*longestWait)() = nullptr;  // microseconds

  // Every one of them registered.
  bool Complete() const;
  // The value, or nothing if that count is not registered.
  static std::optional<int64_t> Read(int64_t (*count)());
};

PlugInCounts FindPlugInCounts(const simhost::Registrations& registrations);

// What the flood did, for the summary.
struct FloodResult {
  size_t rounds = 0;
  size_t turns = 0;
  size_t served = 0;
  bool caughtUp = true;  // after each round the bar and the label showed the worker's last call
  std::chrono::milliseconds elapsed{0};
};

// Runs the rounds (only the first when the plug-in cannot merge) on the
// main thread, printing a line at most every few dozen milliseconds.
// With `realWindows`, fewer calls: each change costs a real window far more.
FloodResult RunFlood(simhost::Host& host, const Scene& scene, Driver& driver, const PlugInCounts& counts,
                     bool realWindows, TraceEcho& trace);

}  // namespace demo
