// Host exceptions as the host program sees them: the class, message and
// error number of a raised exception, the RuntimeException fallback, hosts
// that cannot raise, and the translation of C++ exceptions that arise while
// the plug-in builds a host string.
#include <any>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "simhost/trace_capture.h"
#include "support/host_fixture.h"

using simhost::Argument;
using simhost::RaisedException;

namespace {

// Each case names its test.
struct CaseName {
  // One functor serves every case struct in this file, because it asks only for a member called
  // name that converts to std::string. GoogleTest appends the result to the test name, so names
  // must be unique within an instantiation and hold only letters, digits and underscores.
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& test) const {
    return test.param.name;
  }
};

// The nil-target raise every scenario here starts from.
void RaiseNilControl(simhost::Host& host) {
  // The null target carries no class of its own, so the class is passed by name. A fatal assertion
  // here leaves this helper only; the calling test carries on after it.
  ASSERT_TRUE(host.CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
}

// Live or freed: the plug-in releases what it built, and the host frees it.
std::vector<simhost::StringRecord> BuiltStrings(const simhost::Host& host, const std::string& text) {
  std::vector<simhost::StringRecord> found;
  for (const simhost::StringRecord& string : host.StringRecords()) {
    // Both conditions count: a string the host made with the same text is left out, and the text
    // must match in full. The result may be empty, so callers assert its size before they index
    // it.
    if (string.builtByPlugin && string.bytes == text) found.push_back(string);
  }
  return found;
}

// Switches the trace through the Debugging property of the first module,
// whatever KZRDEBUG said at load.
void SetTrace(const simhost::Host& host, uint8_t on) {
  for (const simhost::Registration& registration : host.Registered().all) {
    for (const simhost::RegisteredProperty& property : registration.properties) {
      if (property.name != "Debugging") continue;
      // The setter is called directly, not through the host. The cast must match the setter's real
      // signature, one uint8_t argument and no result, since calling through a mismatched function
      // type is undefined behaviour.
      reinterpret_cast<void (*)(uint8_t)>(property.setter)(on);
      return;
    }
  }
  // Reached only when no registration has the property. The failure is not fatal, so the test runs
  // on with the trace as it was.
  ADD_FAILURE() << "no Debugging property registered";
}

// ---- raising

TEST_F(HostScenario, NilTargetRaisesNilObjectExceptionOnTheMainThread) {
  host().Load();
  RaiseNilControl(host());
  std::optional<RaisedException> raised = host().TakePendingException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->className, "NilObjectException");
  // The message is an optional, and an empty optional compares unequal to any text, so this also
  // fails when the exception has no message.
  EXPECT_EQ(raised->message, "control is nil");
  EXPECT_EQ(raised->errorNumber, 0);
  EXPECT_EQ(raised->thread, std::this_thread::get_id());
  // The list still holds an exception after it has been taken as pending, so a size of one means
  // the call raised once in all.
  EXPECT_EQ(host().RaisedExceptions().size(), 1u);
  // The exception object is covered by the reference audit; the message
  // string was released exactly once.
  std::vector<simhost::StringRecord> message = BuiltStrings(host(), "control is nil");
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(message[0].releases, 1);
}

TEST_F(HostScenario, NilTargetRaisesNilObjectExceptionOnTheCallingWorker) {
  host().Load();
  std::optional<RaisedException> raised;
  std::thread::id workerId;
  std::thread worker([&] {
    // The id is read inside the thread because worker.get_id() no longer names a thread after the
    // join.
    workerId = std::this_thread::get_id();
    RaiseNilControl(host());
    // Pending exceptions are kept per thread, so this one has to be taken on the worker before it
    // ends; the main thread would find nothing.
    raised = host().TakePendingException();
  });
  // The join also orders the worker's writes to raised and workerId before the reads below.
  worker.join();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->className, "NilObjectException");
  EXPECT_EQ(raised->message, "control is nil");
  EXPECT_EQ(raised->errorNumber, 0);
  EXPECT_EQ(raised->thread, workerId);
  EXPECT_FALSE(host().TakePendingException().has_value()) << "raised on the main thread too";
  // The nil target ends the call at once: nothing was queued for the main thread, although the
  // call came from a worker.
  EXPECT_EQ(host().TaskCount(), 0u);
  std::vector<simhost::StringRecord> message = BuiltStrings(host(), "control is nil");
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(message[0].releases, 1);
}

