// Hosts that answer what no real host answers: versions that are negative,
// zero, huge, infinite or not a number, and a host whose integer property
// reads fail, whose class look-ups find nothing or that cannot make new
// instances; and one that answers what a host may: true as a byte other
// than 1. The plug-in negotiates by its greater-or-equal rule and goes on
// without crashing, leaking or losing a reference (the fixture's audits).
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"
#include "support/module_blocks.h"

using simhost::Argument;

namespace {

// ---- versions

struct OddVersion {
  const char* name;
  double version;
  int32_t pluginApiVersion;
};

void PrintTo(const OddVersion& row, std::ostream* out) { *out << row.name; }

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each threshold is met only by a value at least as great, so a value that
// compares with nothing (NaN) meets none: the oldest behaviour, without the
// classes that come with a later version. Everything at or past 3000.0 is
// outside the module range.
const OddVersion kOddVersions[] = {
    {"Negative", -2013.04, 9},
    {"NegativeZero", -0.0, 9},
    {"SmallestDenormal", std::numeric_limits<double>::denorm_min(), 9},
    {"VeryLarge", 1e300, 13},
    {"Largest", std::numeric_limits<double>::max(), 13},
    {"Infinity", kInfinity, 13},
    {"MinusInfinity", -kInfinity, 9},
    {"NotANumber", std::numeric_limits<double>::quiet_NaN(), 9},
};

class OddHostVersion : public HostScenario, public ::testing::WithParamInterface<OddVersion> {};

TEST_P(OddHostVersion, NegotiatesByTheTableAndRegistersClassExtensions) {
  host().SetVersion(GetParam().version);
  host().Load();
  EXPECT_EQ(host().RegisteredPluginVersion(), GetParam().pluginApiVersion);

  EXPECT_EQ(host().Registered().Names(), ClassExtensionHostNames(GetParam().version));
  for (const simhost::Registration& registration : host().Registered().all) {
    EXPECT_NE(registration.kind, simhost::RegistrationKind::kModule);
    if (registration.kind == simhost::RegistrationKind::kClassExtension) {
      EXPECT_EQ(registration.version, static_cast<uint32_t>(GetParam().pluginApiVersion)) << registration.name;
    }
  }

  // The methods work and the nil message is built, whichever constructor
  // the version picks.
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  CallOnWorker(bar, "SetValueThreadSafeKZR", {Argument::Integer(8)});
  EXPECT_EQ(host().PumpUntilIdle(), 1u);
  EXPECT_EQ(bar->integers["Value"], 8);
  ASSERT_TRUE(host().CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
  std::optional<simhost::RaisedException> raised = host().TakePendingException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->message, "control is nil");
}

INSTANTIATE_TEST_SUITE_P(Versions, OddHostVersion, ::testing::ValuesIn(kOddVersions),
                         [](const ::testing::TestParamInfo<OddVersion>& test) { return std::string(test.param.name); });

// ---- answers

struct BadAnswer {
  const char* name;
  void (*apply)(simhost::Faults&);
  bool controlsValid;       // a control of a live window counts as valid
  bool closedWindowsValid;  // so does one of a closed window
  bool raises;              // a nil target still raises NilObjectException
};

void PrintTo(const BadAnswer& row, std::ostream* out) { *out << row.name; }

const BadAnswer kBadAnswers[] = {
    // No ControlCount can be read, so no window and no control is valid.
    {"IntegerReadsFail", [](simhost::Faults& f) { f.integerReadsFail = true; }, false, false, true},
    // No class is known, so no class test passes and every object is valid.
    {"ClassLookupsFindNothing", [](simhost::Faults& f) { f.classLookupsFail = true; }, true, true, true},
    // No exception object can be made, so nothing is raised; the message
    // string is still given back.
    {"NewInstancesFail", [](simhost::Faults& f) { f.newInstancesFail = true; }, true, false, false},
    // True given as another non-zero byte, in every boolean answer: the
    // plug-in must behave as with a host that answers 1.
    {"TrueAnswerIs2", [](simhost::Faults& f) { f.trueAnswer = 2; }, true, false, true},
    {"TrueAnswerIs0x80", [](simhost::Faults& f) { f.trueAnswer = 0x80; }, true, false, true},
    {"TrueAnswerIs0xFF", [](simhost::Faults& f) { f.trueAnswer = 0xFF; }, true, false, true},
};

class BadHostAnswer : public HostScenario, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(BadHostAnswer, TheCallsGoOnWithoutCrashOrLeak) {
  host().ChangeFaults(GetParam().apply);
  host().Load();
  simhost::Object* window = host().NewWindow("window");
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::Object* closing = host().NewWindow("closing window");
  simhost::Object* closingBar = host().NewControl("Progressbar", closing, "closing bar");
  host().Hold(closingBar);  // read after its window closed
  simhost::Object* dialog = host().NewDialog();

  ASSERT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
  ASSERT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {}));
  ASSERT_TRUE(host().CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
  std::optional<simhost::RaisedException> onMain = host().TakePendingException();
  std::optional<simhost::RaisedException> onWorker;
  std::thread worker([&] {
    EXPECT_TRUE(host().Call(bar, "SetMaximumThreadSafeKZR", {Argument::Integer(2)}));
    EXPECT_TRUE(host().Call(closingBar, "SetValueThreadSafeKZR", {Argument::Integer(3)}));
    EXPECT_TRUE(host().Call(dialog, "ShowModalWithinThreadSafeKZR", {Argument::Obj(window)}));
    EXPECT_TRUE(host().CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
    onWorker = host().TakePendingException();
  });
  worker.join();
  host().CloseWindow(closing);
  EXPECT_EQ(host().PumpUntilIdle(), 3u);

  EXPECT_EQ(bar->integers.count("Value"), GetParam().controlsValid ? 1u : 0u);
  EXPECT_EQ(bar->integers.count("Maximum"), GetParam().controlsValid ? 1u : 0u);
  EXPECT_EQ(closingBar->integers.count("Value"), GetParam().closedWindowsValid ? 1u : 0u);
  EXPECT_EQ(dialog->calls.size(), 2u) << "dialogs are never tested";
  for (const std::optional<simhost::RaisedException>& raised : {onMain, onWorker}) {
    ASSERT_EQ(raised.has_value(), GetParam().raises);
    if (raised) {
      EXPECT_EQ(raised->className, "NilObjectException");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, BadHostAnswer, ::testing::ValuesIn(kBadAnswers),
                         [](const ::testing::TestParamInfo<BadAnswer>& test) { return std::string(test.param.name); });

}  // namespace
