// The merging switch and the request counts, as a host program reaches them:
// global methods that name no object, called by name through the simulated
// host on whichever path the plug-in registered them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "simhost/host.h"

// SetMergingThreadSafeKZR(value), on the calling thread.
inline void SetMerging(simhost::Host& host, bool on) {
  EXPECT_TRUE(host.CallGlobal("SetMergingThreadSafeKZR", {simhost::Argument::Boolean(on ? 1 : 0)}).has_value())
      << "no global method SetMergingThreadSafeKZR registered";
}

// One of the count functions ("CallsDeferredThreadSafeKZR", ...), on the
// calling thread; -1 if it is missing.
inline int64_t Count(simhost::Host& host, std::string_view name) {
  std::optional<int64_t> count = host.CallGlobal(name);
  EXPECT_TRUE(count.has_value()) << "no global method " << name << " registered";
  return count.value_or(-1);
}

// Every count at one moment (each read on its own, relaxed: exact only when
// no worker is calling).
struct Counts {
  int64_t deferred = 0;
  int64_t merged = 0;
  int64_t refused = 0;
  int64_t delivered = 0;
  int64_t dropped = 0;
  int64_t pending = 0;
  int64_t mostPending = 0;

  bool operator==(const Counts& other) const {
    return deferred == other.deferred && merged == other.merged && refused == other.refused &&
           delivered == other.delivered && dropped == other.dropped && pending == other.pending &&
           mostPending == other.mostPending;
  }
};

inline void PrintTo(const Counts& c, std::ostream* out) {
  *out << "{deferred " << c.deferred << ", merged " << c.merged << ", refused " << c.refused << ", delivered "
       << c.delivered << ", dropped " << c.dropped << ", pending " << c.pending << ", most pending " << c.mostPending
       << "}";
}

inline Counts ReadCounts(simhost::Host& host) {
  return {Count(host, "CallsDeferredThreadSafeKZR"),      Count(host, "CallsMergedThreadSafeKZR"),
          Count(host, "CallsRefusedThreadSafeKZR"),       Count(host, "RequestsDeliveredThreadSafeKZR"),
          Count(host, "RequestsDroppedThreadSafeKZR"),    Count(host, "RequestsPendingThreadSafeKZR"),
          Count(host, "MostRequestsPendingThreadSafeKZR")};
}

// Once drained: every accepted call that made a request was delivered or
// dropped, and nothing waits.
inline void ExpectDrainedCountsAddUp(const Counts& c) {
  EXPECT_EQ(c.deferred - c.merged, c.delivered + c.dropped) << ::testing::PrintToString(c);
  EXPECT_EQ(c.pending, 0) << ::testing::PrintToString(c);
}
