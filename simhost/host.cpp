// The Host API: configuration, objects, the event loop and the audits.
#include "simhost/host.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "simhost/state.h"

namespace simhost {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Leads from the plug-in's calls, which carry no host pointer, to the one host of the process. The
// constructor sets it as its last step and the destructor clears it as its last. Both sides then
// work on that host's State, mostly under its mutex: every object and string counts the plug-in's
// references and the host's apart and is freed once their sum is no longer above zero. Pump runs
// the plug-in's tasks, and what went wrong gathers in lists that the audits hand out. Callbacks
// run with the mutex released, since they may call back in.
Host* g_current = nullptr;

// Copies what the audits need, so a record outlives its string. The last field says whether the
// string was freed; it starts as false, and the freeing code sets it on its own copy.
StringRecord RecordOf(const String& string) {
  return {string.id, string.bytes, string.encoding, string.releases, string.builtByPlugin, string.libraryReferences,
          false};
}

// Records the host keeps for the life of the process, as a real host does:
// registration records and the user pointers of tasks still registered when
// a scenario ends. Keeping them reachable tells leak checkers that they are
// held on purpose.
std::vector<const void*>& Retained() {
  // Allocated once and never deleted: a plain static vector would be destroyed at exit, and the
  // pointers in it would no longer be reachable.
  static auto* retained = new std::vector<const void*>();
  return *retained;
}

}  // namespace

// Takes no lock itself; the reference is good only while the current host lives. Throws when there
// is no host, so a call that comes too early or too late doesn't run on a null pointer.
Host::State& CurrentState() {
  if (g_current == nullptr) throw std::logic_error("no simulated host is current");
  return *g_current->state_;
}

// Honours the removedClasses switch before it looks in the tree, so a removed class answers null
// just like one that never existed.
const Class* Host::State::FindClass(std::string_view name) const {
  if (faults.removedClasses.count(name) != 0) return nullptr;
  auto found = classes.find(name);
  return found == classes.end() ? nullptr : found->second.get();
}

// Looks in the class tree directly, not through FindClass, so the host's program can still create
// objects of a class that a fault hides. The new object comes back without a reference set here;
// the caller, who holds the lock, has to set its count. Ids come from the counter that strings use
// too, so no object shares an id with a string.
Object* Host::State::AddObject(std::string_view className, std::string label) {
  auto found = classes.find(className);
  if (found == classes.end()) throw std::invalid_argument("unknown class " + std::string(className));
  auto object = std::make_unique<Object>();
  object->id = nextId++;
  object->cls = found->second.get();
  object->label = std::move(label);
  Object* raw = object.get();
  knownObjects.insert(raw);
  objects.emplace(raw->id, std::move(object));
  return raw;
}

String* Host::State::AddString(std::string_view bytes) {
  auto string = std::make_unique<String>();
  string->id = nextId++;
  string->bytes = std::string(bytes);
  String* raw = string.get();
  knownStrings.insert(raw);
  strings.emplace(raw->id, std::move(string));
  return raw;
}

// Only compares the pointer with the known ones and never reads through it, so a dangling handle
// can be asked about. A miss also leaves a line in `misuse`, naming `where`, which
// ReferenceProblems reports later; callers then just return.
bool Host::State::KnownObject(const Object* object, const char* where) {
  if (knownObjects.count(object) != 0) return true;
  misuse.push_back(std::string(where) + ": not a live host object (never given out, or freed)");
  return false;
}

bool Host::State::KnownString(const String* string, const char* where) {
  if (knownStrings.count(string) != 0) return true;
  misuse.push_back(std::string(where) + ": not a live host string (never given out, or freed)");
  return false;
}

// Call with the lock held after lowering a count; `object` may be gone on return. It is the sum
// that decides: one plug-in and one host reference keep the object, while -1 and 1 add up to 0 and
// free it, with the extra release noted as misuse.
void Host::State::FreeIfUnreferenced(Object* object) {
  if (object->libraryReferences + object->hostReferences > 0) return;
  if (object->libraryReferences < 0) {
    misuse.push_back(object->cls->name + " #" + std::to_string(object->id) + " " + object->label +
                     ": freed by a release the plug-in never took");
  }
  freedObjects.push_back({object->id, object->cls->name, object->label, object->releases, object->createdForPlugin});
  // Read out now because `object` is destroyed below, while its hold on the window still has to be
  // given back afterwards.
  Object* window = object->window;
  if (window != nullptr) {
    auto& siblings = window->controls;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), object), siblings.end());
  }
  // The pointer leaves every table before the memory goes. A leftover entry in controlCountReads
  // would otherwise apply to a later object that happens to get the same address, and the backend
  // is told while the object can still be read.
  knownObjects.erase(object);
  faults.controlCountReads.erase(object);
  if (backend) backend->ObjectFreed(object);
  objects.erase(object->id);  // the memory goes here
  if (window != nullptr) {
    // Gives back the hold NewControl took for the control. If that was the window's last
    // reference, the window is freed here as well, so releasing one control can free two objects.
    --window->hostReferences;
    FreeIfUnreferenced(window);
  }
}

