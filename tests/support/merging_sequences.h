// The language of the merging scenarios: a call sequence written by the
// operation rows (a row, a target by its label in a fixed scene, its
// arguments), the scene it runs on, the effect each call asks the host for,
// and the fixture that makes the calls on one worker and takes the effects
// the host recorded since. The merging tests (merged_requests_*_test.cpp)
// state their sequences in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "simhost/host.h"
#include "support/host_fixture.h"
#include "support/operation_rows.h"

// ---- a call sequence, by the operation rows

// A text argument: the program passes a fresh temporary "text N" for each
// call and drops it when the call returns.
inline RowArgument TextNumber(int64_t n) { return {RowArgument::Kind::kText, n}; }

inline std::string TextOf(int64_t n) { return "text " + std::to_string(n); }

inline const OperationRow& RowNamed(const std::string& name) {
  for (const OperationRow& row : OperationRows()) {
    if (row.name == name) return row;
  }
  ADD_FAILURE() << "no operation row " << name;
  return OperationRows().front();
}

// One call a worker makes: an operation row, the object it is made on (by
// its label in the scene) and its arguments, all given.
struct Step {
  const char* row;
  const char* target;
  std::vector<RowArgument> arguments;
};

// The effect the host records for the step, as "target: what value"; a
// parent window as its host id: `parent`, or `otherParent` for an argument
// of value 1.
inline std::string EffectOf(const Step& step, const simhost::Object* parent = nullptr,
                            const simhost::Object* otherParent = nullptr) {
  const OperationRow& row = RowNamed(step.row);
  std::string value;
  for (const RowArgument& argument : step.arguments) {
    std::string one;
    switch (argument.kind) {
      case RowArgument::Kind::kInteger:
        one = std::to_string(argument.value);
        break;
      case RowArgument::Kind::kBoolean:
        // A property set receives 0 or 1, a method the byte itself.
        one = std::to_string(IsPropertyRow(row) ? (argument.value != 0 ? 1 : 0) : argument.value);
        break;
      case RowArgument::Kind::kText:
        one = "\"" + TextOf(argument.value) + "\"";
        break;
      case RowArgument::Kind::kParentWindow:
        if (argument.value != 0) parent = otherParent;
        if (parent == nullptr) ADD_FAILURE() << "a parent window without the scene's window";
        one = parent != nullptr ? "#" + std::to_string(parent->id) : "";
        break;
    }
    value += (value.empty() ? "" : ", ") + one;
  }
  return std::string(step.target) + ": " + row.effect + (value.empty() ? "" : " " + value);
}

inline std::string EffectOf(const simhost::Effect& effect) {
  return effect.targetLabel + ": " + effect.what + (effect.value.empty() ? "" : " " + effect.value);
}

// The objects of every sequence: one window and its controls, a dialog.
class SequenceScene {
 public:
  explicit SequenceScene(simhost::Host& host) : host_(host) {
    simhost::Object* window = host.NewWindow("window");
    objects_["window"] = window;
    objects_["window2"] = host.NewWindow("window2");  // the other window an object argument may name
    for (const char* name : {"bar", "bar2"}) objects_[name] = host.NewControl("Progressbar", window, name);
    objects_["label"] = host.NewControl("Label", window, "label");
    objects_["field"] = host.NewControl("TextField", window, "field");
    objects_["list"] = host.NewControl("Listbox", window, "list");
    objects_["dialog"] = host.NewDialog("dialog");
    // A control of every other class a row is called on, by its class name.
    for (const OperationRow& row : OperationRows()) {
      for (const char* className : row.classes) {
        if (objects_.count(className) == 0 && std::string(LabelOfClass(className)) == className) {
          objects_[className] = host.NewControl(className, window, className);
        }
      }
    }
  }

  // The label of the scene's object of a class: a fixed one, or the class's
  // own name (the row's text, which lives for the run).
  static const char* LabelOfClass(const char* className) {
    static const std::map<std::string, const char*> kLabels = {{"Progressbar", "bar"}, {"Label", "label"},
                                                               {"TextField", "field"}, {"Listbox", "list"},
                                                               {"Window", "window"},   {"MessageDialog", "dialog"}};
    auto label = kLabels.find(className);
    return label != kLabels.end() ? label->second : className;
  }

  simhost::Object* Object(const std::string& label) const { return objects_.at(label); }

  // Makes the call as a host program does, on the calling thread.
  void Call(const Step& step) {
    const OperationRow& row = RowNamed(step.row);
    std::vector<simhost::Argument> arguments;
    for (const RowArgument& argument : step.arguments) {
      // A text of its own per call; the value picks the text, or which window.
      simhost::String* text =
          argument.kind == RowArgument::Kind::kText ? host_.NewString(TextOf(argument.value)) : nullptr;
      arguments.push_back(HostArgument(argument, text, Object(argument.value != 0 ? "window2" : "window")));
    }
    EXPECT_TRUE(host_.Call(Object(step.target), row.method, arguments)) << step.row;
  }

 private:
  simhost::Host& host_;
  std::map<std::string, simhost::Object*> objects_;
};

// A sequence of calls made on one worker, and what the host must have seen
// once the queue has drained with merging on, written as the calls that
// would have that effect.
struct Sequence {
  std::string name;
  std::vector<Step> calls;
  std::vector<Step> merged;
};

inline void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

inline std::vector<std::string> EffectsOf(const std::vector<Step>& steps, const simhost::Object* parent,
                                          const simhost::Object* otherParent = nullptr) {
  std::vector<std::string> effects;
  for (const Step& step : steps) effects.push_back(EffectOf(step, parent, otherParent));
  return effects;
}

// The value of the scene's first progress bar.
inline Step Value(int64_t value) { return {"ProgressbarSetValue", "bar", {Int(value)}}; }

// Whether a scenario runs with merging switched on.
enum class Switch { kOn, kOff };

inline void PrintTo(Switch merging, std::ostream* out) {
  *out << (merging == Switch::kOn ? "merging on" : "merging off");
}

class MergingScenario : public HostScenario {
 protected:
  // Makes the calls on one worker thread, which then ends.
  void CallOnOneWorker(SequenceScene& scene, const std::vector<Step>& steps) {
    std::thread worker([&] {
      for (const Step& step : steps) scene.Call(step);
    });
    worker.join();
  }

  // The effects recorded since the last time, as "target: what value". The
  // host's records stay (the freed strings among them, for the audits).
  std::vector<std::string> TakeEffects() {
    std::vector<std::string> effects;
    std::vector<simhost::Effect> all = host().Effects();
    for (size_t i = seen_; i < all.size(); ++i) {
      EXPECT_TRUE(all[i].onMainThread) << EffectOf(all[i]);
      effects.push_back(EffectOf(all[i]));
    }
    seen_ = all.size();
    return effects;
  }

 private:
  size_t seen_ = 0;
};
