// The debug trace as a debugger sees it: the exact text of each form of line
// as operations write them, silence when the trace is off, and the hidden
// Debugging property that switches it at run time.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pellimore_build_version.h"
#include "simhost/trace_capture.h"
#include "support/host_fixture.h"
#include "support/trace_variable.h"

using simhost::Argument;

namespace {

// Compares whole lines, prefix included, so "KZR Debug: row 5" is not found in a trace that holds
// just "KZR Debug: row 50".
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines that start with the prefix and label of a form with a value.
std::vector<std::string> LinesLabelled(const std::vector<std::string>& lines, const std::string& label) {
  // The closing space ends the label: "w" matches "KZR Debug: w " but not a longer label that
  // begins with w, and a line with a label and no value is left out.
  const std::string start = "KZR Debug: " + label + " ";
  std::vector<std::string> found;
  // rfind with position 0 can match at the start of the line alone, which makes it a prefix test.
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  return found;
}

// The accessors of the Debugging property as the host calls them.
struct DebuggingProperty {
  std::string module;
  // Neither accessor takes an object, so the tests call them directly as plain functions; the
  // boolean travels as one byte.
  uint8_t (*get)();
  void (*set)(uint8_t);
};

// Keeps registration order and adds nothing for a registration without the property, so comparing
// the result's size with the number of registrations shows whether one lacks it. The result can be
// empty; check that before using front or back.
std::vector<DebuggingProperty> DebuggingProperties(const simhost::Registrations& registrations) {
  std::vector<DebuggingProperty> found;
  for (const simhost::Registration& registration : registrations.all) {
    for (const simhost::RegisteredProperty& property : registration.properties) {
      if (property.name != "Debugging") continue;
      found.push_back({registration.name, reinterpret_cast<uint8_t (*)()>(property.getter),
                       reinterpret_cast<void (*)(uint8_t)>(property.setter)});
    }
  }
  return found;
}

class Trace : public HostScenario {
 protected:
  // The variable is in place just for the load, which is when the plug-in reads it. A null pointer
  // stands for a load with the trace off.
  void LoadWith(const char* kzrDebug) {
    TraceVariable variable(kzrDebug);
    host().Load();
  }

  // The capture starts after loading, so the version line is not part of the result. The exception
  // raised for the nil control is taken here so that it does not stay pending into the next call.
  std::vector<std::string> TraceOfNilCall() {
    simhost::TraceCapture capture;
    EXPECT_TRUE(host().CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
    host().TakePendingException();
    return capture.Lines();
  }
};

TEST_F(Trace, NilCallWritesPlainSignedAndTwoTextLines) {
  LoadWith("1");
  // An exact comparison: it fixes the order of the three lines and fails on an extra one.
  EXPECT_EQ(TraceOfNilCall(), (std::vector<std::string>{"KZR Debug: SetValueThreadSafeKZR", "KZR Debug: value 1",
                                                        "KZR Debug: control is nil"}));
}

TEST_F(Trace, BooleanArgumentIsWrittenAsZeroOrOne) {
  LoadWith("1");
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  struct Case {
    uint8_t byte;
    const char* line;
  };
  // Bytes 2 and 255 must both print as 1: the trace shows the truth value, not the byte passed.
  for (const Case& c : {Case{0, "KZR Debug: EraseBackground 0"}, Case{1, "KZR Debug: EraseBackground 1"},
                        Case{2, "KZR Debug: EraseBackground 1"}, Case{255, "KZR Debug: EraseBackground 1"}}) {
    // A new capture for each byte, so a single EraseBackground line is expected each time.
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().Call(bar, "RefreshThreadSafeKZR", {Argument::Boolean(c.byte)}));
    EXPECT_EQ(LinesLabelled(capture.Lines(), "EraseBackground"), std::vector<std::string>{c.line})
        << "byte " << int{c.byte};
  }
}

// Addresses differ from run to run, so the pointer is parsed out of each line and compared with
// the object instead of matching fixed text.
TEST_F(Trace, PointerLinesCarryTheObjectAddresses) {
  LoadWith("1");
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::TraceCapture capture;
  ASSERT_TRUE(host().Call(bar, "RefreshThreadSafeKZR", {Argument::Boolean(1)}));
  std::vector<std::string> lines = capture.Lines();

  std::vector<std::string> control = LinesLabelled(lines, "IsValidControl");
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(simhost::PointerInTraceLine(control[0]), bar) << control[0];
  // The window looked up from the bar, which must be the same one the validity test below
  // receives.
  std::vector<std::string> ofControl = LinesLabelled(lines, "w");
  ASSERT_EQ(ofControl.size(), 1u);
  EXPECT_EQ(simhost::PointerInTraceLine(ofControl[0]), window) << ofControl[0];
  std::vector<std::string> windowTest = LinesLabelled(lines, "IsValidWindow");
  ASSERT_EQ(windowTest.size(), 1u);
  EXPECT_EQ(simhost::PointerInTraceLine(windowTest[0]), window) << windowTest[0];
}

TEST_F(Trace, IntegerArgumentsAreWrittenAsSixtyFourBitValues) {
  LoadWith("1");
  simhost::Object* list = host().NewControl("Listbox", host().NewWindow(), "list");
  {
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().Call(list, "InvalidateCellThreadSafeKZR", {Argument::Integer(5), Argument::Integer(7)}));
    std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "KZR Debug: row 5"));
    EXPECT_TRUE(Contains(lines, "KZR Debug: column 7"));
  }
  {
    // Both values lie outside the signed 32-bit range. Cut to 32 bits, -5000000000 would print as
    // -705032704 and 3000000000 as -1294967296.
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().Call(list, "InvalidateCellThreadSafeKZR",
                            {Argument::Integer(-5000000000), Argument::Integer(3000000000)}));
    std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(Contains(lines, "KZR Debug: row -5000000000"));
    EXPECT_TRUE(Contains(lines, "KZR Debug: column 3000000000"));
  }
}