void Host::State::FreeIfUnreferenced(String* string) {
  if (string->libraryReferences + string->hostReferences > 0) return;
  if (string->libraryReferences < 0) {
    misuse.push_back("string #" + std::to_string(string->id) + " \"" + string->bytes +
                     "\": freed by a release the plug-in never took");
  }
  // The copy is changed, not the string: a freed string is listed with no plug-in references, even
  // if its count had gone negative, as that is already noted as misuse.
  StringRecord freed = RecordOf(*string);
  freed.libraryReferences = 0;
  freed.freed = true;
  freedStrings.push_back(std::move(freed));
  knownStrings.erase(string);
  strings.erase(string->id);  // the memory goes here
}

// With reuseTaskIds the id freed last goes out first: after 5 and then 7 are freed, the next
// registration gets 7. A freed id that is in use again by now is dropped, and the count goes on as
// usual. Reused ids leave lastTaskId alone.
uint32_t Host::State::NextTaskId() {
  if (faults.reuseTaskIds && !freedTaskIds.empty()) {
    uint32_t id = freedTaskIds.back();
    freedTaskIds.pop_back();
    if (taskOrder.count(id) == 0) return id;
  }
  // With firstTaskId at 0xFFFFFFFF the first task gets that id and the second gets 0, as unsigned
  // arithmetic wraps. The loop then steps over ids of tasks still registered, so two live tasks
  // never share one.
  uint32_t id = lastTaskId ? *lastTaskId + 1 : faults.firstTaskId;  // wraps past 0xFFFFFFFF
  while (taskOrder.count(id) != 0) ++id;
  lastTaskId = id;
  return id;
}

// Goes through two tables: taskOrder turns the id into the task's place in the order, and `tasks`
// is keyed by that place. The pointer is into the table, so use it under the lock or copy the
// task, as CallTask does.
const Task* Host::State::FindTask(uint32_t id) const {
  auto order = taskOrder.find(id);
  if (order == taskOrder.end()) return nullptr;
  return &tasks.at(order->second);
}

// Records a touch only when both hold: the thread is not the main one and the class counts as user
// interface. A worker's touch of a Label is listed; one of a MessageDialogButton is not, since
// that class and its parent are unmarked.
void Host::State::AuditThread(const Object* object, const std::string& what) {
  if (OnMainThread() || !object->cls->userInterface) return;
  ui.offMainThread.push_back(what + " on " + object->cls->name + " #" + std::to_string(object->id) +
                             (object->label.empty() ? "" : " " + object->label));
}

namespace {

// The calling thread's serial number, given on its first use; a plain
// thread-local integer, which needs no destructor at thread exit.
uint64_t ThreadSerial() {
  // Serials start at 1, so 0 can mean that this thread has none yet. Unlike a std::thread::id,
  // which may be given to a new thread once the old one has ended, a serial is not handed on, so a
  // new thread can't inherit a dead one's references.
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t serial = 0;
  if (serial == 0) serial = next++;
  return serial;
}

}  // namespace

// Counts per thread and string, so a worker that takes the same string twice may give it back
// twice. What the main thread takes is not recorded, as it may release any string.
void Host::State::NoteStringTaken(const String* string) {
  if (!OnMainThread()) ++stringsTaken.byThread[ThreadSerial()][string];
}

// Takes one of `string`'s references off the record of `thread`'s; false
// when that thread holds none. Emptied records go, so the audit holds only
// references still taken.
bool Host::State::ForgetStringTaken(uint64_t thread, const String* string) {
  auto taken = stringsTaken.byThread.find(thread);
  if (taken == stringsTaken.byThread.end()) return false;
  auto count = taken->second.find(string);
  if (count == taken->second.end() || count->second <= 0) return false;
  if (--count->second == 0) taken->second.erase(count);
  if (taken->second.empty()) stringsTaken.byThread.erase(taken);
  return true;
}

