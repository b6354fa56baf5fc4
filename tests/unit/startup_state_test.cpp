// The start-up derivations: the plug-in interface version spoken with a host
// of a given version, and which environment values switch the trace on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

#include "host/startup_state.h"

namespace {

// Seventeen significant digits tell any two doubles apart. The stream's default of six would print
// the value just below 2013.04 as 2013.04 in a failure message.
std::string Exact(double value) {
  std::ostringstream text;
  text << std::setprecision(17) << value;
  return text.str();
}

// The closest smaller double, for a positive threshold.
double JustBelow(double threshold) { return std::nextafter(threshold, 0.0); }

TEST(PluginApiVersionFor, FollowsTheVersionTableAtEveryThreshold) {
  struct Case {
    double hostVersion;
    uint32_t apiVersion;
  };
  // Thresholds are paired with the double just below them, so a comparison using > instead of >=
  // would fail: 2013.04 gives 13, its neighbour 12.
  const Case cases[] = {
      {3000.0, 13},
      {2013.04, 13},
      {JustBelow(2013.04), 12},
      {2013.03, 12},
      {JustBelow(2013.03), 11},
      {2013.0, 11},
      {JustBelow(2013.0), 10},
      {2012.999, 10},
      {2012.0, 10},
      {JustBelow(2012.0), 9},
      {2011.99, 9},
      {2009.04, 9},
      {0.0, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PluginApiVersionFor(c.hostVersion), c.apiVersion) << "host " << Exact(c.hostVersion);
  }
}

TEST(IsTraceSwitchValue, AcceptsOneTrueOrYesInAnyLetterCase) {
  for (const char* value : {"1", "true", "TRUE", "True", "tRuE", "yes", "YES", "yEs"}) {
    EXPECT_TRUE(IsTraceSwitchValue(value)) << '"' << value << '"';
  }
}

TEST(IsTraceSwitchValue, RejectsEverythingElseWithNothingTrimmed) {
  // Longer and shorter near misses such as "truex" and "tru" catch a comparison that only looks at
  // a prefix.
  for (const char* value : {"0", "no", "on", "", "1 ", " 1", "1\n", "truex", "tru", "y", "ye", "yess", "11"}) {
    EXPECT_FALSE(IsTraceSwitchValue(value)) << '"' << value << '"';
  }
}

TEST(IsTraceSwitchValue, RejectsAMissingVariable) { EXPECT_FALSE(IsTraceSwitchValue(nullptr)); }

}  // namespace
