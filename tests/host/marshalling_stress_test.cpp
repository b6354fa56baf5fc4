// Many workers, many requests, windows closing under them while the main
// thread pumps: every request runs exactly once, acts while its window is
// alive and not after, in the order its worker made it, and gives back every
// reference it took.
#include <algorithm>
#include <atomic>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"
#include "support/host_methods.h"

namespace {

using simhost::Argument;

constexpr int kWorkers = 8;
constexpr int kWindows = kWorkers / 2;  // two workers share each window
constexpr int kClosingWindows = 2;
constexpr int kCallsPerWorker = 2000;
constexpr int kDialogEvery = 200;
constexpr unsigned kSeed = 20240611;

using host_methods::kInvalidateCell;
using host_methods::kInvalidateRect;
using host_methods::kShowModal;
using host_methods::kShowModalWithin;

// Background tasks registered by the calling thread, counted by the host's
// registration hook, which runs on the registering thread.
thread_local int t_registrations = 0;

// One call a worker made, and the effect it asks for.
struct Call {
  simhost::Object* target;
  std::string what;
  std::string value;
  bool scheduled;  // it created a request (a background task)
};

struct WindowScene {
  simhost::Object* window = nullptr;
  simhost::Object* listbox = nullptr;  // shared by the window's two workers
  bool closes = false;
  int closeAfterCalls = 0;  // calls made by all workers before the window closes
  bool closed = false;
  size_t effectsAtClose = 0;
  std::map<const simhost::Object*, int64_t> releasesAtClose;
};

struct WorkerScene {
  int window = 0;
  simhost::Object* bar = nullptr;
  simhost::Object* label = nullptr;
  simhost::Object* dialog = nullptr;
  std::vector<Call> calls;  // every call but the dialogs', in order
  int dialogCalls = 0;
};

class MarshallingStress : public HostScenario {
 protected:
  void SetUp() override {
    HostScenario::SetUp();
    host().Load();
    host().OnRegisterTask([](simhost::TaskCallback, void*) { ++t_registrations; });
    owner_ = host().NewWindow("owner of every dialog");
    host().NewControl("Label", owner_, "keeps the owner alive");
    for (WindowScene& scene : windows_) {
      scene.window = host().NewWindow();
      scene.listbox = host().NewControl("Listbox", scene.window, "list");
    }
    for (int w = 0; w < kWorkers; ++w) {
      WorkerScene& worker = workers_[w];
      worker.window = w / 2;
      worker.bar = host().NewControl("Progressbar", windows_[worker.window].window, "bar " + std::to_string(w));
      worker.label = host().NewControl("Label", windows_[worker.window].window, "label " + std::to_string(w));
      worker.dialog = host().NewDialog("dialog " + std::to_string(w));
    }
    // The workers keep variables on their controls, calling them after
    // their windows close; the tally reads them at the end.
    for (WindowScene& scene : windows_) host().Hold(scene.listbox);
    for (WorkerScene& worker : workers_) {
      host().Hold(worker.bar);
      host().Hold(worker.label);
    }
    // Which windows close, and when, from a fixed seed.
    std::mt19937 random(kSeed);
    std::vector<int> order(kWindows);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), random);
    // Each worker makes two calls per step; close while they are still busy.
    std::uniform_int_distribution<int> when(kWorkers * kCallsPerWorker / 4, kWorkers * kCallsPerWorker * 3 / 2);
    for (int c = 0; c < kClosingWindows; ++c) {
      windows_[order[c]].closes = true;
      windows_[order[c]].closeAfterCalls = when(random);
    }
  }

  // Makes one call and records whether it created a request.
  void Make(WorkerScene& worker, simhost::Object* target, const char* method, const std::vector<Argument>& arguments,
            std::string what, std::string value) {
    int before = t_registrations;
    EXPECT_TRUE(host().Call(target, method, arguments));
    EXPECT_LE(t_registrations - before, 1);
    worker.calls.push_back({target, std::move(what), std::move(value), t_registrations == before + 1});
    ++callsMade_;
  }

  void RunWorker(int w) {
    WorkerScene& worker = workers_[w];
    WindowScene& scene = windows_[worker.window];
    for (int i = 0; i < kCallsPerWorker; ++i) {
      int64_t value = int64_t{w} * 1000000 + i;
      Make(worker, worker.bar, "SetValueThreadSafeKZR", {Argument::Integer(value)}, "Value", std::to_string(value));
      std::string mark = std::to_string(w) + ", " + std::to_string(i);
      switch (i % 4) {
        case 0: {
          std::string text = std::to_string(w) + ":" + std::to_string(i);
          Make(worker, worker.label, "SetTextThreadSafeKZR", {Argument::Text(host().NewString(text))}, "Text",
               "\"" + text + "\"");
          break;
        }
        case 1:
          Make(worker, scene.listbox, "InvalidateCellThreadSafeKZR", {Argument::Integer(w), Argument::Integer(i)},
               kInvalidateCell, mark);
          break;
        case 2:
          Make(worker, scene.window, "InvalidateRectThreadSafeKZR",
               {Argument::Integer(w), Argument::Integer(i), Argument::Integer(5), Argument::Integer(5)},
               kInvalidateRect, mark + ", 5, 5, 1");
          break;
        default: {
          uint8_t enabled = i % 8 == 3 ? 2 : 0;
          Make(worker, worker.label, "SetEnabledThreadSafeKZR", {Argument::Boolean(enabled)}, "Enabled",
               enabled != 0 ? "1" : "0");
          break;
        }
      }
      if (i % kDialogEvery == kDialogEvery - 1) {
        bool within = (i / kDialogEvery) % 2 == 1;
        int before = t_registrations;
        EXPECT_TRUE(within ? host().Call(worker.dialog, "ShowModalWithinThreadSafeKZR", {Argument::Obj(owner_)})
                           : host().Call(worker.dialog, "ShowModalThreadSafeKZR", {}));
        EXPECT_EQ(t_registrations, before + 1);
        ++worker.dialogCalls;
      }
    }
  }

  // Pumps until every worker has finished and every task has run, closing
  // the chosen windows between turns once the workers have made enough calls.
  void PumpWhileWorkersRun(const std::atomic<int>& finished) {
    while (finished.load() < kWorkers || host().TaskCount() > 0) {
      size_t ran = host().Pump();
      for (WindowScene& scene : windows_) {
        if (!scene.closes || scene.closed || callsMade_.load() < scene.closeAfterCalls) continue;
        host().CloseWindow(scene.window);
        scene.closed = true;
        scene.effectsAtClose = host().Effects().size();
        // Only the main thread releases, so these counts are its own.
        for (const simhost::Object* target : TargetsIn(scene)) scene.releasesAtClose[target] = target->releases;
      }
      if (ran == 0) std::this_thread::yield();
    }
  }

  std::vector<const simhost::Object*> TargetsIn(const WindowScene& scene) const {
    std::vector<const simhost::Object*> targets = {scene.window, scene.listbox};
    for (const WorkerScene& worker : workers_) {
      if (&windows_[worker.window] == &scene) {
        targets.push_back(worker.bar);
        targets.push_back(worker.label);
      }
    }
    return targets;
  }

  // The worker an effect belongs to; a shared target's first argument names
  // it. -1 for a dialog's effect.
  int OwnerOf(const simhost::Effect& effect) const {
    for (int w = 0; w < kWorkers; ++w) {
      if (effect.target == workers_[w].bar || effect.target == workers_[w].label) return w;
      if (effect.target == workers_[w].dialog) return -1;
    }
    return static_cast<int>(std::stoll(effect.value));
  }

  simhost::Object* owner_ = nullptr;
  std::atomic<int> callsMade_{0};
  WindowScene windows_[kWindows];
  WorkerScene workers_[kWorkers];
};