void Host::State::AuditStringRelease(const String* string) {
  if (OnMainThread()) {
    // The main thread gives back what a worker took for it: one reference
    // of some worker's leaves the record.
    for (auto& [thread, taken] : stringsTaken.byThread) {
      // The return right after is needed: ForgetStringTaken may erase the map entry this loop
      // stands on, and going on from there would use a dead iterator.
      if (taken.count(string) != 0) {
        ForgetStringTaken(thread, string);
        return;
      }
    }
    return;
  }
  // A worker's release is fine when it matches a reference from its own record; otherwise it is
  // listed with the off-main-thread touches.
  if (ForgetStringTaken(ThreadSerial(), string)) return;
  ui.offMainThread.push_back("release of string #" + std::to_string(string->id) + " \"" + string->bytes +
                             "\", a reference this thread did not take");
}

// A worker may give back, in a later call, a string reference it took in an
// earlier one (a text replaced before the main thread saw it); what it may
// not give back is one another thread took. So a thread's references are
// kept for its whole life, not per call.
void Host::State::NoteProgramCall(bool begins) {
  // Calls may nest, so this keeps a depth per thread: a call inside a call goes 1, 2, 1, 0, and
  // the entry is dropped at 0. The references taken are left alone when a call ends.
  const uint64_t thread = ThreadSerial();
  int& depth = stringsTaken.callDepth[thread];
  begins ? ++depth : --depth;
  if (depth == 0) stringsTaken.callDepth.erase(thread);
}

// The constructing thread becomes the main thread, which Pump and the thread audits compare
// against. A second host throws before the current one is touched, and g_current is set only when
// the classes are in place, so no call finds a half-built host.
Host::Host(double version, UserInterfaceKind ui) : state_(std::make_unique<State>()) {
  if (g_current != nullptr) throw std::logic_error("only one simulated host at a time");
  if (ui == UserInterfaceKind::kWin32) state_->backend = NewWin32Ui();
  state_->version = version;
  state_->mainThread = std::this_thread::get_id();
  InstallClasses(*state_);
  g_current = this;
}

Host::~Host() {
  {
    // The lock covers only this block. Unloading below may run plug-in code that calls an entry
    // point, and the mutex can't be taken twice by one thread; g_current stays set until the end
    // for the same reason.
    Lock lock(state_->mutex);
    for (const auto& [order, task] : state_->tasks) Retained().push_back(task.userData);
    for (const Registration& r : state_->registrations.all) Retained().push_back(r.record);
  }
  UnloadPlugin(state_->plugin);
  state_->backend.reset();
  g_current = nullptr;
}

Host& Host::Current() {
  if (g_current == nullptr) throw std::logic_error("no simulated host is current");
  return *g_current;
}

void Host::SetVersion(double version) {
  Lock lock(state_->mutex);
  state_->version = version;
}

double Host::Version() const {
  Lock lock(state_->mutex);
  return state_->version;
}

void Host::RemoveEntryPoint(std::string_view name) {
  ChangeFaults([name](Faults& faults) { faults.removedEntryPoints.emplace(name); });
}

void Host::RemoveClass(std::string_view name) {
  ChangeFaults([name](Faults& faults) { faults.removedClasses.emplace(name); });
}

void Host::RemoveMethod(std::string_view className, std::string_view declaration) {
  ChangeFaults([&](Faults& faults) { faults.removedMethods.emplace(className, declaration); });
}

void Host::Load() { LoadAndEnter(Resolve); }

void Host::LoadWithNullResolver() { LoadAndEnter(nullptr); }

// Calls an entry function linked into the program, so no library is loaded, the check for a second
// load doesn't apply and the ledger steps are left out.
void Host::LoadLinked(PluginMain pluginMain) { pluginMain(Resolve); }

// The handle is stored before the entry function is looked up, so the destructor still unloads the
// library when the lookup throws. The ledger calls must enclose the entry call: one prepares it,
// the other ends its start-up phase.
void Host::LoadAndEnter(void* (*resolver)(const char*)) {
  if (state_->plugin.handle != nullptr) throw std::logic_error("the plug-in is already loaded");
  state_->plugin = LoadPluginCopy(state_->build == PluginBuild::kLedger ? LedgerPluginPath() : PluginPath());
  auto entry = reinterpret_cast<void (*)(void* (*)(const char*))>(PluginSymbol(state_->plugin, "REALPluginMain"));
  if (entry == nullptr) throw std::runtime_error("the plug-in has no REALPluginMain");
  PrepareLedger(*state_);
  entry(resolver);
  EndLedgerStartUp(*state_);
}

