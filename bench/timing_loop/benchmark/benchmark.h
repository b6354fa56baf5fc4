// A plain timing loop with the interface of the part of Google Benchmark the
// benchmark programs use, for the mingw-w64 build, where Debian has no Google
// Benchmark. The same program sources build against it unchanged.
//
// Each benchmark first finds an iteration count that lasts the minimum time
// (those runs are the warm-up), then runs that many iterations once per
// repetition. The results are printed as a table and, with
// --benchmark_out=FILE, written in Google Benchmark's JSON format, one entry
// per repetition, so the same report reads them. Flags understood:
// --benchmark_min_time, --benchmark_repetitions, --benchmark_filter (a
// regular expression), --benchmark_out, --benchmark_out_format=json.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchmark {

// Carries a benchmark from its registration to a finished result. A Benchmark holds the function
// and its settings, a State carries one run of that function, and a BenchmarkReporter::Run holds
// what is shown and written. The setters of Benchmark return the same pointer, so a registration
// can chain them. The function loops over its State, which starts the clock when the loop begins
// and stops it when the iterations are used up, and it leaves extra figures in the public
// counters, which are scaled after the run.
class Counter {
 public:
  // These bits say how a raw value becomes the reported one. With kIsIterationInvariantRate, 10
  // over 1000 iterations in 0.5 seconds is multiplied to 10000, then divided by the time to 20000
  // per second. The thread bits change nothing, as threads() is 1.
  enum Flags {
    kDefaults = 0,
    kIsRate = 1 << 0,
    kAvgThreads = 1 << 1,
    kAvgThreadsRate = kIsRate | kAvgThreads,
    kIsIterationInvariant = 1 << 2,
    kIsIterationInvariantRate = kIsRate | kIsIterationInvariant,
    kAvgIterations = 1 << 3,
    kAvgIterationsRate = kIsRate | kAvgIterations,
  };

  Counter(double v = 0., Flags f = kDefaults) : value(v), flags(f) {}
  operator double const&() const { return value; }
  operator double&() { return value; }

  double value;
  Flags flags;
};
using UserCounters = std::map<std::string, Counter>;

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
 public:
  using Clock = std::chrono::steady_clock;

  struct [[maybe_unused]] Value {};
  class Iterator {
   public:
    Iterator(State* state, int64_t remaining) : state_(state), remaining_(remaining) {}
    Value operator*() const { return {}; }
    Iterator& operator++() {
      --remaining_;
      return *this;
    }
    // Ignores its argument and looks only at the count. With 3 iterations it is true for 3, 2 and
    // 1 left, and the fourth test stops the clock before returning false. A loop left by break
    // skips that test, so its time is not added.
    bool operator!=(const Iterator&) {
      if (remaining_ > 0) return true;
      state_->FinishRunning();
      return false;
    }

   private:
    State* state_;
    int64_t remaining_;
  };

  explicit State(int64_t iterations, std::vector<int64_t> ranges = {})
      : maxIterations_(iterations), ranges_(std::move(ranges)) {}

  // Setup ahead of the loop is not timed, because the clock starts here. After an error in the
  // setup no iterations are handed out, and the first comparison stops the clock again.
  Iterator begin() {
    StartRunning();
    return Iterator(this, error_ ? 0 : maxIterations_);
  }
  Iterator end() { return Iterator(this, 0); }
  bool KeepRunning();

  // Is 0 until a loop starts, then the whole planned count, even in the middle of the loop.
  int64_t iterations() const { return running_ || finished_ ? maxIterations_ : 0; }
  int64_t max_iterations() const { return maxIterations_; }
  int64_t range(size_t index = 0) const { return ranges_.at(index); }
  int threads() const { return 1; }
  int thread_index() const { return 0; }

  void PauseTiming();
  void ResumeTiming();
  void SetIterationTime(double seconds) { manualSeconds_ += seconds; }
  void SkipWithError(const char* message);
  void SkipWithError(const std::string& message) { SkipWithError(message.c_str()); }
  bool error_occurred() const { return error_; }
  // Takes the total of the whole run, not of one iteration, since the rate divides it by the run's
  // seconds: 1000 items in 0.5 seconds give 2000.
  void SetItemsProcessed(int64_t items) {
    counters["items_per_second"] = Counter(static_cast<double>(items), Counter::kIsRate);
  }
  void SetBytesProcessed(int64_t bytes) {
    counters["bytes_per_second"] = Counter(static_cast<double>(bytes), Counter::kIsRate);
  }
  void SetLabel(const std::string& label) { label_ = label; }

  UserCounters counters;

  // For the runner.
  double RealSeconds() const { return std::chrono::duration<double>(spent_).count(); }
  double ManualSeconds() const { return manualSeconds_; }
  const std::string& ErrorMessage() const { return errorMessage_; }
  const std::string& Label() const { return label_; }

 private:
  void StartRunning();
  void FinishRunning();

  int64_t maxIterations_;
  std::vector<int64_t> ranges_;
  // -1 means KeepRunning() has not been called yet, which has to stay distinct from 0, no
  // iterations left.
  int64_t keepRunningLeft_ = -1;
  bool running_ = false;
  bool finished_ = false;
  bool paused_ = false;
  bool error_ = false;
  Clock::time_point started_{};
  Clock::duration spent_{};
  double manualSeconds_ = 0;
  std::string errorMessage_;
  std::string label_;
};

class Benchmark {
 public:
  Benchmark(std::string name, std::function<void(State&)> function)
      : name_(std::move(name)), function_(std::move(function)) {}

