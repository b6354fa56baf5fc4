// The runner behind benchmark/benchmark.h: registration, flags, the timing
// loop and the table and JSON output.
#include "benchmark/benchmark.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <thread>

namespace benchmark {
namespace {

// Turns registered benchmarks into timed results. Registration fills one list and Initialize()
// fills the shared flags, so both have to be done before RunSpecifiedBenchmarks() walks the list.
// For each argument set whose name passes the filter it searches for an iteration count, runs the
// function with a new State per repetition and converts the State into a Run. The display gets
// each Run at once, while the JSON file is written from the collected runs at the end. The list
// and the flags are shared without a lock.
struct Flags {
  double minimumSeconds = 0.5;
  int repetitions = 1;
  std::string filter = ".";
  std::string outputPath;
  std::string executable;
};
Flags flags;

// The list is a local static so that it exists on first use: registrations run while static
// variables are initialized, in an order that is not fixed between source files. Holding pointers
// keeps each Benchmark at its address when the vector grows, so a chained setter still reaches it.
std::vector<std::unique_ptr<Benchmark>>& Registered() {
  static std::vector<std::unique_ptr<Benchmark>> benchmarks;
  return benchmarks;
}

using Run = BenchmarkReporter::Run;

// "--name=value": the value when the argument is that flag, else null.
const char* FlagValue(const char* argument, const char* name) {
  size_t length = std::strlen(name);
  if (std::strncmp(argument, "--", 2) != 0 || std::strncmp(argument + 2, name, length) != 0) return nullptr;
  // The "=" test tells a flag from a longer one with the same start: "--benchmark_out_format=json"
  // matches "benchmark_out" up to here but has "_" next. At worst this character is the closing
  // null.
  return argument[2 + length] == '=' ? argument + 3 + length : nullptr;
}

double UnitScale(TimeUnit unit) {
  switch (unit) {
    case kMicrosecond:
      return 1e6;
    case kMillisecond:
      return 1e3;
    case kSecond:
      return 1;
    case kNanosecond:
      break;
  }
  return 1e9;
}

const char* UnitName(TimeUnit unit) {
  switch (unit) {
    case kMicrosecond:
      return "us";
    case kMillisecond:
      return "ms";
    case kSecond:
      return "s";
    case kNanosecond:
      break;
  }
  return "ns";
}

std::string JsonText(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string JsonNumber(double value) {
  // JSON has no notation for infinity or NaN, so they are written as 0. Otherwise 17 significant
  // digits let a reader get the same double back.
  if (!std::isfinite(value)) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Runs `iterations` iterations once; fills the state's measurements.
std::unique_ptr<State> RunOnce(const Benchmark& benchmark, const std::vector<int64_t>& arguments, int64_t iterations) {
  // A new State per run makes the clock, counters and error start empty, so nothing from a warm-up
  // run enters a measurement.
  auto state = std::make_unique<State>(iterations, arguments);
  benchmark.Function()(*state);
  return state;
}

double MeasuredSeconds(const Benchmark& benchmark, const State& state) {
  return benchmark.ManualTime() ? state.ManualSeconds() : state.RealSeconds();
}

// Finds an iteration count whose run lasts the minimum time, growing it as
// Google Benchmark does; these runs warm up caches, allocator and threads.
int64_t IterationsForMinimumTime(const Benchmark& benchmark, const std::vector<int64_t>& arguments, double minimum,
                                 std::string* error) {
  if (benchmark.FixedIterations() > 0) return benchmark.FixedIterations();
  int64_t iterations = 1;
  for (;;) {
    std::unique_ptr<State> state = RunOnce(benchmark, arguments, iterations);
    if (state->error_occurred()) {
      *error = state->ErrorMessage();
      return iterations;
    }
    double seconds = MeasuredSeconds(benchmark, *state);
    // The upper bound ends the search for a function whose measured time stays near zero, such as
    // a manual time that is never set.
    if (seconds >= minimum || iterations >= 1000000000) return iterations;
    // Aims 40% past the minimum. For a minimum of 0.2 seconds, 1000 iterations in 0.05 seconds
    // give a factor of 5.6 and 5600 next. Had they taken 0.001 seconds, the factor of 280 would be
    // cut to 10, as so short a run predicts poorly.
    double multiplier = seconds > 0 ? minimum * 1.4 / seconds : 10.0;
    if (seconds / minimum <= 0.1) multiplier = std::min(multiplier, 10.0);
    int64_t next = static_cast<int64_t>(std::llround(static_cast<double>(iterations) * std::max(multiplier, 1.0)));
    // Guarantees progress where rounding would not: 1 iteration with a factor of 1.4 rounds back
    // to 1, so 2 is tried.
    iterations = std::max(next, iterations + 1);
  }
}

Run Measured(const Benchmark& benchmark, const std::string& name, const State& state) {
  Run run;
  run.name = name;
  run.iterations = state.iterations();
  run.time_unit = benchmark.TimeUnitUsed();
  double seconds = MeasuredSeconds(benchmark, state);
  run.seconds_per_iteration = run.iterations > 0 ? seconds / static_cast<double>(run.iterations) : 0;
  run.report_label = state.Label();
  for (const auto& [key, counter] : state.counters) {
    double value = counter.value;
    // The value is scaled by the iterations before the division by time, and a measured time of 0
    // gives a rate of 0 instead of a division by zero.
    if (counter.flags & Counter::kIsIterationInvariant) value *= static_cast<double>(run.iterations);
    if (counter.flags & Counter::kAvgIterations) value /= static_cast<double>(std::max<int64_t>(run.iterations, 1));
    if (counter.flags & Counter::kIsRate) value = seconds > 0 ? value / seconds : 0;
    run.counters.emplace_back(key, value);
  }
  return run;
}

// The filter is matched against this full name, suffix included. "Copy" with arguments 8 and 64
// and the single argument name "size" becomes "Copy/size:8/64".
std::string InstanceName(const Benchmark& benchmark, const std::vector<int64_t>& arguments) {
  std::string name = benchmark.Name();
  for (size_t index = 0; index < arguments.size(); ++index) {
    name += "/";
    if (index < benchmark.ArgumentNames().size() && !benchmark.ArgumentNames()[index].empty()) {
      name += benchmark.ArgumentNames()[index] + ":";
    }
    name += std::to_string(arguments[index]);
  }
  if (benchmark.ManualTime()) {
    name += "/manual_time";
  } else if (benchmark.RealTime()) {
    name += "/real_time";
  }
  return name;
}

void WriteJson(const std::vector<Run>& runs) {
  FILE* file = std::fopen(flags.outputPath.c_str(), "w");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", flags.outputPath.c_str());
    return;
  }
  char date[64] = {};
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", std::localtime(&now));
  std::fprintf(file, "{\n  \"context\": {\n    \"date\": %s,\n    \"executable\": %s,\n    \"num_cpus\": %u,\n",
               JsonText(date).c_str(), JsonText(flags.executable).c_str(), std::thread::hardware_concurrency());
  std::fprintf(file, "    \"library_build_type\": \"release\",\n    \"timing\": \"plain timing loop\"\n  },\n");
  std::fprintf(file, "  \"benchmarks\": [");
  for (size_t index = 0; index < runs.size(); ++index) {
    const Run& run = runs[index];
    std::fprintf(file, "%s\n    {\n      \"name\": %s,\n      \"run_name\": %s,\n      \"run_type\": \"iteration\",\n",
                 index == 0 ? "" : ",", JsonText(run.name).c_str(), JsonText(run.name).c_str());
    std::fprintf(file, "      \"repetitions\": %d,\n      \"repetition_index\": %d,\n      \"threads\": 1,\n",
                 run.repetitions, run.repetition_index);
    std::fprintf(file, "      \"iterations\": %" PRId64 ",\n", run.iterations);
    // The optional fields end with their own comma, which is valid because the time fields always
    // follow.
    if (run.error_occurred) {
      std::fprintf(file, "      \"error_occurred\": true,\n      \"error_message\": %s,\n",
                   JsonText(run.error_message).c_str());
    }
    if (!run.report_label.empty()) std::fprintf(file, "      \"label\": %s,\n", JsonText(run.report_label).c_str());
    double time = run.seconds_per_iteration * UnitScale(run.time_unit);
    // Both times carry the same figure, as only one is measured. No comma ends this group; each
    // counter below brings its own in front.
    std::fprintf(file, "      \"real_time\": %s,\n      \"cpu_time\": %s,\n      \"time_unit\": \"%s\"",
                 JsonNumber(time).c_str(), JsonNumber(time).c_str(), UnitName(run.time_unit));
    for (const auto& [key, value] : run.counters) {
      std::fprintf(file, ",\n      %s: %s", JsonText(key).c_str(), JsonNumber(value).c_str());
    }
    std::fprintf(file, "\n    }");
  }
  std::fprintf(file, "\n  ]\n}\n");
  std::fclose(file);
}

}  // namespace

void ConsoleReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.error_occurred) {
      std::printf("%-64s ERROR OCCURRED: '%s'\n", run.name.c_str(), run.error_message.c_str());
      continue;
    }
    std::printf("%-64s %12.1f %-2s %12" PRId64, run.name.c_str(), run.seconds_per_iteration * UnitScale(run.time_unit),
                UnitName(run.time_unit), run.iterations);
    for (const auto& [key, value] : run.counters) std::printf(" %s=%.4g", key.c_str(), value);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The first call starts the clock and loads the count. With 3 iterations, calls one to three
// return true and the fourth stops the clock.
bool State::KeepRunning() {
  if (keepRunningLeft_ < 0) {
    StartRunning();
    keepRunningLeft_ = error_ ? 0 : maxIterations_;
  }
  if (keepRunningLeft_ > 0) {
    --keepRunningLeft_;
    return true;
  }
  FinishRunning();
  return false;
}

void State::StartRunning() {
  running_ = true;
  started_ = Clock::now();
}

void State::FinishRunning() {
  // A repeated call must do nothing, or the stretch since started_ would be added twice.
  if (!running_) return;
  // While paused, the stretch up to the pause is already in spent_, and the time since then must
  // stay out.
  if (!paused_) spent_ += Clock::now() - started_;
  running_ = false;
  finished_ = true;
}

void State::PauseTiming() {
  if (paused_) return;
  spent_ += Clock::now() - started_;
  paused_ = true;
}

void State::ResumeTiming() {
  if (!paused_) return;
  started_ = Clock::now();
  paused_ = false;
}

void State::SkipWithError(const char* message) {
  // The first error is kept. The flag is read only when a loop starts, so a function that fails
  // inside its loop has to leave the loop itself.
  if (error_) return;
  error_ = true;
  errorMessage_ = message != nullptr ? message : "";
}

Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> function) {
  Registered().push_back(std::make_unique<Benchmark>(name, std::move(function)));
  return Registered().back().get();
}