int Host::LookupCount(std::string_view name) const {
  Lock lock(state_->mutex);
  auto found = state_->lookups.find(name);
  return found == state_->lookups.end() ? 0 : found->second;
}

std::optional<int32_t> Host::RegisteredPluginVersion() const {
  Lock lock(state_->mutex);
  return state_->pluginVersion;
}

// The window starts with two references because two events end its life: CloseWindow gives back
// one, Release the other, in either order. The backend hears of it only after the lock is let go.
Object* Host::NewWindow(std::string label) {
  Object* window;
  {
    Lock lock(state_->mutex);
    window = state_->AddObject("Window", std::move(label));
    window->integers["ControlCount"] = 0;
    window->hostReferences = 2;  // the program's, and its own while it is open
  }
  if (state_->backend) state_->backend->WindowCreated(*window);
  return window;
}

// Keeps both directions in step: the window lists and counts the control, and the control holds
// the window. A window with three controls thus has 2 + 3 = 5 host references. Without a window,
// the control's one reference belongs to the caller, who must Release it.
Object* Host::NewControl(std::string_view className, Object* window, std::string label) {
  Object* control;
  {
    Lock lock(state_->mutex);
    control = state_->AddObject(className, std::move(label));
    control->hostReferences = 1;  // its window's, or the program's
    if (window != nullptr) {
      control->window = window;
      window->controls.push_back(control);
      ++window->hostReferences;  // the control's hold on its window
      ++window->integers["ControlCount"];
    }
  }
  if (state_->backend) state_->backend->ControlCreated(*control);
  return control;
}

Object* Host::NewDialog(std::string label) { return NewObject("MessageDialog", std::move(label)); }

Object* Host::NewObject(std::string_view className, std::string label) {
  Lock lock(state_->mutex);
  Object* object = state_->AddObject(className, std::move(label));
  object->hostReferences = 1;
  return object;
}

// Marks the window closed first, so a second call does nothing, even one made while the backend is
// destroying the real window. A control the plug-in still refers to outlives the closing and keeps
// the window alive through its own hold.
void Host::CloseWindow(Object* window) {
  std::vector<Object*> controls;
  {
    Lock lock(state_->mutex);
    if (!state_->KnownObject(window, "CloseWindow") || window->closed) return;
    window->closed = true;
    window->integers["ControlCount"] = 0;
    controls.swap(window->controls);
  }
  // The real window goes first, while its controls are still known.
  if (state_->backend) state_->backend->WindowClosed(*window);
  Lock lock(state_->mutex);
  // The window can't vanish during this loop, although each freed control drops a hold on it,
  // because its hold on itself goes only afterwards. With three unreferenced controls its count
  // runs from 5 to 2, then to 1 for the program's own reference.
  for (Object* control : controls) {
    --control->hostReferences;
    state_->FreeIfUnreferenced(control);
  }
  --window->hostReferences;  // an open window's hold on itself
  state_->FreeIfUnreferenced(window);
}

void Host::Hold(Object* object) {
  Lock lock(state_->mutex);
  if (state_->KnownObject(object, "Host::Hold")) ++object->hostReferences;
}

void Host::Release(Object* object) {
  Lock lock(state_->mutex);
  if (!state_->KnownObject(object, "Host::Release")) return;
  --object->hostReferences;
  state_->FreeIfUnreferenced(object);
}

int64_t Host::PluginReferences(const Object* object) const {
  Lock lock(state_->mutex);
  if (!state_->KnownObject(object, "Host::PluginReferences")) return 0;
  return object->libraryReferences;
}

void Host::AddRow(Object* list, const std::string& text) {
  if (state_->backend) state_->backend->RowAdded(*list, text);
}

Win32Ui* Host::Win32Windows() const { return AsWin32Ui(state_->backend.get()); }

// The single reference stands for the call the string is passed to. EndOfCall gives it back, and
// the string lives on only if someone else took a reference meanwhile.
String* Host::NewString(std::string_view text) {
  Lock lock(state_->mutex);
  String* string = state_->AddString(text);
  string->hostReferences = 1;
  string->temporary = true;
  return string;
}

void Host::Hold(String* string) {
  Lock lock(state_->mutex);
  if (state_->KnownString(string, "Host::Hold")) ++string->hostReferences;
}

