// The merging switch and the request counts, as a host program reaches them:
// global methods the plug-in registered, called by their declared name on
// whichever path (one method record each, or the generated globals module)
// the host received them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "simhost/host.h"

// The registered global method of this name that names no object; null if
// the plug-in registered none.
inline void* GlobalFunction(const simhost::Host& host, std::string_view name) {
  for (const simhost::Registration& registration : host.Registered().all) {
    if (registration.kind == simhost::RegistrationKind::kClassExtension) continue;
    for (const simhost::RegisteredMethod& method : registration.methods) {
      const std::string& declaration = method.declaration;
      if (method.function == nullptr || declaration.find("extends") != std::string::npos) continue;
      if (declaration.compare(0, declaration.find('('), name) == 0) return method.function;
    }
  }
  ADD_FAILURE() << "no global method " << name << " registered";
  return nullptr;
}

// SetMergingThreadSafeKZR(value), on the calling thread.
inline void SetMerging(const simhost::Host& host, bool on) {
  auto set = reinterpret_cast<void (*)(uint8_t)>(GlobalFunction(host, "SetMergingThreadSafeKZR"));
  if (set != nullptr) set(on ? 1 : 0);
}

// One of the count functions ("CallsDeferredThreadSafeKZR", ...), on the
// calling thread; -1 if it is missing.
inline int64_t Count(const simhost::Host& host, std::string_view name) {
  auto read = reinterpret_cast<int64_t (*)()>(GlobalFunction(host, name));
  return read != nullptr ? read() : -1;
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

inline Counts ReadCounts(const simhost::Host& host) {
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