TEST_F(HostScenario, HostWithoutTheClassGetsARuntimeException) {
  // Removed before Load, so the plug-in meets a host that lacks the class from the start.
  host().RemoveClass("NilObjectException");
  host().Load();
  RaiseNilControl(host());
  std::optional<RaisedException> raised = host().TakePendingException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->className, "RuntimeException");
  // The fallback changes the class alone; the message and the error number are those the missing
  // class would have carried.
  EXPECT_EQ(raised->message, "control is nil");
  EXPECT_EQ(raised->errorNumber, 0);
}

// One way of leaving a host unable to raise: classes to remove, an entry point to remove, or both.
// An empty list or a null entry point removes nothing.
struct CannotRaiseCase {
  const char* name;
  std::vector<const char*> removedClasses;
  const char* removedEntryPoint;  // or null
};

// GoogleTest finds this by overload and prints the name in its reports; without it, a struct such
// as this is shown as raw bytes.
void PrintTo(const CannotRaiseCase& c, std::ostream* os) { *os << c.name; }

// HostScenario is also used by plain TEST_F tests, so the parameter comes in through
// WithParamInterface instead of through TestWithParam.
class HostThatCannotRaise : public HostScenario, public ::testing::WithParamInterface<CannotRaiseCase> {};

TEST_P(HostThatCannotRaise, RaisesNothingAndStillReleasesTheMessage) {
  for (const char* name : GetParam().removedClasses) host().RemoveClass(name);
  if (GetParam().removedEntryPoint != nullptr) host().RemoveEntryPoint(GetParam().removedEntryPoint);
  host().Load();
  RaiseNilControl(host());
  EXPECT_FALSE(host().TakePendingException().has_value());
  // An empty pending slot alone could hide an exception that was raised and then lost, so the full
  // list is checked as well.
  EXPECT_TRUE(host().RaisedExceptions().empty());
  // The message is built even though no exception ever carries it, so the plug-in must release it
  // on this path too, exactly once.
  std::vector<simhost::StringRecord> message = BuiltStrings(host(), "control is nil");
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(message[0].releases, 1);
}

// The first row removes both classes, since with RuntimeException left in place the fallback would
// still raise. The second keeps the classes but takes away the entry point.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostThatCannotRaise,
    ::testing::Values(CannotRaiseCase{"WithoutEitherClass", {"NilObjectException", "RuntimeException"}, nullptr},
                      CannotRaiseCase{"WithoutPluginNewInstance", {}, "PluginNewInstance"}),
    CaseName());

// ---- translation of C++ exceptions

// A standard exception kind with a description of the test's choosing
// (null stands for a missing one); it also shows that derived kinds take
// their base kind's row.
template <typename Kind>
class Described : public Kind {
 public:
  // Keeps the pointer without copying the text, so the description must outlive the exception and
  // its copies; string literals do. Kind must be default-constructible, which is why range_error
  // and its like are thrown directly with their text.
  explicit Described(const char* description) : description_(description) {}
  const char* what() const noexcept override { return description_; }

 private:
  const char* description_;
};

// thrower runs inside the host's string construction; className and message are what the plug-in
// must then raise. The message is the whole text, prefix and ending included.
struct TranslationCase {
  std::string name;
  std::function<void()> thrower;
  std::string className;
  std::string message;
};

void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.name; }

