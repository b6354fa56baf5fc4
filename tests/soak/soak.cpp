// The soak run: worker threads make deferred calls over every row of the
// operation table (tests/support/operation_rows.h) on each of its classes,
// on windows that are closed and replaced while the calls are in flight, the
// main thread pumping; then the same again; and once more with every call
// queued before the windows close and the main thread pumps at all, for the
// memory a full queue takes.
//
// After each stage every call is accounted for (performed once, or dropped
// because its window had closed), every reference the plug-in took is given
// back, no task is left and the process holds no more live blocks than
// after the first round. The figures are printed; the exit status is 1 when
// any check fails.
//
//   pellimore_soak [--calls N] [--rounds N] [--workers N]
//
// The built plug-in is loaded into the simulated host, as a host loads it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "process_memory.h"
#include "simhost/host.h"
#include "support/host_methods.h"
#include "support/operation_rows.h"
#include "support/registration_paths.h"

namespace {

using simhost::Argument;
using simhost::Object;

constexpr int kSlots = 8;             // windows open at a time; two workers share each
constexpr int kClosesPerStage = 64;   // windows closed (and replaced) per stage
constexpr int kStringsPerWorker = 4;  // texts are reused, so strings do not pile up in the host
// Requests queued and not yet run, at most, while the main thread pumps: a
// program reporting progress at the pace its user interface can follow. The
// held stage has no such bound.
constexpr int64_t kBacklog = 1024;

struct Options {
  int64_t calls = 1000000;
  int rounds = 2;
  int workers = 16;
};

// Background tasks registered by the calling thread, counted by the host's
// registration hook, which runs on the registering thread.
thread_local int t_registrations = 0;

// One object calls are made on: what the workers asked of it and what the
// main thread saw happen to it, in the current stage.
struct Target {
  Object* object = nullptr;
  std::atomic<int64_t> requests{0};        // requests naming it as their target
  std::atomic<int64_t> parentRequests{0};  // requests holding it as a dialog's parent
  int64_t effects = 0;
  int64_t effectsAtClose = -1;  // -1 while its window is open
  int64_t releasesAtStart = 0;  // the host's count of releases when the stage began
};

// The calls the workers make in turn: every row on each of its classes.
const std::vector<RowOnClass>& Cases() {
  static const std::vector<RowOnClass> cases = EveryRowOnEveryClass();
  return cases;
}

// One window and a control of every class the rows call on.
struct Scene {
  Target window;
  std::map<std::string, std::unique_ptr<Target>> controls;  // by class; not changed once made
  std::atomic<int> users{0};  // workers between choosing the scene and finishing a call on it
  std::atomic<bool> retired{false};
  bool disposed = false;

  std::vector<Target*> Targets() {
    std::vector<Target*> targets = {&window};
    for (auto& control : controls) targets.push_back(control.second.get());
    return targets;
  }
};

struct Figures {
  int64_t calls = 0, requests = 0, performed = 0, dropped = 0, pending = 0;
  int closes = 0;
  size_t tasksLeft = 0;
  // The plug-in's own heap blocks, as its ledger counts them.
  int64_t libraryRunTime = 0, libraryRegistration = 0;
  int64_t liveBlocks = 0;
  ResidentMemory memory, memoryPending;
  double seconds = 0;
};

class Soak {
 public:
  explicit Soak(const Options& options) : options_(options), host_(ModuleHostRegisteringEveryRow()) {}

  // Runs every stage and prints the figures; false when a check failed.
  bool Run();

 private:
  void SetUp();
  void Track(Target& target, Object* object);
  std::unique_ptr<Scene> NewScene();
  Scene* Enter(int slot);
  void Call(int worker, int64_t i);
  Figures Stage(bool held);
  void CloseAndReopen(int close);
  void Reopen(int slot);
  void DrainEffects();
  void DisposeRetired(Figures& figures, bool all);
  static void Account(const Target& target, Figures& figures, std::vector<std::string>& problems);
  static void Restart(Target& target);
  void Problem(const std::string& what) { problems_.push_back(what); }
  void Print(const std::string& stage, const Figures& figures) const;