TEST_F(MarshallingStress, EveryRequestIsPerformedOnceInOrderOrDroppedWithItsWindow) {
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([this, w, &finished] {
      RunWorker(w);
      ++finished;
    });
  }
  PumpWhileWorkersRun(finished);
  for (std::thread& thread : threads) thread.join();
  host().PumpUntilIdle();
  ASSERT_EQ(host().TaskCount(), 0u);

  for (const WindowScene& scene : windows_) EXPECT_EQ(scene.closes, scene.closed) << "a planned close never came";
  EXPECT_TRUE(host().RaisedExceptions().empty());

  const std::vector<simhost::Effect> effects = host().Effects();
  std::vector<std::vector<size_t>> effectsOf(kWorkers);  // indices into effects
  std::map<const simhost::Object*, std::vector<const simhost::Effect*>> dialogEffects;
  std::map<const simhost::Object*, int64_t> effectCount;
  for (size_t index = 0; index < effects.size(); ++index) {
    const simhost::Effect& effect = effects[index];
    ASSERT_TRUE(effect.onMainThread);
    ++effectCount[effect.target];
    int owner = OwnerOf(effect);
    if (owner < 0) {
      dialogEffects[effect.target].push_back(&effect);
    } else {
      ASSERT_LT(owner, kWorkers) << effect.what << " " << effect.value;
      effectsOf[owner].push_back(index);
    }
  }

  std::map<const simhost::Object*, int64_t> scheduledFor;
  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE("worker " + std::to_string(w));
    const WorkerScene& worker = workers_[w];
    const WindowScene& scene = windows_[worker.window];

    // What happened is the start of what the worker asked for, in its order.
    const std::vector<size_t>& seen = effectsOf[w];
    ASSERT_LE(seen.size(), worker.calls.size());
    for (size_t j = 0; j < seen.size(); ++j) {
      const simhost::Effect& effect = effects[seen[j]];
      const Call& call = worker.calls[j];
      ASSERT_TRUE(effect.target == call.target && effect.what == call.what && effect.value == call.value)
          << "effect " << j << ": " << effect.what << " = " << effect.value << ", asked for " << call.what << " = "
          << call.value;
    }
    if (!scene.closed) {
      EXPECT_EQ(seen.size(), worker.calls.size()) << "requests lost on a live window";
    } else if (!seen.empty()) {
      EXPECT_LT(seen.back(), scene.effectsAtClose) << "acted after its window had closed";
    }
    // A call creates a request unless it is a list box's, refused on the
    // worker because the window had already closed; nothing before that
    // refusal may be missing.
    for (size_t j = 0; j < worker.calls.size(); ++j) {
      const Call& call = worker.calls[j];
      if (call.scheduled) {
        ++scheduledFor[call.target];
        continue;
      }
      EXPECT_TRUE(scene.closed) << "call " << j << " refused on a live window";
      EXPECT_EQ(call.what, kInvalidateCell) << "call " << j << " created no request";
      EXPECT_GE(j, seen.size()) << "call " << j << " refused before the window closed";
    }

    // Dialogs need no window: every one is shown, in order, and the
    // alternate ones within the owner window.
    const std::vector<const simhost::Effect*>& shown = dialogEffects[worker.dialog];
    ASSERT_EQ(static_cast<int>(shown.size()), worker.dialogCalls);
    for (size_t d = 0; d < shown.size(); ++d) {
      EXPECT_EQ(shown[d]->what, d % 2 == 1 ? kShowModalWithin : kShowModal);
    }
    EXPECT_EQ(worker.dialog->releases, worker.dialogCalls);
  }
  EXPECT_EQ(owner_->releases, kWorkers * (kCallsPerWorker / kDialogEvery / 2));

  // Every request ran exactly once, and acted exactly when its window was
  // alive: up to a close, everything that had run had acted.
  for (const WindowScene& scene : windows_) {
    for (const simhost::Object* target : TargetsIn(scene)) {
      SCOPED_TRACE(target->label);
      EXPECT_EQ(target->releases, scheduledFor[target]) << "a request did not run exactly once";
      if (scene.closed) {
        EXPECT_EQ(effectCount[target], scene.releasesAtClose.at(target));
      } else {
        EXPECT_EQ(effectCount[target], scheduledFor[target]);
      }
    }
  }
  // The references themselves are checked by the scenario's audit.
}

}  // namespace
