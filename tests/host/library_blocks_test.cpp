// The plug-in's heap blocks as the ledger of its test build counts them:
// registration blocks, kept for the process, are exactly what the host
// received; run-time blocks (a request and a job per deferred call) are all
// given back once the main thread has run the calls.
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_fixture.h"
#include "support/module_blocks.h"
#include "support/registration_paths.h"

using simhost::Argument;

namespace {

// One line per block: what it is, read from the block itself.
std::string Listing(const simhost::LibraryBlocks& blocks, const simhost::Registrations& registrations) {
  // Addresses a block can be matched against: a module's record or its method array. Other
  // registration kinds are skipped, as only a module's record is passed to ModuleMethods.
  std::set<const void*> modules;
  std::set<const void*> arrays;
  for (const simhost::Registration& registration : registrations.all) {
    if (registration.kind != simhost::RegistrationKind::kModule) continue;
    modules.insert(registration.record);
    arrays.insert(ModuleMethods(registration));
  }
  std::ostringstream out;
  for (const simhost::LibraryBlock& block : blocks.registration) {
    out << "  " << block.size << " bytes, ";
    if (modules.count(block.address) != 0) {
      // The pointer at offset 8 of the module record is read as a NUL-terminated string.
      out << "module " << static_cast<const char*>(PointerInRecord(block.address, 8));
    } else if (arrays.count(block.address) != 0) {
      // One method entry takes 48 bytes, so a 96-byte block prints as "method array of 2".
      out << "method array of " << block.size / 48;
    } else {
      // Whatever matched neither set is printed as a C string, so a new kind of registration block
      // needs its own branch before this one.
      out << "text \"" << static_cast<const char*>(block.address) << "\"";
    }
    out << "\n";
  }
  return out.str();
}

class LibraryBlocks : public HostScenario {
 protected:
  // Each call takes a fresh snapshot by value, so a test can hold an earlier one and compare it
  // after the host has moved on.
  simhost::LibraryBlocks Figures() {
    std::optional<simhost::LibraryBlocks> blocks = host().LibraryBlockFigures();
    EXPECT_TRUE(blocks.has_value()) << "the test build is loaded";
    // EXPECT does not stop the test, so a missing ledger falls back to empty figures instead of
    // reading an empty optional.
    return blocks.value_or(simhost::LibraryBlocks{});
  }
};

TEST_F(LibraryBlocks, RegistrationBlocksOnAModuleHostAreExactlyWhatTheHostReceived) {
  const double version = ModuleHostRegisteringEveryRow();
  host().SetVersion(version);
  host().Load();
  simhost::LibraryBlocks blocks = Figures();
  EXPECT_EQ(blocks.liveRunTime, 0);
  EXPECT_EQ(blocks.liveRegistration, ModuleHostRegistrationBlocks(version));
  ASSERT_EQ(static_cast<int64_t>(blocks.registration.size()), blocks.liveRegistration);
  // The total ever allocated equals what is still live, so no block was made and freed along the
  // way.
  EXPECT_EQ(blocks.allocations, blocks.liveRegistration) << "start-up gives nothing back";

  std::set<const void*> received = AddressesOfModules(host().Registered());
  std::set<const void*> listed;
  for (const simhost::LibraryBlock& block : blocks.registration) listed.insert(block.address);
  // Checked in both directions: here each listed block must be among the received addresses, and
  // below each registration's record must be among the listed blocks.
  for (const void* address : listed) EXPECT_EQ(received.count(address), 1u) << "a block the host never received";
  for (const simhost::Registration& registration : host().Registered().all) {
    EXPECT_EQ(listed.count(registration.record), 1u) << registration.name;
  }
  std::cout << "Registration blocks on a host of " << version << ":\n" << Listing(blocks, host().Registered());
}

TEST_F(LibraryBlocks, AClassExtensionHostGetsTheStaticTablesAndNoBlocks) {
  host().SetVersion(2012.5);
  host().Load();
  simhost::LibraryBlocks blocks = Figures();
  // Stronger than a live count of zero: not even a temporary block was allocated during start-up.
  EXPECT_EQ(blocks.allocations, 0);
  EXPECT_EQ(blocks.liveRegistration, 0);
  EXPECT_TRUE(blocks.registration.empty());
}

TEST_F(LibraryBlocks, EveryDeferredCallHoldsARequestAndAJobUntilTheMainThreadRunsIt) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  // Baseline taken before any deferred call, so the later comparisons show that run-time work
  // leaves the registration blocks alone.
  int64_t registration = Figures().liveRegistration;

  CallOnWorker(bar, "SetValueThreadSafeKZR", {Argument::Integer(1)});
  CallOnWorker(bar, "SetMaximumThreadSafeKZR", {Argument::Integer(9)});
  simhost::LibraryBlocks pending = Figures();
  // Two calls, each with a request and a job: 2 * 2 = 4.
  EXPECT_EQ(pending.liveRunTime, 4);
  EXPECT_EQ(pending.liveRegistration, registration);

  host().CloseWindow(window);  // dropped requests are given back too
  // Both tasks still run after the close, and the four blocks are gone once they have.
  EXPECT_EQ(host().PumpUntilIdle(), 2u);
  EXPECT_EQ(Figures().liveRunTime, 0);
  EXPECT_EQ(Figures().liveRegistration, registration);
}

}  // namespace