  Options options_;
  simhost::Host host_;
  Target owner_;  // the parent window of dialogs shown within one
  std::vector<std::unique_ptr<Target>> dialogs_;
  std::vector<std::vector<simhost::String*>> texts_;
  std::atomic<Scene*> slots_[kSlots] = {};
  std::vector<std::unique_ptr<Scene>> scenes_;  // kept until the stage ends, for workers still looking
  std::unordered_map<const Object*, Target*> targets_;
  int generation_ = 0;

  std::atomic<int64_t> callsMade_{0};
  std::atomic<int64_t> queued_{0};      // requests made in the stage
  std::atomic<int64_t> ran_{0};         // tasks the main thread ran in the stage
  bool bounded_ = true;                 // whether workers keep within kBacklog
  std::atomic<int64_t> unexpected_{0};  // a call that matched no method, or made no request or two
  std::vector<std::string> problems_;
};

void Soak::Track(Target& target, Object* object) {
  target.object = object;
  target.releasesAtStart = object->releases;
  targets_[object] = &target;
}

// A new window and its controls, each with an initial value for every
// property the calls set: the host then keeps the same records for a control
// whichever calls reached it, and the live block count at the end of a stage
// does not depend on how the threads ran.
std::unique_ptr<Scene> Soak::NewScene() {
  auto scene = std::make_unique<Scene>();
  // Labels short enough to need no block of their own up to a hundred
  // million windows, for the same reason.
  std::string name = "w" + std::to_string(generation_++);
  Object* window = host_.NewWindow(name);
  Track(scene->window, window);
  for (const RowOnClass& c : Cases()) {
    if (IsDialog(c.row)) continue;
    Target* target = &scene->window;
    if (!IsWindow(c.row)) {
      std::unique_ptr<Target>& control = scene->controls[c.className];
      if (control == nullptr) {
        control = std::make_unique<Target>();
        Track(*control, host_.NewControl(c.className, window, name + " " + std::to_string(scene->controls.size())));
        // The soak keeps a variable on every control, so that workers may go
        // on calling them after their window closes; they are let go when the
        // scene is disposed of.
        host_.Hold(control->object);
      }
      target = control.get();
    }
    const std::string kind = RequestKindOf(c.row);
    if (kind == "set integer") target->object->integers[c.row.effect] = 0;
    if (kind == "set boolean") target->object->booleans[c.row.effect] = 1;
    if (kind == "set text") target->object->strings[c.row.effect] = "";
  }
  return scene;
}

void Soak::SetUp() {
  // The test build, whose ledger counts the plug-in's own heap blocks.
  host_.UsePluginBuild(simhost::PluginBuild::kLedger);
  host_.Load();
  host_.OnRegisterTask([](simhost::TaskCallback, void*) { ++t_registrations; });
  Object* owner = host_.NewWindow("owner of the dialogs");
  host_.NewControl("Label", owner, "keeps the owner alive");
  Track(owner_, owner);
  for (int w = 0; w < options_.workers; ++w) {
    dialogs_.push_back(std::make_unique<Target>());
    Track(*dialogs_.back(), host_.NewDialog("dialog " + std::to_string(w)));
    texts_.emplace_back();
    for (int t = 0; t < kStringsPerWorker; ++t) {
      // Short enough to be kept without a block of their own wherever copied.
      texts_.back().push_back(host_.NewString("w" + std::to_string(w) + " t" + std::to_string(t)));
      host_.Hold(texts_.back().back());  // kept for every call, not a temporary
    }
  }
  for (auto& slot : slots_) {
    scenes_.push_back(NewScene());
    slot.store(scenes_.back().get());
  }
}

// A worker's way into a slot's current scene. The main thread retires a
// scene (replaces it in its slot, then sets `retired`) before it looks at
// `users` to dispose of its objects; with both sides sequentially consistent,
// a worker that registers as a user is either seen by that look or sees the
// scene retired and goes to its replacement.
Scene* Soak::Enter(int slot) {
  for (;;) {
    Scene* scene = slots_[slot].load();
    scene->users.fetch_add(1);
    if (!scene->retired.load()) return scene;
    scene->users.fetch_sub(1);
  }
}

// Call `i` of a worker: the rows in turn, on the worker's slot's current
// window and its controls, or on the worker's dialog; integers as large as
// 64 bits, booleans alternating, texts taken in turn from the worker's own.
void Soak::Call(int worker, int64_t i) {
  const size_t count = Cases().size();
  const RowOnClass& c = Cases()[static_cast<size_t>(i + worker) % count];
  const int64_t value = int64_t{worker} * 1000000000 + i;
  Scene* scene = nullptr;
  Target* target = dialogs_[worker].get();
  if (!IsDialog(c.row)) {
    scene = Enter(worker % kSlots);
    target = IsWindow(c.row) ? &scene->window : scene->controls.at(c.className).get();
  }
  std::vector<Argument> arguments;
  int64_t offset = 0;
  for (const RowArgument& argument : c.row.arguments) {
    switch (argument.kind) {
      case RowArgument::Kind::kInteger:
        arguments.push_back(Argument::Integer((argument.value < 0 ? -value : value) + offset++));
        break;
      case RowArgument::Kind::kBoolean:
        arguments.push_back(Argument::Boolean(static_cast<uint8_t>(i & 1)));
        break;
      case RowArgument::Kind::kText:
        arguments.push_back(
            Argument::Text(texts_[worker][static_cast<size_t>(i / static_cast<int64_t>(count)) % kStringsPerWorker]));
        break;
      case RowArgument::Kind::kParentWindow:
        arguments.push_back(Argument::Obj(owner_.object));
        break;
    }
  }
  const int before = t_registrations;
  const bool found = host_.Call(target->object, c.row.method, arguments);
  const int registered = t_registrations - before;
  if (found && registered == 1) {
    queued_.fetch_add(1);
    target->requests.fetch_add(1);
    if (TakesParent(c.row)) owner_.parentRequests.fetch_add(1);
  } else {
    unexpected_.fetch_add(1);
  }
  if (scene != nullptr) scene->users.fetch_sub(1);
  callsMade_.fetch_add(1);
}

// What the plug-in did so far, tallied per target.
void Soak::DrainEffects() {
  for (const simhost::Effect& effect : host_.TakeEffects()) {
    auto found = targets_.find(effect.target);
    if (found == targets_.end()) {
      Problem("an effect on an object no call named: " + effect.what);
      continue;
    }
    if (!effect.onMainThread) Problem("an effect off the main thread: " + effect.what);
    ++found->second->effects;
  }
}

// Closes the window of the slot whose turn it is, while calls to it are in
// flight, and puts a new window in the slot closed the turn before, so each
// closed window goes on receiving calls for a while.
void Soak::CloseAndReopen(int close) {
  DrainEffects();  // what happened up to here happened before the close
  Scene* scene = slots_[close % kSlots].load();
  host_.CloseWindow(scene->window.object);
  for (Target* target : scene->Targets()) target->effectsAtClose = target->effects;
  if (close > 0) Reopen((close - 1) % kSlots);
}

void Soak::Reopen(int slot) {
  scenes_.push_back(NewScene());
  Scene* old = slots_[slot].exchange(scenes_.back().get());
  old->retired.store(true);
}

// Adds a target's stage to the figures and checks it: each request ran
// exactly once (one release per reference it held), acted at most once, and
// acted unless its window had closed, never after the close.
void Soak::Account(const Target& target, Figures& figures, std::vector<std::string>& problems) {
  const int64_t requests = target.requests.load();
  const int64_t held = requests + target.parentRequests.load();
  const int64_t releases = target.object->releases - target.releasesAtStart;
  const std::string& name = target.object->label;
  figures.requests += requests;
  figures.performed += target.effects;
  figures.dropped += requests - target.effects;
  if (releases != held) {
    problems.push_back(name + ": " + std::to_string(releases) + " releases for " + std::to_string(held) +
                       " references");
  }
  if (target.effects > requests) problems.push_back(name + ": more effects than requests");
  if (target.effectsAtClose < 0 && target.effects != requests) problems.push_back(name + ": dropped on an open window");
  if (target.effectsAtClose >= 0 && target.effects != target.effectsAtClose)
    problems.push_back(name + ": acted after its close");
}

void Soak::Restart(Target& target) {
  target.requests = 0;
  target.parentRequests = 0;
  target.effects = 0;
  target.releasesAtStart = target.object->releases;
}

// Lets go of the objects of retired scenes that no worker is calling on any
// more, once no request refers to them, so the host frees them, and
// accounts for them. With `all`, at the end of a stage, every one must go.
void Soak::DisposeRetired(Figures& figures, bool all) {
  bool drained = false;
  for (auto& scene : scenes_) {
    if (!scene->retired.load() || scene->disposed || scene->users.load() != 0) continue;
    if (!drained) DrainEffects();
    drained = true;
    // The figures are read before the objects go, and kept only if they go:
    // a scene still referenced has requests on their way.
    Figures share;
    std::vector<std::string> problems;
    for (Target* target : scene->Targets()) Account(*target, share, problems);
    std::string name = scene->window.object->label;
    std::vector<const Object*> objects;
    for (Target* target : scene->Targets()) objects.push_back(target->object);
    bool referenced = false;
    for (const Object* object : objects) referenced = referenced || host_.PluginReferences(object) != 0;
    if (referenced) {
      if (all) Problem(name + " still referenced by the plug-in at the end of the stage");
      continue;
    }
    for (Target* target : scene->Targets()) host_.Release(target->object);
    scene->disposed = true;
    for (const Object* object : objects) targets_.erase(object);
    figures.requests += share.requests;
    figures.performed += share.performed;
    figures.dropped += share.dropped;
    problems_.insert(problems_.end(), problems.begin(), problems.end());
  }
}

Figures Soak::Stage(bool held) {
  const auto start = std::chrono::steady_clock::now();
  Figures figures;
  const int64_t perWorker = options_.calls / options_.workers;
  figures.calls = perWorker * options_.workers;
  callsMade_ = 0;
  queued_ = 0;
  ran_ = 0;
  bounded_ = !held;
  unexpected_ = 0;

  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < options_.workers; ++w) {
    workers.emplace_back([this, w, perWorker, &finished] {
      for (int64_t i = 0; i < perWorker; ++i) {
        while (bounded_ && queued_.load() - ran_.load() >= kBacklog) std::this_thread::yield();
        Call(w, i);
      }
      finished.fetch_add(1);
    });
  }
  // Closes fall at fixed counts of calls made, so every stage closes and
  // opens the same number of windows however the threads run.
  auto closeDue = [&](int close) { return figures.calls * (close + 1) / (kClosesPerStage + 1); };
  int closes = 0;
  for (;;) {
    const bool workersDone = finished.load() == options_.workers;
    if (held && !workersDone) {
      std::this_thread::yield();
      continue;
    }
    // Held: every call is queued now; the windows close under them before
    // the first turn.
    if (held && figures.pending == 0) {
      figures.pending = static_cast<int64_t>(host_.TaskCount());
      figures.memoryPending = ReadResidentMemory();
    }
    while (closes < kClosesPerStage && callsMade_.load() >= closeDue(closes)) CloseAndReopen(closes++);
    const size_t ran = host_.Pump();
    ran_.fetch_add(static_cast<int64_t>(ran));
    DisposeRetired(figures, false);
    if (workersDone && host_.TaskCount() == 0) break;
    if (ran == 0) std::this_thread::yield();
  }
  for (std::thread& worker : workers) worker.join();
  while (closes < kClosesPerStage) CloseAndReopen(closes++);
  Reopen((kClosesPerStage - 1) % kSlots);
  host_.PumpUntilIdle();
  DrainEffects();
  DisposeRetired(figures, true);
  scenes_.erase(std::remove_if(scenes_.begin(), scenes_.end(), [](const auto& scene) { return scene->disposed; }),
                scenes_.end());

