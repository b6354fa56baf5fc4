/*
 * Runs each family's calls through the plug-in or through its floor on one shared scene, and
 * judges what arrived. Each Run function first adds the calls it is about to make to the scene's
 * tallies, then makes them, on the calling thread or on workers; after worker calls it pumps the
 * host until idle. SceneProblem then compares those tallies with what the host objects counted
 * themselves. CreateScene must come before any operation is called and DestroyScene after the last
 * one. HostCallProblem stands apart: it makes and destroys a scene of its own and compares host
 * calls by name, without tallies.
 */
#include "bench/bare_host/scenarios.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "bench/bare_host/floors.h"
#include "bench/bare_host/system.h"
#include "bench/posting_rounds.h"

namespace barehost {
namespace {

using posting::Clock;
using posting::Nanoseconds;

// Owned here: CreateScene releases its unique_ptr into it and DestroyScene deletes it. Workers
// read it without a lock, so it may change only while no worker runs.
Scene* scene = nullptr;
constexpr int64_t kCellRow = 7;
constexpr int64_t kCellColumn = 3;

// The cast checks nothing, so Function must have exactly the signature the plug-in registered. A
// null address throws here, while the scene is being built, instead of crashing at the first call.
template <typename Function>
Function Found(void* address, const char* what) {
  if (address == nullptr) throw std::runtime_error(std::string("the plug-in registered no ") + what);
  return reinterpret_cast<Function>(address);
}

// The rectangle changes with the value, so no call is like the one before.
void PellimoreInteger(int64_t value) { scene->setValue(scene->bar, value); }
void PellimoreBoolean(int64_t value) { scene->setEnabled(scene->bar, static_cast<uint8_t>(value & 1)); }
void PellimoreString(int64_t value) {
  (void)value;
  // The same string goes out each time, which lets SceneProblem compare the label's text with this
  // one pointer and expect a fixed reference count.
  scene->setText(scene->label, scene->text);
}
void PellimoreRectangle(int64_t value) { scene->invalidateRect(scene->field, value, 2, 30, 40, 1); }
// One cell, always: a cell's repaint carries nothing but its place.
void PellimoreCell(int64_t value) {
  (void)value;
  scene->invalidateCell(scene->listbox, kCellRow, kCellColumn);
}
void PellimoreDialog(int64_t value) {
  (void)value;
  scene->showModal(scene->dialog);
}

// Each floor wrapper sends the same arguments to the same object as its plug-in counterpart, so
// Expect needs to know the family but not the subject.
void FloorInteger(int64_t value) { FloorSetValue(scene->bar, value); }
void FloorBoolean(int64_t value) { FloorSetEnabled(scene->bar, static_cast<uint8_t>(value & 1)); }
void FloorString(int64_t value) {
  (void)value;
  FloorSetText(scene->label, scene->text);
}
void FloorRectangle(int64_t value) { FloorInvalidateRect(scene->field, value, 2, 30, 40, 1); }
void FloorCell(int64_t value) {
  (void)value;
  FloorInvalidateCell(scene->listbox, kCellRow, kCellColumn);
}
void FloorDialog(int64_t value) {
  (void)value;
  FloorShowModal(scene->dialog);
}

// Adds to the tally of the family's target what `threads` workers (or the
// main thread) each calling with the values 0 to callsPerThread - 1 send.
void Expect(Family family, int threads, int64_t callsPerThread) {
  auto n = static_cast<uint64_t>(callsPerThread);
  // This is n(n-1)/2, with the even factor halved before multiplying so that the result stays
  // right modulo 2^64 even when the product wraps. For n = 4 it is 2 * 3 = 6, for n = 5 it is 5 *
  // 2 = 10.
  uint64_t valueSum = n == 0 ? 0 : (n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2));
  Tally* tally = nullptr;
  uint64_t sum = 0;
  switch (family) {
    case Family::kInteger:
      tally = &scene->sentToBar;
      sum = valueSum;
      break;
    // Shares the bar, and so its tally, with the integer family. Five calls send 0, 1, 0, 1, 0,
    // which add up to 5 / 2 = 2.
    case Family::kBoolean:
      tally = &scene->sentToBar;
      sum = n / 2;  // the odd values send 1
      break;
    case Family::kString:
      tally = &scene->sentToLabel;
      break;
    case Family::kRectangle:
      tally = &scene->sentToField;  // x is the value
      sum = valueSum;
      break;
    case Family::kCell:
      tally = &scene->sentToListbox;  // the row is added up
      sum = n * static_cast<uint64_t>(kCellRow);
      break;
    case Family::kDialog:
      tally = &scene->sentToDialog;
      break;
  }
  // Added, not assigned, because the objects count over the whole life of the scene. Four workers
  // with four integer calls each add 16 calls and 4 * 6 = 24 to the sum.
  tally->calls += static_cast<uint64_t>(threads) * n;
  tally->sum += static_cast<uint64_t>(threads) * sum;
}

// Whether `object` received what was sent to it; if not, the difference goes
// into `problem` unless it already holds one. A difference is reported once:
// the tally then takes what the object received, so the next scenario is
// judged on its own calls.
void CheckReceived(const char* what, const Object* object, Tally& sent, std::string& problem) {
  // The count alone would miss one call lost and another delivered twice; the sum shows that when
  // their values differ.
  if (object->received == sent.calls && object->receivedSum == sent.sum) return;
  if (problem.empty()) {
    problem = std::string("the ") + what + " received " + std::to_string(object->received) + " calls adding up to " +
              std::to_string(object->receivedSum) + " where " + std::to_string(sent.calls) + " adding up to " +
              std::to_string(sent.sum) + " were sent";
  }
  sent.calls = object->received;
  sent.sum = object->receivedSum;
}

}  // namespace

