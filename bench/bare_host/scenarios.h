// What the benchmarks run, apart from any benchmark framework, so that the
// instruction-count program (bare_host_profile.cpp) runs the same scenarios.
//
// A Scene is a host program on the bare host: one window with a progress
// bar, a label, a text field and a list box, a message dialog and a string, and the
// plug-in's operations found among its registrations. An Operation is one
// family's call, made either by the plug-in or by its floor; every scenario
// runs with any of them.
#pragma once

#include <cstdint>
#include <memory>

#include "bench/bare_host/bare_host.h"

namespace barehost {

enum class Family { kInteger, kBoolean, kString, kRectangle, kCell, kDialog };
constexpr Family kFamilies[] = {Family::kInteger,   Family::kBoolean, Family::kString,
                                Family::kRectangle, Family::kCell,    Family::kDialog};
const char* FamilyName(Family family);  // "Integer", "Boolean", ...

enum class Subject { kPellimore, kFloor };
const char* SubjectName(Subject subject);  // "Pellimore", "Floor"

// One family's call, made by the plug-in or by its floor, with a value that
// changes from call to call.
struct Operation {
  Family family;
  void (*call)(int64_t value);
};

// What the host objects should have received, per object, from the calls
// the scenarios made so far; each scenario adds its calls.
struct Tally {
  uint64_t calls = 0;
  uint64_t sum = 0;  // modulo 2^64, as the host adds them up
};

struct Scene {
  std::unique_ptr<BareHost> host;
  Object* window = nullptr;
  Object* bar = nullptr;
  Object* label = nullptr;
  Object* field = nullptr;    // the target of the rectangle method
  Object* listbox = nullptr;  // the target of the cell's repaint
  Object* dialog = nullptr;
  String* text = nullptr;
  void (*setValue)(Object*, int64_t) = nullptr;
  void (*setEnabled)(Object*, uint8_t) = nullptr;
  void (*setText)(Object*, String*) = nullptr;
  void (*invalidateRect)(Object*, int64_t, int64_t, int64_t, int64_t, uint8_t) = nullptr;
  void (*invalidateCell)(Object*, int64_t, int64_t) = nullptr;
  void (*showModal)(Object*) = nullptr;
  void (*setDebugging)(uint8_t) = nullptr;
  Tally sentToBar, sentToLabel, sentToField, sentToListbox, sentToDialog;
};

// Creates the host on the calling thread (which becomes the main thread),
// loads the plug-in, binds the floors and builds the objects. `taskCapacity`
// is the largest backlog the scenarios will build; `countCalls` makes a host
// that counts the entry-point calls of the plug-in and the floors. Throws
// std::runtime_error when the plug-in cannot be loaded or lacks an operation.
void CreateScene(size_t taskCapacity, bool countCalls = false);
Scene& CurrentScene();
void DestroyScene();

Operation OperationFor(Subject subject, Family family);

// The host calls of each family, the plug-in's next to its floor's, on a
// scene of its own whose host counts every entry-point call by name: a
// direct call, a call on a worker and the delivery of that call must each
// make the same calls as the floor's, so an extra host call shows even where
// it costs too little for a ratio of instruction counts to notice. Null when
// they are the same, else every difference; call while no scene exists.
// Throws as CreateScene does.
const char* HostCallProblem();

// What every scenario checks at its end: every call delivered once, every
// target holding what was sent to it (as many calls, the same values) and
// every reference given back. Null when all is well, else what went wrong.
const char* SceneProblem(uint64_t expectedDeliveries, uint64_t deliveries);

// `calls` calls on the main thread; nanoseconds per call.
double RunDirect(Operation operation, int64_t calls);

struct DeferredFigures {
  double workerNanoseconds = 0;  // summed over the workers' posting loops
  double mainNanoseconds = 0;    // summed over the timed event-loop turns
  uint64_t calls = 0;
  uint64_t deliveries = 0;
};

// Each of `threads` workers makes `callsPerThread` calls, all at once, while
// the main thread waits; then the main thread drains the backlog.
DeferredFigures RunBacklog(Operation operation, int threads, int64_t callsPerThread);

// Each of `threads` workers makes `callsPerThread` calls in bursts of
// `burst`; after each round of bursts (one per worker) the main thread runs
// one event-loop turn, which delivers them all, while the workers wait for
// the next round. Only the bursts and the turns are timed.
DeferredFigures RunSteady(Operation operation, int threads, int64_t callsPerThread, int64_t burst);

struct MemoryFigures {
  bool measured = false;       // false where the allocator cannot tell
  double bytesPerPending = 0;  // allocator blocks held per pending call, rounding included
  double peakBytes = 0;        // held with every call pending
  double requestBytes = 0;     // the two blocks a deferred call asks for (the plug-in's records)
  double jobBytes = 0;
  double requestUsable = 0;  // what the allocator made of them
  double jobUsable = 0;
};

// One worker leaves `calls` calls pending; the allocator's count before and
// after, then the main thread drains them.
MemoryFigures RunPending(Operation operation, int64_t calls, uint64_t* deliveries);

}  // namespace barehost
