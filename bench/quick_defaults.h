// The run length these benchmarks default to: short enough that a whole
// program runs in a few seconds.
#pragma once

#include <vector>

// The program's arguments with a default --benchmark_min_time put before
// the caller's own, so one given on the command line still wins (the last
// occurrence of a flag is the one that counts). Ends with a null, like argv.
inline std::vector<char*> WithQuickDefaults(int argc, char** argv) {
  static char minimumTime[] = "--benchmark_min_time=0.2";
  std::vector<char*> arguments(argv, argv + argc);
  arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), minimumTime);
  arguments.push_back(nullptr);
  return arguments;
}