// Each prefix is followed by a colon and the description, or by a full stop when the description
// is empty or null: "too big" gives "Failed to allocate memory: too big", and "" gives "Failed to
// allocate memory." Where a standard type supplies its own description, the expected text calls
// what(), because that wording differs between standard libraries.
std::vector<TranslationCase> TranslationCases() {
  const std::string memory = "Failed to allocate memory";
  // Shared by range_error and out_of_range, which have different bases, runtime_error and
  // logic_error. Both must be recognised ahead of those bases, or they would get the general text.
  const std::string range = "C++ reports range error";
  const std::string overflow = "C++ reports overflow error";
  const std::string underflow = "C++ reports underflow error";
  const std::string cast = "C++ Illegal Cast Exception";
  const std::string other = "C++ Exception";
  return {
      {"BadAlloc", [] { throw std::bad_alloc(); }, "OutOfMemoryException", memory + ": " + std::bad_alloc().what()},
      {"BadAllocDescribed", [] { throw Described<std::bad_alloc>("too big"); }, "OutOfMemoryException",
       memory + ": too big"},
      {"BadAllocEmpty", [] { throw Described<std::bad_alloc>(""); }, "OutOfMemoryException", memory + "."},
      {"BadAllocWithoutDescription", [] { throw Described<std::bad_alloc>(nullptr); }, "OutOfMemoryException",
       memory + "."},
      {"BadArrayNewLength", [] { throw std::bad_array_new_length(); }, "OutOfMemoryException",
       memory + ": " + std::bad_array_new_length().what()},
      {"BadArrayNewLengthDescribed", [] { throw Described<std::bad_array_new_length>("too big"); },
       "OutOfMemoryException", memory + ": too big"},
      {"BadArrayNewLengthEmpty", [] { throw Described<std::bad_array_new_length>(""); }, "OutOfMemoryException",
       memory + "."},
      {"RangeError", [] { throw std::range_error("too big"); }, "OutOfBoundsException", range + ": too big"},
      {"RangeErrorEmpty", [] { throw std::range_error(""); }, "OutOfBoundsException", range + "."},
      {"OutOfRange", [] { throw std::out_of_range("too big"); }, "OutOfBoundsException", range + ": too big"},
      {"OutOfRangeEmpty", [] { throw std::out_of_range(""); }, "OutOfBoundsException", range + "."},
      {"OverflowError", [] { throw std::overflow_error("too big"); }, "OutOfBoundsException", overflow + ": too big"},
      {"OverflowErrorEmpty", [] { throw std::overflow_error(""); }, "OutOfBoundsException", overflow + "."},
      {"UnderflowError", [] { throw std::underflow_error("too big"); }, "OutOfBoundsException",
       underflow + ": too big"},
      {"UnderflowErrorEmpty", [] { throw std::underflow_error(""); }, "OutOfBoundsException", underflow + "."},
      {"BadCast", [] { throw std::bad_cast(); }, "IllegalCastException", cast + ": " + std::bad_cast().what()},
      {"BadCastDescribed", [] { throw Described<std::bad_cast>("too big"); }, "IllegalCastException",
       cast + ": too big"},
      {"BadCastEmpty", [] { throw Described<std::bad_cast>(""); }, "IllegalCastException", cast + "."},
      {"BadAnyCast", [] { throw std::bad_any_cast(); }, "IllegalCastException",
       cast + ": " + std::bad_any_cast().what()},
      {"BadAnyCastDescribed", [] { throw Described<std::bad_any_cast>("too big"); }, "IllegalCastException",
       cast + ": too big"},
      {"BadAnyCastEmpty", [] { throw Described<std::bad_any_cast>(""); }, "IllegalCastException", cast + "."},
      {"LogicError", [] { throw std::logic_error("too big"); }, "RuntimeException", other + ": too big"},
      {"LogicErrorEmpty", [] { throw std::logic_error(""); }, "RuntimeException", other + "."},
      {"RuntimeError", [] { throw std::runtime_error("too big"); }, "RuntimeException", other + ": too big"},
      {"RuntimeErrorEmpty", [] { throw std::runtime_error(""); }, "RuntimeException", other + "."},
      // Neighbours of the listed kinds that are not derived from them.
      {"LengthError", [] { throw std::length_error("too big"); }, "RuntimeException", other + ": too big"},
      {"BadTypeid", [] { throw std::bad_typeid(); }, "RuntimeException", other + ": " + std::bad_typeid().what()},
  };
}

class Translation : public HostScenario, public ::testing::WithParamInterface<TranslationCase> {};