// Packs the arguments it does not know to the front of argv and shortens argc, so "prog
// --benchmark_filter=A x" leaves "prog x". A flag given twice keeps its last value.
void Initialize(int* argc, char** argv) {
  if (*argc > 0) flags.executable = argv[0];
  int kept = *argc > 0 ? 1 : 0;
  for (int index = kept; index < *argc; ++index) {
    const char* argument = argv[index];
    if (const char* value = FlagValue(argument, "benchmark_min_time")) {
      // Text that is not a number gives 0, and the search then stops after one iteration.
      flags.minimumSeconds = std::strtod(value, nullptr);  // "0.2" and "0.2s" alike
    } else if (const char* count = FlagValue(argument, "benchmark_repetitions")) {
      flags.repetitions = std::max(1, std::atoi(count));
    } else if (const char* filter = FlagValue(argument, "benchmark_filter")) {
      flags.filter = filter;
    } else if (const char* path = FlagValue(argument, "benchmark_out")) {
      flags.outputPath = path;
    } else if (FlagValue(argument, "benchmark_out_format") != nullptr ||
               FlagValue(argument, "benchmark_format") != nullptr) {
      // JSON is the only file format written; the console always gets the table.
    } else {
      argv[kept++] = argv[index];
    }
  }
  *argc = kept;
  // Stays within argv even when nothing was removed, provided argv ends with a null as main's
  // does.
  argv[kept] = nullptr;
}

