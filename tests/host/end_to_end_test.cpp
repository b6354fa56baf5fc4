// Every row of the operation table (support/operation_rows.h), on every
// class it names and every kind of host, called the way a host program
// calls it: from the main thread it acts at once, from a worker it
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

#include "support/host_fixture.h"
#include "support/operation_rows.h"

using simhost::Argument;
using simhost::Effect;
using simhost::Object;

namespace {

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

class EndToEnd : public HostScenario, public ::testing::WithParamInterface<std::tuple<double, OperationRow>> {
 protected:
  double Version() const { return std::get<0>(GetParam()); }
  const OperationRow& Method() const { return std::get<1>(GetParam()); }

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
    text_ = host().NewString(kRowText);
  }

  std::vector<Argument> Arguments() const { return HostArguments(Method(), text_, window_); }
  bool Registered() const { return RegisteredOn(Method(), Version()); }

  // The one effect the call had since `before`, done on the main thread.
  void ExpectOneEffectSince(size_t before, const Object* target) {
    std::vector<Effect> effects = host().Effects();
    ASSERT_EQ(effects.size(), before + 1) << "one effect expected";
    const Effect& effect = effects.back();
    EXPECT_EQ(effect.target, target);
    EXPECT_EQ(effect.what, Method().effect);
    EXPECT_EQ(effect.value, ExpectedValue(Method(), window_));
    EXPECT_TRUE(effect.onMainThread);
  }

  Object* window_ = nullptr;
  std::map<std::string, Object*> objects_;
  simhost::String* text_ = nullptr;
};

TEST_P(EndToEnd, ActsAtOnceOnTheMainThreadAndOnTheNextTurnFromAWorker) {
  for (const char* cls : Method().classes) {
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

std::string CaseName(const ::testing::TestParamInfo<std::tuple<double, OperationRow>>& param) {
  return VersionName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EndToEnd,
                         ::testing::Combine(::testing::ValuesIn(kHostVersions), ::testing::ValuesIn(OperationRows())),
                         CaseName);

}  // namespace