  // The windows still open, the dialogs and their parent.
  std::vector<std::string> problems;
  std::vector<Target*> live = {&owner_};
  for (auto& dialog : dialogs_) live.push_back(dialog.get());
  for (auto& scene : scenes_) {
    for (Target* target : scene->Targets()) live.push_back(target);
  }
  for (Target* target : live) {
    Account(*target, figures, problems);
    Restart(*target);
  }
  problems_.insert(problems_.end(), problems.begin(), problems.end());

  figures.closes = closes;
  figures.tasksLeft = host_.TaskCount();
  if (unexpected_.load() != 0) Problem(std::to_string(unexpected_.load()) + " calls not queued as expected");
  if (figures.performed + figures.dropped != figures.calls) Problem("calls not accounted for");
  if (figures.tasksLeft != 0) Problem(std::to_string(figures.tasksLeft) + " tasks left");
  for (const std::string& problem : host_.ReferenceProblems()) Problem("reference audit: " + problem);
  for (const std::string& touch : host_.OffMainThreadTouches()) Problem("off the main thread: " + touch);
  if (!host_.RaisedExceptions().empty()) Problem("host exceptions raised");
  if (std::optional<simhost::LibraryBlocks> library = host_.LibraryBlockFigures()) {
    figures.libraryRunTime = library->liveRunTime;
    figures.libraryRegistration = library->liveRegistration;
    if (library->liveRunTime != 0)
      Problem(std::to_string(library->liveRunTime) + " run-time blocks of the plug-in left");
  } else {
    Problem("the plug-in's test build with its ledger was not loaded");
  }
  figures.liveBlocks = LiveBlocks();
  figures.memory = ReadResidentMemory();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return figures;
}

