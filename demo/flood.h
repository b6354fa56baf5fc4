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

// The plug-in's merging switch and its counts, called the way a host
// program calls a global method (by name; the simulated host finds it
// among the registrations, on whichever path it was registered).
class PlugInCounts {
 public:
  explicit PlugInCounts(simhost::Host& host);
  // Every count registered.
  bool Complete() const { return complete_; }
  // False if the plug-in does not register the switch.
  bool SetMerging(bool on) const;
  // The count of that name, or nothing if it is not registered.
  std::optional<int64_t> Read(const char* count) const;

 private:
  simhost::Host& host_;
  bool complete_ = false;
};

inline constexpr const char* kCallsDeferred = "CallsDeferredThreadSafeKZR";
inline constexpr const char* kCallsMerged = "CallsMergedThreadSafeKZR";
inline constexpr const char* kCallsRefused = "CallsRefusedThreadSafeKZR";
inline constexpr const char* kRequestsDelivered = "RequestsDeliveredThreadSafeKZR";
inline constexpr const char* kRequestsDropped = "RequestsDroppedThreadSafeKZR";
inline constexpr const char* kRequestsPending = "RequestsPendingThreadSafeKZR";
inline constexpr const char* kMostRequestsPending = "MostRequestsPendingThreadSafeKZR";
inline constexpr const char* kLongestWait = "LongestWaitThreadSafeKZR";  // microseconds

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
