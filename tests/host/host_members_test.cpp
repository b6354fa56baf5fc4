// The simulated host's member table against real windows, natively: every
// member an operation row sets or calls, on each class the row is called
// on, has its way of showing on Win32 windows. A member left without one
// fails here, naming it, before the windows suite meets it.
#include <gtest/gtest.h>

#include <string>

#include "simhost/host.h"
#include "simhost/host_members.h"
#include "support/operation_rows.h"

namespace {

class MembersOnRealWindows : public ::testing::TestWithParam<RowOnClass> {};

TEST_P(MembersOnRealWindows, EveryMemberARowUsesHasItsWin32Way) {
  simhost::Host host;
  const Scene scene = MakeScene(host, GetParam().row, GetParam().className);
  EXPECT_EQ(simhost::WithoutWin32Way(scene.target->cls, GetParam().row.effect), "");
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, MembersOnRealWindows, ::testing::ValuesIn(EveryRowOnEveryClass()),
                         [](const ::testing::TestParamInfo<RowOnClass>& test) { return RowOnClassName(test.param); });

}  // namespace