const char* FamilyName(Family family) {
  switch (family) {
    case Family::kInteger:
      return "Integer";
    case Family::kBoolean:
      return "Boolean";
    case Family::kString:
      return "String";
    case Family::kRectangle:
      return "Rectangle";
    case Family::kCell:
      return "Cell";
    case Family::kDialog:
      return "Dialog";
  }
  return "?";
}

const char* SubjectName(Subject subject) { return subject == Subject::kPellimore ? "Pellimore" : "Floor"; }

void CreateScene(size_t taskCapacity, bool countCalls) {
  // Held by the unique_ptr until everything is found, so an exception on the way frees the
  // half-built scene and leaves the global pointer as it was.
  auto created = std::make_unique<Scene>();
  created->host = std::make_unique<BareHost>(taskCapacity, 2019.0, countCalls);
  BareHost& host = *created->host;
  host.Load();
  BindFloors();
  created->window = host.NewWindow();
  created->bar = host.NewControl("Progressbar", created->window);
  created->label = host.NewControl("Label", created->window);
  created->field = host.NewControl("TextField", created->window);
  created->listbox = host.NewControl("Listbox", created->window);
  created->dialog = host.NewDialog();
  created->text = host.NewString("Step 50 of 100");
  using SetInteger = void (*)(Object*, int64_t);
  using SetBoolean = void (*)(Object*, uint8_t);
  using SetString = void (*)(Object*, String*);
  using Rectangle = void (*)(Object*, int64_t, int64_t, int64_t, int64_t, uint8_t);
  using Cell = void (*)(Object*, int64_t, int64_t);
  using Dialog = void (*)(Object*);
  created->setValue = Found<SetInteger>(host.RegisteredMethod("Progressbar", "SetValueThreadSafeKZR("), "SetValue");
  created->setEnabled =
      Found<SetBoolean>(host.RegisteredMethod("RectControl", "SetEnabledThreadSafeKZR("), "SetEnabled");
  created->setText = Found<SetString>(host.RegisteredMethod("Label", "SetTextThreadSafeKZR("), "SetText");
  created->invalidateRect =
      Found<Rectangle>(host.RegisteredMethod("RectControl", "InvalidateThreadSafeKZR(", "Width"), "Invalidate");
  created->invalidateCell =
      Found<Cell>(host.RegisteredMethod("Listbox", "InvalidateCellThreadSafeKZR("), "InvalidateCell");
  created->showModal = Found<Dialog>(host.RegisteredMethod("", "ShowModalThreadSafeKZR("), "ShowModal");
  created->setDebugging = reinterpret_cast<void (*)(uint8_t)>(host.DebuggingSetter());
  // Overwrites the pointer without deleting what it held, so any earlier scene must have been
  // destroyed first.
  scene = created.release();
}

Scene& CurrentScene() { return *scene; }

void DestroyScene() {
  delete scene;
  scene = nullptr;
}

// Touches no scene: the wrappers read the global pointer when they are called. An Operation
// therefore outlives the scene it was first used on and works with the next one.
Operation OperationFor(Subject subject, Family family) {
  bool library = subject == Subject::kPellimore;
  switch (family) {
    case Family::kInteger:
      return {family, library ? PellimoreInteger : FloorInteger};
    case Family::kBoolean:
      return {family, library ? PellimoreBoolean : FloorBoolean};
    case Family::kString:
      return {family, library ? PellimoreString : FloorString};
    case Family::kRectangle:
      return {family, library ? PellimoreRectangle : FloorRectangle};
    case Family::kCell:
      return {family, library ? PellimoreCell : FloorCell};
    case Family::kDialog:
      return {family, library ? PellimoreDialog : FloorDialog};
  }
  return {family, nullptr};
}

