// What a host of each version receives from the plug-in, decoded byte by
// byte: which registration calls arrive and in which order, the class or
// module names, the declarations, the flags words, the version fields and
// the hidden Debugging property; and that property's accessors switching the
// trace for every module at once.
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "simhost/trace_capture.h"
#include "support/host_fixture.h"
#include "support/module_blocks.h"
#include "support/operation_rows.h"

using simhost::Argument;
using simhost::RegisteredMethod;
using simhost::RegisteredProperty;
using simhost::Registration;
using simhost::RegistrationKind;

namespace {

using Declarations = std::vector<std::string>;

// The declarations hosts receive, one per method of the operation table, in
// the table's order: class-extension hosts get them as written, per class
// extension, and the global methods one by one; module hosts get the object
// as an explicit first parameter, one module per class extension and one for
// the global methods.
struct ExpectedDeclarations {
  std::map<std::string, Declarations> classes;
  Declarations globals;
  std::map<std::string, Declarations> modules;
};

const ExpectedDeclarations& Expected() {
  static const ExpectedDeclarations expected = [] {
    ExpectedDeclarations all;
    for (const OperationRow::Registration& method : RegisteredMethods()) {
      if (method.on == nullptr) {
        all.globals.push_back(method.declaration);
      } else {
        all.classes[method.on].push_back(method.declaration);
      }
      all.modules[ModuleNameOf(method.on != nullptr ? method.on : kGlobals)].push_back(method.moduleDeclaration);
    }
    return all;
  }();
  return expected;
}

// One registration call in short: "class Window", "module PellimoreGlobalsKZR"
// or "method".
std::string Describe(const Registration& registration) {
  switch (registration.kind) {
    case RegistrationKind::kClassExtension:
      return "class " + registration.name;
    case RegistrationKind::kModule:
      return "module " + registration.name;
    case RegistrationKind::kMethod:
      return "method";
  }
  return "?";
}

Declarations DeclarationsOf(const Registration& registration) {
  Declarations declarations;
  for (const RegisteredMethod& method : registration.methods) declarations.push_back(method.declaration);
  return declarations;
}

// The two ways a host receives the catalogue.
enum class Path { kClassExtensions, kModules };

struct HostCase {
  double version;
  uint32_t apiVersion;
  Path path;
};

// For readable failure messages.
void PrintTo(const HostCase& c, std::ostream* out) { *out << "host " << c.version; }

// The registration calls a host receives, in order, as Describe gives them:
// every group the host version has, in the rows' order; on a class-extension
// host each global method on its own.
std::vector<std::string> ExpectedCalls(const HostCase& c) {
  std::vector<std::string> calls;
  if (c.path == Path::kModules) {
    for (const std::string& group : RegistrationGroups(c.version)) calls.push_back("module " + ModuleNameOf(group));
  } else {
    for (const std::string& name : ClassExtensionHostNames(c.version)) {
      calls.push_back(name.empty() ? "method" : "class " + name);
    }
  }
  return calls;
}

const HostCase kHostCases[] = {
    {0.0, 9, Path::kClassExtensions},     {2009.04, 9, Path::kClassExtensions}, {2010.03, 9, Path::kClassExtensions},
    {2012.5, 10, Path::kClassExtensions}, {2012.9, 10, Path::kClassExtensions}, {2013.0, 11, Path::kModules},
    {2019.0, 13, Path::kModules},         {2999.99, 13, Path::kModules},        {3000.0, 13, Path::kClassExtensions},
};

// ---- the registration table, with and without "RegisterPluginVersion"

std::string HostCaseName(const ::testing::TestParamInfo<std::tuple<HostCase, bool>>& param) {
  return VersionName(std::get<0>(param.param).version) +
         (std::get<1>(param.param) ? "_WithoutRegisterPluginVersion" : "");
}

class WhatTheHostReceives : public HostScenario, public ::testing::WithParamInterface<std::tuple<HostCase, bool>> {
 protected:
  const HostCase& Case() const { return std::get<0>(GetParam()); }

