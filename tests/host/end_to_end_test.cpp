// Every method of the catalogue, on every kind of host, called the way a host
// program calls it: from the main thread it acts at once, from a worker it
// acts on the next turn of the event loop, and on a host version that does
// not register it the host program cannot find it. The methods registered on
// RectControl reach every control that derives from it.
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "simhost/method_declarations.h"
#include "support/host_fixture.h"

using simhost::Argument;
using simhost::Effect;
using simhost::Object;

namespace {

// An argument as the table states it; the scenario turns it into a host
// argument.
struct Arg {
  enum class Kind { kInteger, kBoolean, kText, kParentWindow } kind;
  int64_t value = 0;
};

Arg Int(int64_t value) { return {Arg::Kind::kInteger, value}; }
Arg Bool(uint8_t value) { return {Arg::Kind::kBoolean, value}; }
Arg Text() { return {Arg::Kind::kText, 0}; }
Arg ParentWindow() { return {Arg::Kind::kParentWindow, 0}; }

constexpr const char* kText = "hello";
// Where the expected value names the parent window, by its host id.
constexpr const char* kParentMark = "{window}";

struct CatalogueMethod {
  const char* caseName;
  std::vector<const char*> callOn;  // classes of the objects to call it on
  const char* method;
  std::vector<Arg> arguments;  // trailing defaults left out where the host fills them in
  const char* effect;          // property set or host method called
  const char* value;           // as the host records it
  std::optional<double> registeredAfter;  // the last host version without it
};

// For readable failure messages.
void PrintTo(const CatalogueMethod& method, std::ostream* out) { *out << method.caseName; }

// Classes that inherit the RectControl methods.
const std::vector<const char*> kRectControls = {"Progressbar", "Label", "Listbox"};

using simhost::declarations::kRefresh;
using simhost::declarations::kInvalidate;
using simhost::declarations::kInvalidateRect;
using simhost::declarations::kRefreshRect;

const CatalogueMethod kCatalogue[] = {
    {"ProgressbarSetValue", {"Progressbar"}, "SetValueThreadSafeKZR", {Int(42)}, "Value", "42", std::nullopt},
    {"ProgressbarSetMaximum", {"Progressbar"}, "SetMaximumThreadSafeKZR", {Int(250)}, "Maximum", "250",
     std::nullopt},
    {"ProgressbarSetMinimum", {"Progressbar"}, "SetMinimumThreadSafeKZR", {Int(-7)}, "Minimum", "-7",
     std::nullopt},
    {"LabelSetText", {"Label"}, "SetTextThreadSafeKZR", {Text()}, "Text", "\"hello\"", 2010.03},
    {"TextAreaSetText", {"TextArea"}, "SetTextThreadSafeKZR", {Text()}, "Text", "\"hello\"", 2009.04},
    {"TextFieldSetText", {"TextField"}, "SetTextThreadSafeKZR", {Text()}, "Text", "\"hello\"", 2009.04},
    // A boolean property receives 0 or 1 whatever byte was passed.
    {"RectControlSetEnabled", kRectControls, "SetEnabledThreadSafeKZR", {Bool(2)}, "Enabled", "1", std::nullopt},
    {"RectControlSetVisible", kRectControls, "SetVisibleThreadSafeKZR", {Bool(0)}, "Visible", "0", std::nullopt},
    {"RectControlRefresh", kRectControls, "RefreshThreadSafeKZR", {Bool(0)}, kRefresh, "0", std::nullopt},
    {"RectControlInvalidate", kRectControls, "InvalidateThreadSafeKZR", {}, kInvalidate, "1", std::nullopt},
    // A host method receives the boolean byte unchanged.
    {"RectControlInvalidateRect",
     kRectControls,
     "InvalidateThreadSafeKZR",
     {Int(1), Int(2), Int(30), Int(40), Bool(2)},
     kInvalidateRect,
     "1, 2, 30, 40, 2",
     std::nullopt},
    {"ListboxInvalidateCell",
     {"Listbox"},
     "InvalidateCellThreadSafeKZR",
     {Int(5), Int(7)},
     "InvalidateCell ( Row as Integer,Column as Integer )",
     "5, 7",
     std::nullopt},
    {"WindowRefresh", {"Window"}, "RefreshThreadSafeKZR", {}, kRefresh, "1", std::nullopt},
    {"WindowRefreshRect",
     {"Window"},
     "RefreshRectThreadSafeKZR",
     {Int(3), Int(4), Int(50), Int(60), Bool(0)},
     kRefreshRect,
     "3, 4, 50, 60, 0",
     std::nullopt},
    {"WindowInvalidate", {"Window"}, "InvalidateThreadSafeKZR", {Bool(0)}, kInvalidate, "0", std::nullopt},
    {"WindowInvalidateRect",
     {"Window"},
     "InvalidateRectThreadSafeKZR",
     {Int(5), Int(6), Int(70), Int(80)},
     kInvalidateRect,
     "5, 6, 70, 80, 1",
     std::nullopt},
    {"DialogShowModal", {"MessageDialog"}, "ShowModalThreadSafeKZR", {}, "ShowModal() As MessageDialogButton", "",
     std::nullopt},
    {"DialogShowModalWithin",
     {"MessageDialog"},
     "ShowModalWithinThreadSafeKZR",
     {ParentWindow()},
     "ShowModalWithin(parent as window) As MessageDialogButton",
     "parent {window}",
     std::nullopt},
};

const double kHostVersions[] = {0.0, 2009.04, 2010.03, 2012.5, 2012.9, 2013.0, 2019.0, 2999.99, 3000.0};

std::string VersionName(double version) {
  std::ostringstream text;
  text << "v" << version;
  std::string name = text.str();
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

class EndToEnd : public HostScenario, public ::testing::WithParamInterface<std::tuple<double, CatalogueMethod>> {
 protected:
  double Version() const { return std::get<0>(GetParam()); }
  const CatalogueMethod& Method() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    HostScenario::SetUp();
    host().SetVersion(Version());
    host().Load();
    window_ = host().NewWindow("main window");
    for (const char* cls : {"Progressbar", "Label", "TextArea", "TextField", "Listbox"}) {
      objects_[cls] = host().NewControl(cls, window_, cls);
    }
    objects_["Window"] = window_;
    objects_["MessageDialog"] = host().NewDialog();
    text_ = host().NewString(kText);
  }

  std::vector<Argument> Arguments() const {
    std::vector<Argument> arguments;
    for (const Arg& arg : Method().arguments) {
      switch (arg.kind) {
        case Arg::Kind::kInteger:
          arguments.push_back(Argument::Integer(arg.value));
          break;
        case Arg::Kind::kBoolean:
          arguments.push_back(Argument::Boolean(static_cast<uint8_t>(arg.value)));
          break;
        case Arg::Kind::kText:
          arguments.push_back(Argument::Text(text_));
          break;
        case Arg::Kind::kParentWindow:
          arguments.push_back(Argument::Obj(window_));
          break;
      }
    }
    return arguments;
  }

  std::string ExpectedValue() const {
    std::string value = Method().value;
    const std::string mark = kParentMark;
    size_t at = value.find(mark);
    if (at != std::string::npos) value.replace(at, mark.size(), "#" + std::to_string(window_->id));
    return value;
  }

  bool Registered() const { return !Method().registeredAfter || Version() > *Method().registeredAfter; }

  // The one effect the call had since `before`, done on the main thread.
  void ExpectOneEffectSince(size_t before, const Object* target) {
    std::vector<Effect> effects = host().Effects();
    ASSERT_EQ(effects.size(), before + 1) << "one effect expected";
    const Effect& effect = effects.back();
    EXPECT_EQ(effect.target, target);
    EXPECT_EQ(effect.what, Method().effect);
    EXPECT_EQ(effect.value, ExpectedValue());
    EXPECT_TRUE(effect.onMainThread);
  }

  Object* window_ = nullptr;
  std::map<std::string, Object*> objects_;
  simhost::String* text_ = nullptr;
};

TEST_P(EndToEnd, ActsAtOnceOnTheMainThreadAndOnTheNextTurnFromAWorker) {
  for (const char* cls : Method().callOn) {
    SCOPED_TRACE(std::string("called on a ") + cls);
    Object* target = objects_.at(cls);

    size_t before = host().Effects().size();
    EXPECT_EQ(host().Call(target, Method().method, Arguments()), Registered());
    if (Registered()) {
      ExpectOneEffectSince(before, target);
    } else {
      EXPECT_EQ(host().Effects().size(), before);
    }

    before = host().Effects().size();
    bool found = false;
    std::thread worker([&] { found = host().Call(target, Method().method, Arguments()); });
    worker.join();
    EXPECT_EQ(found, Registered());
    EXPECT_EQ(host().Effects().size(), before) << "a worker's call acted before the event loop ran";
    EXPECT_EQ(host().TaskCount(), Registered() ? 1u : 0u);
    EXPECT_EQ(host().Pump(), Registered() ? 1u : 0u);
    if (Registered()) {
      ExpectOneEffectSince(before, target);
    } else {
      EXPECT_EQ(host().Effects().size(), before);
    }
  }
  EXPECT_TRUE(host().RaisedExceptions().empty());
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<double, CatalogueMethod>>& param) {
  return VersionName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).caseName;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EndToEnd,
                         ::testing::Combine(::testing::ValuesIn(kHostVersions), ::testing::ValuesIn(kCatalogue)),
                         CaseName);

}  // namespace