namespace {

// What each phase of a call asked of the host, by entry point.
struct HostCalls {
  std::map<std::string, uint64_t> direct, posting, delivery;
};

// The values 0, 1 and 2 make the boolean family send both of its states.
constexpr int64_t kCountedCalls = 3;

// Needs a host created with countCalls, and must run on the thread that created the scene, since
// both the direct calls and the pumping belong to the main thread.
HostCalls CountHostCalls(Operation operation) {
  BareHost& host = *scene->host;
  HostCalls calls;
  host.ResetCallCounts();
  for (int64_t value = 0; value < kCountedCalls; ++value) operation.call(value);
  calls.direct = host.CallCounts();
  host.ResetCallCounts();
  std::thread worker([operation] {
    for (int64_t value = 0; value < kCountedCalls; ++value) operation.call(value);
  });
  // Nothing is pumped until the worker has ended, so the posting counts hold no delivery calls and
  // the delivery counts no posting calls.
  worker.join();
  calls.posting = host.CallCounts();
  host.ResetCallCounts();
  host.PumpUntilIdle();
  calls.delivery = host.CallCounts();
  return calls;
}

// Each entry point whose count differs, added to `problem`.
void CompareCalls(const char* family, const char* phase, const std::map<std::string, uint64_t>& library,
                  const std::map<std::string, uint64_t>& floor, std::string& problem) {
  // A name missing on one side keeps the zero its pair starts with. An entry point the plug-in
  // called three times and the floor never did becomes (3, 0) and is reported, as is the reverse.
  std::map<std::string, std::pair<uint64_t, uint64_t>> both;
  for (const auto& [name, calls] : library) both[name].first = calls;
  for (const auto& [name, calls] : floor) both[name].second = calls;
  for (const auto& [name, calls] : both) {
    if (calls.first == calls.second) continue;
    problem += std::string(problem.empty() ? "" : "; ") + family + " " + phase + ": " + name + " called " +
               std::to_string(calls.first) + " times by the plug-in, " + std::to_string(calls.second) +
               " by the floor, in " + std::to_string(kCountedCalls) + " calls";
  }
}

}  // namespace

const char* HostCallProblem() {
  // A small capacity is enough, because CountHostCalls drains its three deferred calls before the
  // next count starts.
  CreateScene(64, true);
  // Static so that the returned pointer outlives both the function and the scene; the next call
  // overwrites the text.
  static std::string problem;
  problem.clear();
  for (Family family : kFamilies) {
    HostCalls library = CountHostCalls(OperationFor(Subject::kPellimore, family));
    HostCalls floor = CountHostCalls(OperationFor(Subject::kFloor, family));
    CompareCalls(FamilyName(family), "direct call", library.direct, floor.direct, problem);
    CompareCalls(FamilyName(family), "call on a worker", library.posting, floor.posting, problem);
    CompareCalls(FamilyName(family), "delivery", library.delivery, floor.delivery, problem);
    // A count of nothing would make any two phases look the same.
    for (const auto* counts : {&library.direct, &library.posting, &library.delivery}) {
      // Looking at the plug-in's maps is enough: if only the floor counted nothing, CompareCalls
      // has already reported the difference.
      if (counts->empty())
        problem += std::string(problem.empty() ? "" : "; ") + FamilyName(family) + ": nothing counted";
    }
  }
  if (scene->host->Tasks().Pending() != 0)
    problem += std::string(problem.empty() ? "" : "; ") + "tasks left registered";
  DestroyScene();
  return problem.empty() ? nullptr : problem.c_str();
}

// Call it once the host is idle. It returns the first problem found, either a literal or the
// static text below, which holds until the next call. The delivery count comes first because a
// lost call would also upset the checks after it.
const char* SceneProblem(uint64_t expectedDeliveries, uint64_t deliveries) {
  if (deliveries != expectedDeliveries) return "not every call was delivered exactly once";
  if (scene->host->Tasks().Pending() != 0) return "background tasks left registered";
  static std::string received;
  received.clear();
  // All five targets are checked before returning, even after a difference, so that each wrong
  // tally is brought into line. Only the first difference is reported.
  CheckReceived("progress bar", scene->bar, scene->sentToBar, received);
  CheckReceived("label", scene->label, scene->sentToLabel, received);
  CheckReceived("text field", scene->field, scene->sentToField, received);
  CheckReceived("list box", scene->listbox, scene->sentToListbox, received);
  CheckReceived("dialog", scene->dialog, scene->sentToDialog, received);
  if (!received.empty()) return received.c_str();
  if (scene->sentToLabel.calls != 0 && scene->label->text != scene->text) return "the label does not show the text";
  for (const Object* object : {scene->bar, scene->label, scene->field, scene->listbox, scene->dialog, scene->window}) {
    if (object->references.load() != 1) return "a reference was not given back";
  }
  if (scene->host->PressedButton()->references.load() != 1) return "a dialog's button was not released";
  // The host program's reference, and the label's once it shows the text.
  int64_t expected = scene->label->text == scene->text ? 2 : 1;
  if (scene->text->references.load() != expected) return "a string reference was not given back";
  if (scene->host->RaisedExceptions() != 0) return "the plug-in raised a host exception";
  return nullptr;
}

