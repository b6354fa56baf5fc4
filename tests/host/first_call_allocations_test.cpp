// Nothing a first call leaves behind: the very first call of a freshly
// loaded plug-in, made on a fresh worker thread, gives back every block it
// took once the worker has ended and the main thread has run what it
// deferred. Every block the plug-in takes from the C runtime is watched from
// just before the call (in the Windows build also those of the C++ runtime
// and the mingw-w64 runtime linked into the DLL), on a host that runs
// background tasks and on one that cannot. A block left over is named by its
// size and the functions that took it. Merging is off (the default).
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simhost/plugin_loader.h"
#include "support/host_fixture.h"
#include "support/library_symbols.h"
#include "support/operation_rows.h"

namespace {

struct FirstCall {
  OperationRow row;
  bool hostRunsTasks;
};

void PrintTo(const FirstCall& c, std::ostream* out) {
  *out << c.row.name << (c.hostRunsTasks ? " on a host with background tasks" : " on a host without them");
}

std::vector<FirstCall> EveryRowOnBothHosts() {
  std::vector<FirstCall> cases;
  for (bool tasks : {true, false}) {
    for (const OperationRow& row : OperationRows()) cases.push_back({row, tasks});
  }
  return cases;
}

std::string FirstCallName(const ::testing::TestParamInfo<FirstCall>& info) {
  return info.param.row.name + (info.param.hostRunsTasks ? "_WithTasks" : "_WithoutTasks");
}

// "24 bytes, taken by f <- g <- h": the callers that lie in the test build,
// named from its symbols, the others as addresses.
std::string Described(const simhost::LibraryBlocks::SystemBlock& block) {
  std::ostringstream out;
  out << block.size << " bytes, taken by ";
  const std::string file = simhost::LedgerPluginPath();
  const auto base = reinterpret_cast<uintptr_t>(block.moduleBase);
  for (size_t i = 0; i < block.callers.size(); ++i) {
    const auto address = reinterpret_cast<uintptr_t>(block.callers[i]);
    std::string name = address >= base ? library_symbols::FunctionAt(file, address - base) : std::string();
    if (i > 0) out << " <- ";
    if (name.empty()) {
      out << block.callers[i];
    } else {
      out << name;
    }
  }
  return out.str();
}

class FirstCallAllocations : public HostScenario, public ::testing::WithParamInterface<FirstCall> {};

TEST_P(FirstCallAllocations, LeaveNothingOnceTheWorkerHasEnded) {
  const OperationRow& row = GetParam().row;
  if (!GetParam().hostRunsTasks) host().RemoveEntryPoint("PluginRegisterBackgroundTask");
  host().Load();
  Scene scene = MakeScene(host(), row, row.classes.front());
  std::vector<simhost::Argument> arguments = HostArguments(row, scene.text, scene.window);

  host().WatchLibrarySystemBlocks(true);
  // A dialog's call waits for the main thread, which goes on turning its
  // event loop meanwhile.
  std::atomic<bool> called{false};
  std::thread worker([&] {
    EXPECT_TRUE(host().Call(scene.target, row.method, arguments));
    host().TakePendingException();
    called = true;
  });
  while (!called) {
    host().Pump();
    std::this_thread::yield();
  }
  worker.join();
  host().PumpUntilIdle();

  std::optional<simhost::LibraryBlocks> blocks = host().LibraryBlockFigures();
  ASSERT_TRUE(blocks.has_value());
  host().WatchLibrarySystemBlocks(false);
  EXPECT_EQ(blocks->liveRunTime, 0) << "the plug-in's own run-time blocks left allocated";
  std::string left;
  for (const simhost::LibraryBlocks::SystemBlock& block : blocks->watched) left += "\n  " + Described(block);
  EXPECT_TRUE(blocks->watched.empty() && blocks->unlistedWatched == 0)
      << "the first call left " << blocks->watched.size() + static_cast<size_t>(blocks->unlistedWatched)
      << " block(s) allocated:" << left;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FirstCallAllocations, ::testing::ValuesIn(EveryRowOnBothHosts()),
                         FirstCallName);

}  // namespace
