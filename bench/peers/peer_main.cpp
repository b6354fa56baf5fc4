// The main of every peer program: the default run length and the exit
// status of benchmark_main.h, around the toolkit's event loop.
#include <vector>

#include "benchmark_main.h"
#include "event_loop.h"

int main(int argc, char** argv) {
  std::vector<char*> arguments = WithQuickDefaults(argc, argv);
  int count = 0;
  if (!InitializeBenchmarks(arguments, count)) return 1;
  if (!peers::StartEventLoop(count, arguments.data())) return 1;
  peers::RegisterBenchmarks();
  int status = RunBenchmarksCheckingErrors();
  peers::StopEventLoop();
  return status;
}