// The loop and the call through the pointer are part of the time, equally for plug-in and floor.
// `calls` must be above zero, as the mean divides by it.
double RunDirect(Operation operation, int64_t calls) {
  Expect(operation.family, 1, calls);
  Clock::time_point start = Clock::now();
  for (int64_t value = 0; value < calls; ++value) operation.call(value);
  return Nanoseconds(Clock::now() - start) / static_cast<double>(calls);
}

DeferredFigures RunBacklog(Operation operation, int threads, int64_t callsPerThread) {
  Expect(operation.family, threads, callsPerThread);
  DeferredFigures figures;
  figures.workerNanoseconds = posting::PostAllAtOnce(threads, callsPerThread, operation.call);
  // Removed() runs on over the scene's life, so deliveries are a difference: from 500 before the
  // drain to 66036 after it makes 65536.
  uint64_t removed = scene->host->Tasks().Removed();
  Clock::time_point start = Clock::now();
  scene->host->PumpUntilIdle();
  figures.deliveries = scene->host->Tasks().Removed() - removed;
  figures.mainNanoseconds = Nanoseconds(Clock::now() - start);
  figures.calls = static_cast<uint64_t>(threads) * static_cast<uint64_t>(callsPerThread);
  return figures;
}

DeferredFigures RunSteady(Operation operation, int threads, int64_t callsPerThread, int64_t burst) {
  Expect(operation.family, threads, callsPerThread);
  TaskList& tasks = scene->host->Tasks();
  DeferredFigures figures;
  // Read before any posting, unlike in RunBacklog, because tasks are already delivered during the
  // rounds.
  uint64_t removed = tasks.Removed();
  posting::RoundTimes times =
      posting::PostInRounds(threads, callsPerThread, burst, operation.call, [&tasks](int64_t) { tasks.RunTurn(); });
  // Outside the timed turns: what is delivered here counts as a delivery but adds nothing to
  // mainNanoseconds.
  scene->host->PumpUntilIdle();  // a task run before its job was published runs again here
  figures.deliveries = tasks.Removed() - removed;
  figures.mainNanoseconds = times.turnNanoseconds;
  figures.workerNanoseconds = times.workerNanoseconds;
  figures.calls = static_cast<uint64_t>(threads) * static_cast<uint64_t>(callsPerThread);
  return figures;
}

MemoryFigures RunPending(Operation operation, int64_t calls, uint64_t* deliveries) {
  MemoryFigures figures;
  // What the allocator makes of blocks of the two sizes the plug-in asks for.
  const BlockSizes sizes = PluginBlockSizes();
  figures.requestBytes = static_cast<double>(sizes.request);
  figures.jobBytes = static_cast<double>(sizes.job);
  void* request = std::calloc(1, sizes.request);
  void* job = std::malloc(sizes.job);
  figures.requestUsable = static_cast<double>(UsableSize(request));
  figures.jobUsable = static_cast<double>(UsableSize(job));
  // The two sample blocks go back before the first reading, so they are not part of the
  // difference.
  std::free(request);
  std::free(job);

  size_t before = 0;
  size_t after = 0;
  bool measured = AllocatedBytes(&before);
  Expect(operation.family, 1, calls);
  std::thread worker([operation, calls] {
    for (int64_t value = 0; value < calls; ++value) operation.call(value);
  });
  // The second reading has to wait for the worker to finish and come before the pump, as that is
  // when all the calls are pending.
  worker.join();
  measured = AllocatedBytes(&after) && measured;
  uint64_t removed = scene->host->Tasks().Removed();
  scene->host->PumpUntilIdle();
  *deliveries = scene->host->Tasks().Removed() - removed;
  // The sizes are unsigned, so a smaller second reading would wrap to a huge number; `measured`
  // then stays false. Otherwise a difference of 160000000 bytes over 1000000 calls gives 160 bytes
  // per pending call.
  if (measured && after >= before) {
    figures.measured = true;
    figures.peakBytes = static_cast<double>(after - before);
    figures.bytesPerPending = figures.peakBytes / static_cast<double>(calls);
  }
  return figures;
}

}  // namespace barehost
