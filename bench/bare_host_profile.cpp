// A fixed amount of one scenario on the bare host, for instruction-counting
// profilers (valgrind --tool=callgrind), where a benchmark's adaptive
// iteration count is in the way:
//
//   pellimore_bare_host_profile SUBJECT FAMILY PATH CALLS
//
// SUBJECT is Pellimore or Floor, FAMILY one of Integer, Boolean, String,
// Rectangle, Cell, Dialog, PATH Direct (CALLS calls on the main thread), Deferred
// (CALLS calls from one worker, then a drain) or Merged (the plug-in only,
// with merging on: CALLS calls from one worker in bursts of
// kMergedBurst, the main thread running one turn after each). The cost per
// call is the inclusive count of the operation's function (PellimoreInteger,
// ...) over CALLS, and of the task body (RunMainThreadJob, or the floor's
// RunJob) over the deliveries: CALLS, or with merging one per burst (a
// dialog is never merged).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "bench/bare_host/scenarios.h"

namespace {

constexpr int64_t kMergedBurst = 100;

// What a merged run must leave: each burst's calls carried by one task and
// delivered as one request with the last value (every dialog shown, each
// its own request and task), every reference given back.
const char* MergedProblem(barehost::Family family, int64_t calls, uint64_t deliveries) {
  const barehost::Scene& scene = barehost::CurrentScene();
  const auto bursts = static_cast<uint64_t>((calls + kMergedBurst - 1) / kMergedBurst);
  const int64_t last = calls - 1;
  bool received = false;
  switch (family) {
    case barehost::Family::kInteger:
      received = scene.bar->received == bursts && scene.bar->value == last;
      break;
    case barehost::Family::kBoolean:
      received = scene.bar->received == bursts && scene.bar->enabled == (last & 1);
      break;
    case barehost::Family::kString:
      received = scene.label->received == bursts && scene.label->text == scene.text;
      break;
    case barehost::Family::kRectangle:
      // The burst's rectangles joined: from the first x to the last x's right edge.
      received = scene.field->received == bursts && scene.field->lastArguments[0] == last - (kMergedBurst - 1) &&
                 scene.field->lastArguments[2] == kMergedBurst - 1 + 30;
      break;
    case barehost::Family::kCell:
      received = scene.listbox->received == bursts;
      break;
    case barehost::Family::kDialog:
      received = scene.dialog->received == static_cast<uint64_t>(calls);
      break;
  }
  if (!received) return "the merged calls were not received as one request per burst with the last value";
  // A dialog after a dialog has a task of its own, which the first one's
  // modal loop may run.
  const uint64_t expected = family == barehost::Family::kDialog ? static_cast<uint64_t>(calls) : bursts;
  if (deliveries != expected) return "not one task per burst (per dialog for dialogs)";
  if (scene.host->Tasks().Pending() != 0) return "background tasks left registered";
  for (const barehost::Object* object :
       {scene.bar, scene.label, scene.field, scene.listbox, scene.dialog, scene.window}) {
    if (object->references.load() != 1) return "a reference was not given back";
  }
  int64_t textReferences = scene.label->text == scene.text ? 2 : 1;
  if (scene.text->references.load() != textReferences) return "a string reference was not given back";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using barehost::Family;
  using barehost::Subject;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s Pellimore|Floor FAMILY Direct|Deferred|Merged CALLS\n", argv[0]);
    return 2;
  }
  Subject subject = std::strcmp(argv[1], "Floor") == 0 ? Subject::kFloor : Subject::kPellimore;
  Family family = Family::kInteger;
  for (Family candidate : barehost::kFamilies) {
    if (std::strcmp(argv[2], barehost::FamilyName(candidate)) == 0) family = candidate;
  }
  bool deferred = std::strcmp(argv[3], "Deferred") == 0;
  bool merged = std::strcmp(argv[3], "Merged") == 0;
  int64_t calls = std::atoll(argv[4]);
  if (merged && subject != Subject::kPellimore) {
    std::fprintf(stderr, "only the plug-in merges\n");
    return 2;
  }
  try {
    barehost::CreateScene(static_cast<size_t>(calls) + 16);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  barehost::Operation operation = barehost::OperationFor(subject, family);
  uint64_t deliveries = 0;
  const char* problem = nullptr;
  if (merged) {
    auto setMerging = reinterpret_cast<void (*)(uint8_t)>(
        barehost::CurrentScene().host->RegisteredMethod("", "SetMergingThreadSafeKZR("));
    if (setMerging == nullptr) {
      std::fprintf(stderr, "the plug-in registered no SetMergingThreadSafeKZR\n");
      return 1;
    }
    setMerging(1);
    deliveries = barehost::RunSteady(operation, 1, calls, kMergedBurst).deliveries;
    problem = MergedProblem(family, calls, deliveries);
  } else {
    if (deferred) {
      deliveries = barehost::RunBacklog(operation, 1, calls).deliveries;
    } else {
      barehost::RunDirect(operation, calls);
    }
    problem = barehost::SceneProblem(deferred ? static_cast<uint64_t>(calls) : 0, deliveries);
  }
  barehost::DestroyScene();
  if (problem != nullptr) {
    std::fprintf(stderr, "%s\n", problem);
    return 1;
  }
  return 0;
}