  void SetUp() override {
    HostScenario::SetUp();
    host().SetVersion(Case().version);
    // A host without "RegisterPluginVersion" must get the same registrations.
    if (std::get<1>(GetParam())) host().RemoveEntryPoint("RegisterPluginVersion");
    host().Load();
  }

  void ExpectClassExtension(const Registration& r) {
    EXPECT_EQ(r.version, Case().apiVersion);
    EXPECT_EQ(r.flags, 0u) << "class flags";
    ASSERT_EQ(Expected().classes.count(r.name), 1u) << "unexpected class";
    EXPECT_EQ(DeclarationsOf(r), Expected().classes.at(r.name));
    EXPECT_EQ(r.methodCount, r.methods.size());
    for (const RegisteredMethod& method : r.methods) {
      SCOPED_TRACE(method.declaration);
      EXPECT_NE(method.function, nullptr);
      EXPECT_EQ(method.setter, nullptr);
      EXPECT_EQ(method.flags, 0u);
      EXPECT_EQ(method.word32, 0u);
      EXPECT_EQ(method.word40, 0u);
    }
    EXPECT_EQ(r.propertyCount, 0u);
    EXPECT_TRUE(r.properties.empty());
    EXPECT_EQ(r.secondMethodCount, 0u);
    EXPECT_EQ(r.secondPropertyCount, 0u);
  }

  void ExpectModule(const Registration& r) {
    EXPECT_EQ(r.version, Case().apiVersion);
    EXPECT_EQ(r.flags, 4u) << "module flags";
    ASSERT_EQ(Expected().modules.count(r.name), 1u) << "unexpected module";
    EXPECT_EQ(DeclarationsOf(r), Expected().modules.at(r.name));
    EXPECT_EQ(r.methodCount, r.methods.size());
    for (const RegisteredMethod& method : r.methods) {
      SCOPED_TRACE(method.declaration);
      EXPECT_NE(method.function, nullptr);
      EXPECT_EQ(method.setter, nullptr);
      // Generated, and so not given the default member flag.
      EXPECT_EQ(method.flags, 0x10u);
      EXPECT_EQ(method.word32, 0u);
      EXPECT_EQ(method.word40, 0u);
    }
    EXPECT_EQ(r.enumCount, 0u);
    ASSERT_EQ(r.propertyCount, 1u);
    ASSERT_EQ(r.properties.size(), 1u);
    const RegisteredProperty& debugging = r.properties.front();
    EXPECT_EQ(debugging.name, "Debugging");
    EXPECT_EQ(debugging.type, "Boolean");
    EXPECT_EQ(debugging.flags, 0x26u);
    EXPECT_NE(debugging.getter, nullptr);
    EXPECT_NE(debugging.setter, nullptr);
    EXPECT_EQ(debugging.attributes, (std::vector<std::pair<std::string, std::string>>{{"Hidden", ""}}));
  }

