// The flood (flood.h) as Google Benchmark benchmarks named
// Flood/<system>/<texts>/threads:<workers>, one flood per iteration, with
// the figures the report reads as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "flood.h"

namespace flood {

// Writes the samples of a run to
// $PELLIMORE_FLOOD_SERIES/<system>-<texts>-<workers>.json when that folder
// is set (the last repetition's stays).
inline void WriteSeries(const std::string& system, const Texts& texts, int workers, const Figures& figures) {
  const char* folder = std::getenv("PELLIMORE_FLOOD_SERIES");
  if (folder == nullptr || *folder == '\0') return;
  std::string path = std::string(folder) + "/" + system + "-" + texts.name + "-" + std::to_string(workers) + ".json";
  if (FILE* file = std::fopen(path.c_str(), "w")) {
    std::fprintf(file, "{\"system\": \"%s\", \"texts\": \"%s\", \"workers\": %d, \"series\": %s}\n", system.c_str(),
                 texts.name, workers, SeriesJson(figures).c_str());
    std::fclose(file);
  }
}

// Registers the flood at 1, 4 and 16 workers for one system and one kind
// of text. `make(workers, calls)` makes a fresh system (a std::unique_ptr)
// on the main thread; after the flood, its Problem(sent) says what its
// targets received that they should not have (empty when all is well).
// Unless `mayLoseLast`, a target that does not end on a last call is an
// error too.
template <typename Make>
void RegisterFlood(const std::string& name, const Texts& texts, Make make, bool mayLoseLast = false) {
  for (int workers : kWorkerCounts) {
    std::string benchmark = "Flood/" + name + "/" + texts.name + "/threads:" + std::to_string(workers);
    benchmark::RegisterBenchmark(
        benchmark.c_str(),
        [=](benchmark::State& state) {
          const int64_t calls = Calls();
          const Sent sent = WhatIsSent(workers, calls);
          Figures figures;
          std::string problem;
          for (auto _ : state) {
            auto system = make(workers, calls);
            figures = Run(*system, workers, calls);
            state.SetIterationTime(static_cast<double>(figures.floodNs) * 1e-9);
            if (problem.empty()) problem = system->Problem(sent);
            if (problem.empty() && !mayLoseLast && figures.lastValuesShown != kTargets) {
              problem = std::to_string(kTargets - figures.lastValuesShown) + " target(s) do not show a last call";
            }
          }
          state.counters["behind_median_ms"] = figures.medianBehindMs;
          state.counters["behind_worst_ms"] = figures.worstBehindMs;
          state.counters["behind_texts_worst_ms"] = figures.worstTextBehindMs;
          state.counters["behind_cells_median_ms"] = figures.medianCellBehindMs;
          state.counters["behind_cells_worst_ms"] = figures.worstCellBehindMs;
          state.counters["most_pending"] = static_cast<double>(figures.mostPending);
          state.counters["most_bytes"] = static_cast<double>(figures.mostBytes);
          state.counters["main_busy_ms"] = static_cast<double>(figures.busyNs) / 1e6;
          state.counters["longest_turn_ms"] = static_cast<double>(figures.longestTurnNs) / 1e6;
          state.counters["worker_ns_per_call"] = static_cast<double>(figures.workerNs) / static_cast<double>(calls);
          state.counters["flood_ms"] = static_cast<double>(figures.floodNs) / 1e6;
          state.counters["turns"] = static_cast<double>(figures.turns);
          state.counters["samples"] = static_cast<double>(figures.samples);
          state.counters["changes_shown"] = static_cast<double>(figures.changesShown);
          state.counters["last_values_shown"] = figures.lastValuesShown;
          state.counters["targets"] = kTargets;
          state.counters["cells"] = kCells;
          state.counters["text_bytes"] = static_cast<double>(texts.bytes);
          state.counters["calls"] = static_cast<double>(calls);
          uint64_t textCalls = 0;
          for (int target = 0; target < kTargets; ++target) {
            if (IsLabel(target)) textCalls += sent.calls[static_cast<size_t>(target)];
          }
          state.counters["text_calls"] = static_cast<double>(textCalls);
          WriteSeries(name, texts, workers, figures);
          if (!problem.empty()) state.SkipWithError(problem.c_str());
        })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace flood
