// What every benchmark program's main does: a default run length short
// enough that a whole program runs in a few seconds, and an exit status
// that tells whether every benchmark ran to the end of its checks.
#pragma once

#include <benchmark/benchmark.h>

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

// Hands the arguments (as WithQuickDefaults gives them) to Google Benchmark,
// which takes out the flags it knows; `count` is then the number left, and
// must outlive any other user of `arguments` (QCoreApplication keeps a
// reference to it). False when an argument is a flag it does not know: the
// program should exit 1.
inline bool InitializeBenchmarks(std::vector<char*>& arguments, int& count) {
  count = static_cast<int>(arguments.size()) - 1;
  benchmark::Initialize(&count, arguments.data());
  return !benchmark::ReportUnrecognizedArguments(count, arguments.data());
}

// Runs the benchmarks the flags select, shown on the console as usual; the
// result is the program's exit status: 1 when any benchmark reported an
// error (a check of its own that failed), so a smoke run fails on it.
inline int RunBenchmarksCheckingErrors() {
  class ErrorCountingReporter : public benchmark::ConsoleReporter {
   public:
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) errors += run.error_occurred ? 1 : 0;
      ConsoleReporter::ReportRuns(runs);
    }
    int errors = 0;
  };
  ErrorCountingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.errors == 0 ? 0 : 1;
}
