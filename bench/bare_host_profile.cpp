// A fixed amount of one scenario on the bare host, for instruction-counting
// profilers (valgrind --tool=callgrind), where a benchmark's adaptive
// iteration count is in the way:
//
//   pellimore_bare_host_profile SUBJECT FAMILY PATH CALLS
//
// SUBJECT is Pellimore or Floor, FAMILY one of Integer, Boolean, String,
// Rectangle, Dialog, PATH Direct (CALLS calls on the main thread) or Deferred
// (CALLS calls from one worker, then a drain). The cost per call is the
// inclusive count of the operation's function (PellimoreInteger, ...) and of
// the task body (RunMainThreadJob, or the floor's RunJob), over CALLS.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "bench/bare_host/scenarios.h"

int main(int argc, char** argv) {
  using barehost::Family;
  using barehost::Subject;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s Pellimore|Floor FAMILY Direct|Deferred CALLS\n", argv[0]);
    return 2;
  }
  Subject subject = std::strcmp(argv[1], "Floor") == 0 ? Subject::kFloor : Subject::kPellimore;
  Family family = Family::kInteger;
  for (Family candidate : barehost::kFamilies) {
    if (std::strcmp(argv[2], barehost::FamilyName(candidate)) == 0) family = candidate;
  }
  bool deferred = std::strcmp(argv[3], "Deferred") == 0;
  int64_t calls = std::atoll(argv[4]);
  try {
    barehost::CreateScene(static_cast<size_t>(calls) + 16);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  barehost::Operation operation = barehost::OperationFor(subject, family);
  uint64_t deliveries = 0;
  if (deferred) {
    deliveries = barehost::RunBacklog(operation, 1, calls).deliveries;
  } else {
    barehost::RunDirect(operation, calls);
  }
  const char* problem = barehost::SceneProblem(deferred ? static_cast<uint64_t>(calls) : 0, deliveries);
  barehost::DestroyScene();
  if (problem != nullptr) {
    std::fprintf(stderr, "%s\n", problem);
    return 1;
  }
  return 0;
}