  Benchmark* UseManualTime() {
    manualTime_ = true;
    return this;
  }
  // Wall-clock time is what this loop always measures; like Google
  // Benchmark, the name then says so.
  Benchmark* UseRealTime() {
    realTime_ = true;
    return this;
  }
  Benchmark* Arg(int64_t value) { return Args({value}); }
  // Each call adds another instance of the benchmark, not more values to the same one: Arg(8) then
  // Arg(64) gives two instances with one argument each.
  Benchmark* Args(const std::vector<int64_t>& values) {
    argumentSets_.push_back(values);
    return this;
  }
  Benchmark* ArgName(const std::string& name) { return ArgNames({name}); }
  Benchmark* ArgNames(const std::vector<std::string>& names) {
    argumentNames_ = names;
    return this;
  }
  Benchmark* Iterations(int64_t count) {
    fixedIterations_ = count;
    return this;
  }
  Benchmark* Repetitions(int count) {
    repetitions_ = count;
    return this;
  }
  Benchmark* MinTime(double seconds) {
    minimumSeconds_ = seconds;
    return this;
  }
  Benchmark* Unit(TimeUnit unit) {
    unit_ = unit;
    return this;
  }

  // For the runner.
  const std::string& Name() const { return name_; }
  const std::function<void(State&)>& Function() const { return function_; }
  const std::vector<std::vector<int64_t>>& ArgumentSets() const { return argumentSets_; }
  const std::vector<std::string>& ArgumentNames() const { return argumentNames_; }
  bool ManualTime() const { return manualTime_; }
  bool RealTime() const { return realTime_; }
  int64_t FixedIterations() const { return fixedIterations_; }
  int RepetitionCount() const { return repetitions_; }
  double MinimumSeconds() const { return minimumSeconds_; }
  TimeUnit TimeUnitUsed() const { return unit_; }

 private:
  std::string name_;
  std::function<void(State&)> function_;
  std::vector<std::vector<int64_t>> argumentSets_;
  std::vector<std::string> argumentNames_;
  bool manualTime_ = false;
  bool realTime_ = false;
  // Here and in the next two fields 0 means unset: the count is then searched for, and repetitions
  // and minimum time come from the flags.
  int64_t fixedIterations_ = 0;
  int repetitions_ = 0;
  double minimumSeconds_ = 0;
  TimeUnit unit_ = kNanosecond;
};

// What the runner hands to a reporter: one entry per repetition.
class BenchmarkReporter {
 public:
  struct Run {
    std::string name;
    int repetition_index = 0;
    int repetitions = 1;
    int64_t iterations = 0;
    // Stays in seconds whatever time_unit says; the unit is applied only on output.
    double seconds_per_iteration = 0;
    bool error_occurred = false;
    std::string error_message;
    std::string report_label;
    std::vector<std::pair<std::string, double>> counters;
    TimeUnit time_unit = kNanosecond;

    std::string benchmark_name() const { return name; }
  };

  virtual ~BenchmarkReporter() = default;
  virtual void ReportRuns(const std::vector<Run>& runs) = 0;
};

// The table on standard output.
class ConsoleReporter : public BenchmarkReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
};

Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> function);
// Copies the extra arguments into the function, so they outlive the caller's. The explicit
// std::function selects the overload above; a bare lambda would match this template again, without
// end.
template <typename Function, typename... Arguments>
Benchmark* RegisterBenchmark(const char* name, Function function, Arguments&&... arguments) {
  return RegisterBenchmark(name, std::function<void(State&)>([=](State& state) { function(state, arguments...); }));
}

void Initialize(int* argc, char** argv);
bool ReportUnrecognizedArguments(int argc, char** argv);
size_t RunSpecifiedBenchmarks();
size_t RunSpecifiedBenchmarks(BenchmarkReporter* display);
void Shutdown();

template <typename T>
inline void DoNotOptimize(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}
// Both forms emit no instruction but claim to read the value, so it has to be computed. This one
// also claims to change it, so the compiler cannot carry what it knew of the value into the next
// iteration.
template <typename T>
inline void DoNotOptimize(T& value) {
  asm volatile("" : "+r,m"(value) : : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

}  // namespace benchmark

// Two steps are needed because ## pastes its operands unexpanded; passing through the second macro
// turns __LINE__ into its number first, so registrations on different lines get different variable
// names.
#define PELLIMORE_TIMING_LOOP_CONCAT2(a, b) a##b
#define PELLIMORE_TIMING_LOOP_CONCAT(a, b) PELLIMORE_TIMING_LOOP_CONCAT2(a, b)
// Registers through the initializer of a static variable, so it happens before main reads the
// flags.
#define BENCHMARK(function)                                                                                       \
  static ::benchmark::Benchmark* PELLIMORE_TIMING_LOOP_CONCAT(registered_benchmark_, __LINE__) [[maybe_unused]] = \
      ::benchmark::RegisterBenchmark(#function, function)
// BENCHMARK_CAPTURE(Copy, small, 16) registers "Copy/small". The arguments sit inside the lambda,
// so they are evaluated anew in each run.
#define BENCHMARK_CAPTURE(function, test_case, ...)                                                               \
  static ::benchmark::Benchmark* PELLIMORE_TIMING_LOOP_CONCAT(registered_benchmark_, __LINE__) [[maybe_unused]] = \
      ::benchmark::RegisterBenchmark(#function "/" #test_case,                                                    \
                                     [](::benchmark::State& state) { function(state, __VA_ARGS__); })
#define BENCHMARK_MAIN()                                                \
  int main(int argc, char** argv) {                                     \
    ::benchmark::Initialize(&argc, argv);                               \
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    ::benchmark::RunSpecifiedBenchmarks();                              \
    ::benchmark::Shutdown();                                            \
    return 0;                                                           \
  }