// Clearing `temporary` makes this work once per string: a second call for a string that is still
// alive leaves its count alone.
void Host::EndOfCall(String* string) {
  Lock lock(state_->mutex);
  if (!state_->KnownString(string, "the end of a call") || !string->temporary) return;
  string->temporary = false;
  --string->hostReferences;
  state_->FreeIfUnreferenced(string);
}

void Host::Release(String* string) {
  Lock lock(state_->mutex);
  if (!state_->KnownString(string, "Host::Release")) return;
  --string->hostReferences;
  state_->FreeIfUnreferenced(string);
}

// The list is a copy but the pointers are not: each is good only until its object is freed.
std::vector<const Object*> Host::Objects() const {
  Lock lock(state_->mutex);
  std::vector<const Object*> all;
  for (const auto& [id, object] : state_->objects) all.push_back(object.get());
  return all;
}

std::vector<FreedObject> Host::FreedObjects() const {
  Lock lock(state_->mutex);
  return state_->freedObjects;
}

std::vector<const String*> Host::Strings() const {
  Lock lock(state_->mutex);
  std::vector<const String*> all;
  for (const auto& [id, string] : state_->strings) all.push_back(string.get());
  return all;
}

// Joins freed and living strings and sorts by id, which is the order they were created in. After
// TakeEffects, strings freed earlier are missing here.
std::vector<StringRecord> Host::StringRecords() const {
  Lock lock(state_->mutex);
  std::vector<StringRecord> all = state_->freedStrings;
  for (const auto& [id, string] : state_->strings) all.push_back(RecordOf(*string));
  std::sort(all.begin(), all.end(), [](const StringRecord& a, const StringRecord& b) { return a.id < b.id; });
  return all;
}

// Messages are dispatched before the tasks run, so a task sees what those messages changed.
size_t Host::Pump() {
  if (!state_->OnMainThread()) throw std::logic_error("Pump is for the main thread");
  if (state_->backend) state_->backend->DispatchMessages();
  return RunTaskTurn();
}

// Works from the ids present at the start: a task registered during the turn waits for the next
// one, and one unregistered meanwhile is skipped because CallTask no longer finds it.
size_t Host::RunTaskTurn() {
  std::vector<uint32_t> turn = TaskIds();
  bool twice;
  bool fromWorkerFirst;
  {
    Lock lock(state_->mutex);
    twice = state_->faults.callTasksTwicePerTurn;
    fromWorkerFirst = state_->faults.callTasksFromWorkerFirst;
  }
  size_t ran = 0;
  for (uint32_t id : turn) {
    if (fromWorkerFirst) {
      // Joined at once, so the worker's call and the main thread's call of a task never overlap.
      std::thread other([this, id] { CallTask(id); });
      other.join();
    }
    // Only this call counts. Three tasks with callTasksTwicePerTurn make six calls, yet the turn
    // returns 3.
    if (CallTask(id)) ++ran;
    if (twice) CallTask(id);
  }
  return ran;
}

// The limit matters for a task that never unregisters itself; without it the loop would not end.
// The result adds up the calls of all turns, so check TaskCount to learn whether it went idle.
size_t Host::PumpUntilIdle(size_t maxTurns) {
  size_t ran = 0;
  for (size_t turn = 0; turn < maxTurns && TaskCount() > 0; ++turn) ran += Pump();
  return ran;
}

size_t Host::TaskCount() const {
  Lock lock(state_->mutex);
  return state_->tasks.size();
}

std::vector<uint32_t> Host::TaskIds() const {
  Lock lock(state_->mutex);
  std::vector<uint32_t> ids;
  ids.reserve(state_->tasks.size());
  for (const auto& [order, task] : state_->tasks) ids.push_back(task.id);
  return ids;
}

std::optional<uint32_t> Host::TaskPeriod(uint32_t id) const {
  Lock lock(state_->mutex);
  const Task* task = state_->FindTask(id);
  if (task == nullptr) return std::nullopt;
  return task->period;
}

// Copies the task under the lock and calls it after letting go, because a callback may unregister
// itself, which changes the table and needs the same lock. False means the id was no longer
// registered.
bool Host::CallTask(uint32_t id) {
  Task task{};
  {
    Lock lock(state_->mutex);
    const Task* found = state_->FindTask(id);
    if (found == nullptr) return false;
    task = *found;
  }
  task.callback(task.userData);
  return true;
}

uint32_t Host::UnregisteredUnknownTasks() const {
  Lock lock(state_->mutex);
  return state_->unknownUnregistrations;
}