// Covers three paths with the trace off: a nil control, a call performed at once and one deferred
// from a worker.
TEST_F(Trace, TraceOffWritesNothing) {
  LoadWith(nullptr);
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::TraceCapture capture;
  ASSERT_TRUE(host().CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
  host().TakePendingException();
  ASSERT_TRUE(host().Call(bar, "RefreshThreadSafeKZR", {Argument::Boolean(1)}));
  std::thread worker([&] { EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(2)})); });
  // Joining first makes sure the request is queued before the main thread pumps, so the count of 1
  // is certain.
  worker.join();
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(bar->integers["Value"], 2);
  EXPECT_TRUE(capture.Lines().empty());
}

// The first line says which build is loaded, whether the trace is on from
// the start or switched on later; switching it on again when it is on
// writes nothing.
TEST_F(Trace, FirstLineNamesTheBuildsVersion) {
  const std::string versionLine = std::string("KZR Debug: Pellimore ") + PELLIMORE_BUILD_VERSION;
  {
    // The capture must exist before the load, because the version line is written during it.
    simhost::TraceCapture capture;
    LoadWith("1");
    std::vector<std::string> lines = capture.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), versionLine);
  }
  std::vector<DebuggingProperty> properties = DebuggingProperties(host().Registered());
  ASSERT_FALSE(properties.empty());
  // Switched off before the second capture starts, so that the next set is a real change from off
  // to on.
  properties.front().set(0);
  simhost::TraceCapture capture;
  properties.front().set(1);
  // Goes through the last module's setter while the trace is already on; a second version line
  // here would mean the modules do not share one switch.
  properties.back().set(1);
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{versionLine});
}

TEST_F(Trace, DebuggingPropertyReadsAndSwitchesTheTrace) {
  LoadWith("1");
  std::vector<DebuggingProperty> properties = DebuggingProperties(host().Registered());
  // Every generated module carries it.
  ASSERT_EQ(properties.size(), host().Registered().all.size());
  for (const DebuggingProperty& property : properties) EXPECT_EQ(property.get(), 1) << property.module;

  // Set through one module and read through all of them: the switch is a single shared state.
  properties.front().set(0);
  for (const DebuggingProperty& property : properties) EXPECT_EQ(property.get(), 0) << property.module;
  EXPECT_TRUE(TraceOfNilCall().empty());

  // Any non-zero byte turns it on, and reads back as 1.
  properties.back().set(2);
  for (const DebuggingProperty& property : properties) EXPECT_EQ(property.get(), 1) << property.module;
  // The three lines of a nil call; the version line came with the switch, before this capture
  // began.
  EXPECT_EQ(TraceOfNilCall().size(), 3u);
}

// The request is queued while the trace is off and run after it is turned on, so the switch has to
// be consulted when the work runs, not when it is queued.
TEST_F(Trace, DebuggingTurnedOnReachesRequestsAlreadyWaiting) {
  LoadWith(nullptr);
  std::vector<DebuggingProperty> properties = DebuggingProperties(host().Registered());
  ASSERT_FALSE(properties.empty());
  EXPECT_EQ(properties.front().get(), 0);
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  {
    simhost::TraceCapture capture;
    std::thread worker([&] { EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(4)})); });
    worker.join();
    EXPECT_TRUE(capture.Lines().empty());
  }
  // Set before the new capture, which therefore holds what the pump writes and not the version
  // line.
  properties.front().set(1);
  simhost::TraceCapture capture;
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(bar->integers["Value"], 4);
  EXPECT_TRUE(Contains(capture.Lines(), "KZR Debug: PerformOnMainThread"));
}

}  // namespace