TEST_P(Translation, RaisesTheMatchingHostException) {
  host().Load();
  // Armed after Load, so that the next string built is the nil message and not something built
  // while loading. It fires once, which lets the translation build its own message.
  host().ThrowOnNextStringBuild(GetParam().thrower);
  RaiseNilControl(host());

  // Building the nil exception's message threw; the translation raised its
  // own exception (its message built normally), and the nil exception was
  // then raised as well, with a null message. The host keeps the later one
  // as the thread's pending exception.
  std::vector<RaisedException> raised = host().RaisedExceptions();
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].className, GetParam().className);
  EXPECT_EQ(raised[0].message, GetParam().message);
  EXPECT_EQ(raised[0].errorNumber, 0);
  EXPECT_EQ(raised[1].className, "NilObjectException");
  EXPECT_FALSE(raised[1].message.has_value());
  EXPECT_EQ(raised[1].errorNumber, 0);
  std::optional<RaisedException> pending = host().TakePendingException();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->className, "NilObjectException");

  // Looks for the translated message, the one string that was completed; the nil message threw
  // before it existed.
  std::vector<simhost::StringRecord> message = BuiltStrings(host(), GetParam().message);
  ASSERT_EQ(message.size(), 1u);
  EXPECT_EQ(message[0].releases, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Translation, ::testing::ValuesIn(TranslationCases()), CaseName());

// The same rows on hosts that lack the row's class.
class TranslationFallback : public HostScenario, public ::testing::WithParamInterface<TranslationCase> {};

// Here className names the class to remove, not the one expected. Kinds that already map to
// RuntimeException have no row, since removing that class would leave nothing to fall back to. For
// example, "row 9" loses OutOfBoundsException and arrives as RuntimeException with "C++ reports
// range error: row 9".
TEST_P(TranslationFallback, RaisesRuntimeExceptionWithTheSameMessage) {
  host().RemoveClass(GetParam().className);
  host().Load();
  host().ThrowOnNextStringBuild(GetParam().thrower);
  RaiseNilControl(host());
  std::vector<RaisedException> raised = host().RaisedExceptions();
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].className, "RuntimeException");
  EXPECT_EQ(raised[0].message, GetParam().message);
  EXPECT_EQ(raised[0].errorNumber, 0);
}

INSTANTIATE_TEST_SUITE_P(MissingClasses, TranslationFallback,
                         ::testing::Values(TranslationCase{"RangeError", [] { throw std::range_error("row 9"); },
                                                           "OutOfBoundsException", "C++ reports range error: row 9"},
                                           TranslationCase{"OverflowError", [] { throw std::overflow_error(""); },
                                                           "OutOfBoundsException", "C++ reports overflow error."},
                                           TranslationCase{"UnderflowError", [] { throw std::underflow_error("tiny"); },
                                                           "OutOfBoundsException", "C++ reports underflow error: tiny"},
                                           TranslationCase{"BadAlloc", [] { throw Described<std::bad_alloc>(""); },
                                                           "OutOfMemoryException", "Failed to allocate memory."},
                                           TranslationCase{"BadAnyCast",
                                                           [] { throw Described<std::bad_any_cast>("int"); },
                                                           "IllegalCastException", "C++ Illegal Cast Exception: int"}),
                         CaseName());

// ---- exceptions outside the standard hierarchy

struct NotAStandardException {
  int code;
};

struct UnnamedCase {
  const char* name;
  std::function<void()> thrower;
};

void PrintTo(const UnnamedCase& c, std::ostream* os) { *os << c.name; }

class UnnamedException : public HostScenario, public ::testing::WithParamInterface<UnnamedCase> {};