bool ReportUnrecognizedArguments(int argc, char** argv) {
  for (int index = 1; index < argc; ++index)
    std::fprintf(stderr, "%s: unrecognized argument '%s'\n", argv[0], argv[index]);
  return argc > 1;
}

size_t RunSpecifiedBenchmarks() {
  ConsoleReporter console;
  return RunSpecifiedBenchmarks(&console);
}

size_t RunSpecifiedBenchmarks(BenchmarkReporter* display) {
  // A malformed expression throws std::regex_error here, before anything has run.
  std::regex filter(flags.filter);
  std::vector<Run> runs;
  std::printf("%-64s %15s %12s\n", "Benchmark (plain timing loop)", "Time", "Iterations");
  for (const std::unique_ptr<Benchmark>& benchmark : Registered()) {
    std::vector<std::vector<int64_t>> argumentSets = benchmark->ArgumentSets();
    // One empty set makes a benchmark without arguments run once.
    if (argumentSets.empty()) argumentSets.emplace_back();
    for (const std::vector<int64_t>& arguments : argumentSets) {
      std::string name = InstanceName(*benchmark, arguments);
      if (!std::regex_search(name, filter)) continue;
      double minimum = benchmark->MinimumSeconds() > 0 ? benchmark->MinimumSeconds() : flags.minimumSeconds;
      int repetitions = benchmark->RepetitionCount() > 0 ? benchmark->RepetitionCount() : flags.repetitions;
      std::string error;
      // The count is found once and shared, so the repetitions do equal work and can be compared.
      int64_t iterations = IterationsForMinimumTime(*benchmark, arguments, minimum, &error);
      for (int repetition = 0; repetition < repetitions; ++repetition) {
        Run run;
        // After a failed search the function is not run again; the Run keeps its zero figures and
        // carries the error.
        if (error.empty()) {
          std::unique_ptr<State> state = RunOnce(*benchmark, arguments, iterations);
          run = Measured(*benchmark, name, *state);
          if (state->error_occurred()) error = state->ErrorMessage();
        }
        run.name = name;
        run.repetition_index = repetition;
        run.repetitions = repetitions;
        run.error_occurred = !error.empty();
        run.error_message = error;
        display->ReportRuns({run});
        runs.push_back(run);
        // An error ends this instance only: if the third of 5 repetitions fails, three runs are
        // reported, the last with the error.
        if (run.error_occurred) break;
      }
    }
  }
  if (!flags.outputPath.empty()) WriteJson(runs);
  return runs.size();
}

// Destroys the benchmarks, so pointers from RegisterBenchmark() must not be used afterwards.
void Shutdown() { Registered().clear(); }

}  // namespace benchmark