std::string MiB(int64_t kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

void Soak::Print(const std::string& stage, const Figures& f) const {
  std::printf(
      "%s: %lld calls: %lld performed, %lld dropped (window closed); %lld requests; %d windows closed and "
      "replaced; %zu tasks left\n",
      stage.c_str(), static_cast<long long>(f.calls), static_cast<long long>(f.performed),
      static_cast<long long>(f.dropped), static_cast<long long>(f.requests), f.closes, f.tasksLeft);
  if (f.pending > 0) {
    std::printf("  %lld calls pending at once: resident %s (peak so far %s)\n", static_cast<long long>(f.pending),
                MiB(f.memoryPending.currentKiB).c_str(), MiB(f.memoryPending.peakKiB).c_str());
  }
  std::printf(
      "  after it: the plug-in's live blocks: %lld run-time (requests, jobs), %lld registration (kept for "
      "the process); %lld live blocks in the process; resident %s, peak so far %s; %.1f s\n",
      static_cast<long long>(f.libraryRunTime), static_cast<long long>(f.libraryRegistration),
      static_cast<long long>(f.liveBlocks), MiB(f.memory.currentKiB).c_str(), MiB(f.memory.peakKiB).c_str(), f.seconds);
  std::fflush(stdout);
}

bool Soak::Run() {
  std::printf(
      "soak: %d workers, %lld calls per stage over the %zu operations and classes, %d windows open, %d closed per "
      "stage\n",
      options_.workers, static_cast<long long>(options_.calls), Cases().size(), kSlots, kClosesPerStage);
  SetUp();
  // Reserved up front, so that this record of the figures holds the same
  // blocks during every stage.
  std::vector<Figures> rounds;
  rounds.reserve(static_cast<size_t>(options_.rounds));
  for (int r = 1; r <= options_.rounds; ++r) {
    rounds.push_back(Stage(false));
    Print("round " + std::to_string(r), rounds.back());
  }
  Figures held = Stage(true);
  Print("held (every call queued, then the windows closed and the queue pumped)", held);

  // The first round settles what the process keeps; nothing later may add.
  for (size_t r = 1; r < rounds.size(); ++r) {
    if (rounds[r].liveBlocks > rounds[0].liveBlocks) {
      Problem("round " + std::to_string(r + 1) + " left " +
              std::to_string(rounds[r].liveBlocks - rounds[0].liveBlocks) + " more live blocks than round 1");
    }
  }
  if (!rounds.empty() && held.liveBlocks > rounds[0].liveBlocks)
    Problem("the held stage left more live blocks than round 1");
  if (held.pending != held.requests) Problem("not every request was pending at once in the held stage");

  for (const std::string& problem : problems_) std::printf("FAILED: %s\n", problem.c_str());
  std::printf("%s\n", problems_.empty() ? "soak passed" : "soak FAILED");
  return problems_.empty();
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    const long long value = std::atoll(argv[++i]);
    if (value <= 0) return false;
    if (flag == "--calls") {
      options.calls = value;
    } else if (flag == "--rounds") {
      options.rounds = static_cast<int>(value);
    } else if (flag == "--workers") {
      options.workers = static_cast<int>(value);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--calls N] [--rounds N] [--workers N]\n", argv[0]);
    return 2;
  }
  Soak soak(options);
  return soak.Run() ? 0 : 1;
}
