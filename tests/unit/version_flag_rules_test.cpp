// How a flags word is adapted to the host's version: the 0x308 pattern
// becomes 0x4 before 2020.02, and 0x40000 becomes 0x4 from 2010.029 on (and
// disappears before that).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <ostream>

#include "host/startup_state.h"
#include "registration/registration_records.h"

namespace {

struct FlagCase {
  uint32_t flags;
  double hostVersion;
  uint32_t expected;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << std::hex << std::showbase << c.flags << " on host " << std::setprecision(17) << c.hostVersion;
}

// HostVersion is process-wide; each test sets it and leaves it as found.
class HostVersionFixture {
 protected:
  HostVersionFixture() : saved_(HostVersion) {}
  ~HostVersionFixture() { HostVersion = saved_; }

  static uint32_t Apply(uint32_t flags, double hostVersion) {
    HostVersion = hostVersion;
    ApplyVersionFlagRules(flags);
    return flags;
  }

 private:
  double saved_;
};

class VersionFlagRules : public HostVersionFixture, public testing::TestWithParam<FlagCase> {};

TEST_P(VersionFlagRules, RewritesTheWordForTheHost) {
  const FlagCase& c = GetParam();
  EXPECT_EQ(Apply(c.flags, c.hostVersion), c.expected);
}

TEST_P(VersionFlagRules, ASecondApplicationChangesNothing) {
  const FlagCase& c = GetParam();
  uint32_t once = Apply(c.flags, c.hostVersion);
  EXPECT_EQ(Apply(once, c.hostVersion), once);
}

const FlagCase kFlagCases[] = {
    // The legacy pattern, only before 2020.02.
    {0x308, 0.0, 0x4},
    {0x308, 2019.0, 0x4},
    {0x308, std::nextafter(2020.02, 0.0), 0x4},
    {0x308, 2020.02, 0x308},
    {0x308, 3000.0, 0x308},
    {0x30C, 2019.0, 0x4},
    // 0x40000 turns into 0x4 from 2010.029 on and is dropped before.
    {0x40000, 2010.029, 0x4},
    {0x40000, std::nextafter(2010.029, 0.0), 0x0},
    {0x40000, 2010.0, 0x0},
    {0x40000, 2020.02, 0x4},
    // Both rules: rule 1 alone yields 0x4 on old hosts, rule 2 only clears.
    {0x40308, 2015.0, 0x4},
    {0x40308, 2009.0, 0x4},
    {0x40308, 2020.02, 0x30C},
    // 0x400 breaks the pattern, so only 0x40000 is rewritten.
    {0x40708, 2015.0, 0x70C},
    {0x40708, 2009.0, 0x708},
    // Bits outside the rules ride along.
    {0x318, 2019.0, 0x14},
    {0x80000308, 2019.0, 0x80000004},
    {0x80040000, 2010.0, 0x80000000},
    {0x40026, 2010.029, 0x26},
};

INSTANTIATE_TEST_SUITE_P(Table, VersionFlagRules, testing::ValuesIn(kFlagCases));

class VersionFlagRulesOnEveryHost : public HostVersionFixture, public testing::Test {};

TEST_F(VersionFlagRulesOnEveryHost, LeavesWordsOutsideBothRulesAlone) {
  const double hosts[] = {
      0.0, 2009.0, 2009.04, 2010.0, 2010.029, 2013.0, 2015.0, 2019.0, std::nextafter(2020.02, 0.0), 2020.02, 3000.0};
  // 0x708, 0x300 and 0x208 hold parts of the pattern but not the pattern.
  const uint32_t words[] = {0x0, 0x708, 0x300, 0x208, 0x4, 0x10, 0x26, 0x80000000};
  for (double host : hosts) {
    for (uint32_t word : words) {
      EXPECT_EQ(Apply(word, host), word) << std::hex << std::showbase << word << " on host " << std::setprecision(17)
                                         << host;
    }
  }
}

}  // namespace