  void ExpectSingleMethod(const Registration& r, size_t index) {
    ASSERT_LT(index, Expected().globals.size()) << "more single methods than global methods";
    ASSERT_EQ(r.methods.size(), 1u);
    const RegisteredMethod& method = r.methods.front();
    EXPECT_EQ(method.declaration, Expected().globals[index]);
    EXPECT_NE(method.function, nullptr);
    EXPECT_EQ(method.setter, nullptr);
    EXPECT_EQ(method.flags, 0u);
    EXPECT_EQ(method.word32, 0u);
    EXPECT_EQ(method.word40, 0u);
  }
};

TEST_P(WhatTheHostReceives, RegistrationCallsInOrder) {
  std::vector<std::string> calls;
  for (const Registration& r : host().Registered().all) calls.push_back(Describe(r));
  EXPECT_EQ(calls, ExpectedCalls(Case()));
  if (std::get<1>(GetParam())) {
    EXPECT_FALSE(host().RegisteredPluginVersion().has_value());
  } else {
    EXPECT_EQ(host().RegisteredPluginVersion(), static_cast<int32_t>(Case().apiVersion));
  }
}

TEST_P(WhatTheHostReceives, EveryRecordAsTheHostReadsIt) {
  size_t singleMethods = 0;
  for (const Registration& r : host().Registered().all) {
    SCOPED_TRACE(Describe(r));
    EXPECT_FALSE(r.nonZeroReservedBytes);
    switch (r.kind) {
      case RegistrationKind::kClassExtension:
        ExpectClassExtension(r);
        break;
      case RegistrationKind::kModule:
        ExpectModule(r);
        break;
      case RegistrationKind::kMethod:
        ExpectSingleMethod(r, singleMethods++);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostVersions, WhatTheHostReceives,
                         ::testing::Combine(::testing::ValuesIn(kHostCases), ::testing::Bool()), HostCaseName);

// ---- the Debugging property on module hosts

struct DebuggingAccessors {
  std::string module;
  const void* propertyArray;  // the address at offset 48 of the module record
  uint8_t (*get)();
  void (*set)(uint8_t);
};

class DebuggingProperty : public HostScenario, public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    HostScenario::SetUp();
    host().SetVersion(GetParam());
    host().Load();
    for (const Registration& r : host().Registered().all) {
      if (r.properties.empty()) continue;
      accessors_.push_back({r.name, PointerInRecord(r.record, 48),
                            reinterpret_cast<uint8_t (*)()>(r.properties.front().getter),
                            reinterpret_cast<void (*)(uint8_t)>(r.properties.front().setter)});
    }
  }

  // Whether a call on a nil progress bar writes trace lines; the call always
  // raises, and the exception is taken so it does not linger.
  bool NilCallWritesTrace() {
    simhost::TraceCapture capture;
    EXPECT_TRUE(host().CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(3)}));
    EXPECT_TRUE(host().TakePendingException().has_value());
    std::vector<std::string> lines = capture.Lines();
    if (!lines.empty()) {
      EXPECT_EQ(lines.front(), "KZR Debug: SetValueThreadSafeKZR");
    }
    return !lines.empty();
  }

  void ExpectEveryModuleReads(uint8_t value) {
    for (const DebuggingAccessors& accessor : accessors_) EXPECT_EQ(accessor.get(), value) << accessor.module;
  }

  std::vector<DebuggingAccessors> accessors_;
};

TEST_P(DebuggingProperty, EveryModuleCarriesTheSameRecord) {
  ASSERT_EQ(accessors_.size(), host().Registered().all.size()) << "a module without the Debugging property";
  for (const DebuggingAccessors& accessor : accessors_) {
    EXPECT_EQ(accessor.propertyArray, accessors_.front().propertyArray) << accessor.module;
    EXPECT_EQ(reinterpret_cast<void*>(accessor.get), reinterpret_cast<void*>(accessors_.front().get));
    EXPECT_EQ(reinterpret_cast<void*>(accessor.set), reinterpret_cast<void*>(accessors_.front().set));
  }
}

TEST_P(DebuggingProperty, SetterSwitchesTheTraceForEveryModule) {
  ASSERT_GE(accessors_.size(), 2u);
  // Off through the first module, whatever the environment said at load.
  accessors_.front().set(0);
  ExpectEveryModuleReads(0);
  EXPECT_FALSE(NilCallWritesTrace());

  // On through the last one: every module reads it, and later calls trace.
  accessors_.back().set(1);
  ExpectEveryModuleReads(1);
  EXPECT_TRUE(NilCallWritesTrace());

  // Off again through one in the middle.
  accessors_[accessors_.size() / 2].set(0);
  ExpectEveryModuleReads(0);
  EXPECT_FALSE(NilCallWritesTrace());
}

std::string ModuleHostName(const ::testing::TestParamInfo<double>& param) { return VersionName(param.param); }

INSTANTIATE_TEST_SUITE_P(ModuleHosts, DebuggingProperty, ::testing::Values(2013.0, 2019.0, 2999.99), ModuleHostName);

}  // namespace