// Exceptions wait per thread, so a caller gets only what was raised on its own thread, and gets it
// once. The list behind RaisedExceptions is left as it is.
std::optional<RaisedException> Host::TakePendingException() {
  Lock lock(state_->mutex);
  auto found = state_->pending.find(std::this_thread::get_id());
  if (found == state_->pending.end()) return std::nullopt;
  RaisedException pending = std::move(found->second);
  state_->pending.erase(found);
  return pending;
}

std::vector<RaisedException> Host::RaisedExceptions() const {
  Lock lock(state_->mutex);
  return state_->raised;
}

std::vector<Effect> Host::Effects() const {
  Lock lock(state_->mutex);
  return state_->ui.effects;
}

void Host::ClearEffects() {
  Lock lock(state_->mutex);
  state_->ui.effects.clear();
  state_->ui.effects.shrink_to_fit();
}

// Empties more than the effects: the calls noted on living objects and the records of freed
// objects and strings go too, so a long run doesn't pile them up. Read FreedObjects and
// StringRecords first if they are needed.
std::vector<Effect> Host::TakeEffects() {
  Lock lock(state_->mutex);
  std::vector<Effect> effects;
  effects.swap(state_->ui.effects);
  for (const auto& [id, object] : state_->objects) {
    object->calls.clear();
    object->calls.shrink_to_fit();
  }
  state_->freedObjects.clear();
  state_->freedObjects.shrink_to_fit();
  state_->freedStrings.clear();
  state_->freedStrings.shrink_to_fit();
  return effects;
}

const Registrations& Host::Registered() const { return state_->registrations; }

void Host::ForgetRegistrations() {
  Lock lock(state_->mutex);
  state_->registrations.all.clear();
}

std::vector<std::string> Host::ReferenceProblems() const {
  Lock lock(state_->mutex);
  std::vector<std::string> problems;
  for (const auto& [id, object] : state_->objects) {
    // Any count but zero is a problem, so a living object released too often shows up with a
    // negative number. Host references are not looked at.
    if (object->libraryReferences != 0) {
      problems.push_back(object->cls->name + " #" + std::to_string(object->id) + " " + object->label + ": " +
                         std::to_string(object->libraryReferences) + " references held by the plug-in");
    }
  }
  for (const auto& [id, string] : state_->strings) {
    if (string->libraryReferences != 0) {
      problems.push_back("string #" + std::to_string(string->id) + " \"" + string->bytes +
                         "\": " + std::to_string(string->libraryReferences) + " references held by the plug-in");
    }
  }
  for (const std::string& misuse : state_->misuse) problems.push_back(misuse);
  // Messages a real window would have got after it was destroyed.
  if (state_->backend) {
    for (std::string& misuse : state_->backend->Misuse()) problems.push_back(std::move(misuse));
  }
  return problems;
}

std::vector<std::string> Host::OffMainThreadTouches() const {
  std::vector<std::string> touches;
  if (state_->backend) touches = state_->backend->WrongThreadTouches();
  Lock lock(state_->mutex);
  // Put in front, so the host's own findings come before the backend's.
  touches.insert(touches.begin(), state_->ui.offMainThread.begin(), state_->ui.offMainThread.end());
  return touches;
}

// The change runs with the lock held, so it must only edit the switches: calling a Host method
// that locks from inside it would hang.
void Host::ChangeFaults(const std::function<void(Faults&)>& change) {
  Lock lock(state_->mutex);
  change(state_->faults);
}

// This and ThrowOnEveryStringBuild clear each other's hook, so whichever was set last is the only
// one in force.
void Host::ThrowOnNextStringBuild(std::function<void()> thrower) {
  ChangeFaults([&](Faults& faults) {
    faults.nextStringBuild = std::move(thrower);
    faults.everyStringBuild = nullptr;
  });
}

void Host::ThrowOnEveryStringBuild(std::function<void()> thrower) {
  ChangeFaults([&](Faults& faults) {
    faults.everyStringBuild = std::move(thrower);
    faults.nextStringBuild = nullptr;
  });
}

void Host::OnRegisterTask(std::function<void(TaskCallback, void*)> hook) {
  ChangeFaults([&](Faults& faults) { faults.onRegisterTask = std::move(hook); });
}

void Host::OnShowModal(std::function<void()> hook) {
  ChangeFaults([&](Faults& faults) { faults.onShowModal = std::move(hook); });
}

void Host::OnLockObject(std::function<void()> hook) {
  ChangeFaults([&](Faults& faults) { faults.onLockObject = std::move(hook); });
}

}  // namespace simhost