TEST_P(UnnamedException, IsTracedAndRaisedAsRuntimeException) {
  host().Load();
  SetTrace(host(), 1);
  host().ThrowOnNextStringBuild(GetParam().thrower);
  std::vector<std::string> lines;
  {
    // Limited to this block so that only the nil call is captured; the lines are copied out before
    // the capture is destroyed.
    simhost::TraceCapture capture;
    RaiseNilControl(host());
    lines = capture.Lines();
  }
  // The order shows the path: the call, its argument, the nil text traced before its host string
  // is built, then the failure of that build. The traced wording differs from the message raised
  // below.
  EXPECT_EQ(lines, (std::vector<std::string>{"KZR Debug: SetValueThreadSafeKZR", "KZR Debug: value 1",
                                             "KZR Debug: control is nil", "KZR Debug: Unnamed C++ Exception."}));
  std::vector<RaisedException> raised = host().RaisedExceptions();
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].className, "RuntimeException");
  EXPECT_EQ(raised[0].message, "Sorry, but there was an unnamed C++ Exception.");
  EXPECT_EQ(raised[0].errorNumber, 0);
  EXPECT_EQ(raised[1].className, "NilObjectException");
  EXPECT_FALSE(raised[1].message.has_value());
  host().TakePendingException();
}

INSTANTIATE_TEST_SUITE_P(Thrown, UnnamedException,
                         ::testing::Values(UnnamedCase{"Integer", [] { throw 42; }},
                                           UnnamedCase{"PlainStruct", [] { throw NotAStandardException{7}; }},
                                           UnnamedCase{"CString", [] { throw "text"; }}),
                         CaseName());

TEST_F(HostScenario, UnnamedExceptionWithTheTraceOffIsRaisedWithoutALine) {
  host().Load();
  // Set explicitly, because the environment may have switched the trace on at load.
  SetTrace(host(), 0);
  host().ThrowOnNextStringBuild([] { throw 42; });
  simhost::TraceCapture capture;
  RaiseNilControl(host());
  EXPECT_TRUE(capture.Lines().empty());
  std::vector<RaisedException> raised = host().RaisedExceptions();
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].message, "Sorry, but there was an unnamed C++ Exception.");
}

// ---- a host whose string construction keeps failing

struct EveryBuildCase {
  const char* name;
  std::function<void()> thrower;
  const char* reportedAs;
};

void PrintTo(const EveryBuildCase& c, std::ostream* os) { *os << c.name; }

class EveryStringBuildThrows : public HostScenario, public ::testing::WithParamInterface<EveryBuildCase> {};

// The nil message cannot be built, so the failure is reported; the report's
// own message cannot be built either, and that failure ends the report
// instead of starting another: two exceptions, both without a message.
TEST_P(EveryStringBuildThrows, ANilCallReturnsAfterTwoExceptions) {
  host().Load();
  // Stays armed for every build until it is replaced, unlike the single throw used above; passing
  // null further down disarms it.
  host().ThrowOnEveryStringBuild(GetParam().thrower);
  RaiseNilControl(host());
  host().ThrowOnEveryStringBuild(nullptr);

  std::vector<RaisedException> raised = host().RaisedExceptions();
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].className, GetParam().reportedAs);
  EXPECT_FALSE(raised[0].message.has_value());
  EXPECT_EQ(raised[1].className, "NilObjectException");
  // The nil exception is still raised after the failed report, and its own message was the first
  // build to fail.
  EXPECT_FALSE(raised[1].message.has_value());
  host().TakePendingException();

  // The thread reports the next single failure in full again.
  host().ThrowOnNextStringBuild(GetParam().thrower);
  RaiseNilControl(host());
  raised = host().RaisedExceptions();
  // The list keeps growing across calls: two exceptions from the first round and two from this
  // one, so index 2 is the new report.
  ASSERT_EQ(raised.size(), 4u);
  EXPECT_EQ(raised[2].className, GetParam().reportedAs);
  EXPECT_TRUE(raised[2].message.has_value());
  host().TakePendingException();
}

// The rows cover two standard kinds with different host classes and one value outside the
// hierarchy, so the report has to end on each of these routes.
INSTANTIATE_TEST_SUITE_P(
    Thrown, EveryStringBuildThrows,
    ::testing::Values(EveryBuildCase{"BadAlloc", [] { throw std::bad_alloc(); }, "OutOfMemoryException"},
                      EveryBuildCase{"RangeError", [] { throw std::range_error("r"); }, "OutOfBoundsException"},
                      EveryBuildCase{"Unnamed", [] { throw 42; }, "RuntimeException"}),
    CaseName());

}  // namespace
