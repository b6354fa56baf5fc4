// A host-level scenario: a fresh simulated host with its own copy of the
// plug-in (its test build, whose allocation ledger counts its heap blocks),
// and the audits every scenario gets for free when it ends: every reference
// the plug-in took was released, nothing touched a user-interface object off
// the main thread, no background task was left behind, and, once every task
// has run, no run-time block (request or job) is left allocated.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "simhost/host.h"
#include "support/registration_paths.h"
#include "support/trace_variable.h"

namespace simhost {
// A value a host member received prints as the host records it.
inline void PrintTo(const Value& value, std::ostream* out) { *out << value.Printed(); }
}  // namespace simhost

class HostScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    // A module host that registers every operation row it can.
    host_ = std::make_unique<simhost::Host>(ModuleHostRegisteringEveryRow(), UserInterface());
    host_->UsePluginBuild(simhost::PluginBuild::kLedger);
  }

  void TearDown() override {
    if (auditReferences_) {
      for (const std::string& problem : host_->ReferenceProblems()) ADD_FAILURE() << "reference audit: " << problem;
    }
    if (auditThreads_) {
      for (const std::string& touch : host_->OffMainThreadTouches()) ADD_FAILURE() << "off the main thread: " << touch;
    }
    if (auditTasks_) {
      EXPECT_EQ(host_->TaskCount(), 0u) << "background tasks left registered";
    }
    // A task still registered holds its job and request on purpose.
    std::optional<simhost::LibraryBlocks> blocks = host_->LibraryBlockFigures();
    if (blocks && host_->TaskCount() == 0) {
      EXPECT_EQ(blocks->liveRunTime, 0) << "run-time blocks of the plug-in left allocated";
    }
    host_.reset();
  }

  simhost::Host& host() { return *host_; }

  // What shows the host's objects; a suite on real windows says so here.
  virtual simhost::UserInterfaceKind UserInterface() const { return simhost::UserInterfaceKind::kInMemory; }

  // Loads the plug-in with KZRDEBUG=1, so its trace is on from the start.
  void LoadWithTrace() {
    TraceVariable trace;
    host_->Load();
  }

  // Calls a registered method from a worker thread, as a host program's
  // thread would, and waits for that thread to end.
  void CallOnWorker(simhost::Object* target, const char* method, const std::vector<simhost::Argument>& arguments) {
    std::thread worker([&] { EXPECT_TRUE(host_->Call(target, method, arguments)); });
    worker.join();
  }

  // For the few scenarios that break an audit on purpose.
  void SkipReferenceAudit() { auditReferences_ = false; }
  void SkipThreadAudit() { auditThreads_ = false; }
  void SkipTaskAudit() { auditTasks_ = false; }

 private:
  std::unique_ptr<simhost::Host> host_;
  bool auditReferences_ = true;
  bool auditThreads_ = true;
  bool auditTasks_ = true;
};
