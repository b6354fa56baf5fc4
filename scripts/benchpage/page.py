"""The benchmarks page: its sections in order, around the tables and plots."""

import os
import sys

from . import tables
from .results import PER_CALL_ON_MAIN, PER_CALL_ON_WORKER, PER_DELIVERY, Results

INTRODUCTION = (
    "This page compares what each of Pellimore's operations costs on a host, made directly on the main thread or "
    "deferred from worker threads and delivered on the main thread later, with its floor and, for deferred calls, "
    "with Qt and GLib posting the same work. The floor is the same host calls as the operation's, in the same "
    "order, on the same minimal host (bench/bare_host), made by code that does nothing else: no trace gates, no "
    "checks of its own, no counts. A ratio of 1.00 to the floor means the library adds nothing measurable to the "
    "host's own work; a ratio below 1.00 is marked and explained where it appears.")


class Page:
    def __init__(self):
        self.lines = []

    def emit(self, text=""):
        self.lines.append(text)

    def text(self):
        return "\n".join(self.lines).rstrip() + "\n"


def write(results_folder, output, plots_folder):
    results = Results(results_folder)
    page = Page()
    try:
        from .plots import Plots
        plots = Plots(plots_folder, os.path.dirname(os.path.abspath(output)))
    except ImportError:
        print("bench_report: matplotlib is missing, no plots (bash scripts/install-dependencies.sh bench)",
              file=sys.stderr)
        plots = None

    commit = results.machine_value("commit") or "not recorded"
    date = results.machine_value("date") or "not recorded"
    page.emit("# Benchmarks")
    page.emit()
    page.emit(INTRODUCTION)
    page.emit()
    page.emit(f"Made at commit {commit}, on {date}, by `bash scripts/bench.sh`, which rewrites this page and its plots "
              "(docs/benchmarks/); do not edit it by hand. How long that took and on what machine: Machine, below. "
              "What each benchmark measures is in [bench/README.md](../bench/README.md). A time is the median of "
              "the repetitions, with the lowest and highest in parentheses; a ratio is the ratio of the medians, "
              "with the widest range the repetitions allow in parentheses.")
    page.emit()

    rows = tables.summary_rows(results)
    page.emit("## At a glance")
    page.emit()
    tables.at_a_glance(page, results, rows)
    if plots is not None and rows:
        path = plots.summary(results, rows)
        if path:
            page.emit(f"![The ratios of the table above, per operation and path]({path})")
            page.emit()

    page.emit("## How steady these figures are")
    page.emit()
    tables.steadiness(page, results)

    if results.floods:
        page.emit("## A flood of calls")
        page.emit()
        tables.flood_section(page, results)
        if plots is not None:
            for path, caption in plots.flood(results):
                page.emit(f"![{caption}]({path})")
                page.emit()

    page.emit("## Goals missed")
    page.emit()
    tables.goals_missed(page, results)

    page.emit("## Machine")
    page.emit()
    for line in results.machine or ["not recorded"]:
        page.emit(f"- {line}")
    page.emit()
    notes = os.path.join(results_folder, "notes.md")
    if os.path.exists(notes):
        with open(notes, encoding="utf-8") as file:
            page.emit(file.read().rstrip())
        page.emit()

    for platform in results.platforms:
        suffix = f" ({platform})" if platform else ""
        if platform:
            page.emit(f"# {platform}")
            page.emit()
            page.emit(f"The Windows build of the same benchmarks run under {platform}; only the ratios measured there "
                      "count.")
            page.emit()
        page.emit(f"## Direct calls on the main thread{suffix}")
        page.emit()
        if not platform:
            tables.trace_gate(page, results)
        tables.comparison(page, results, platform, "Direct", PER_CALL_ON_MAIN, "Cost per call")
        page.emit(f"## Deferred calls{suffix}")
        page.emit()
        if not platform:
            tables.peer_differences(page, results)
        tables.comparison(page, results, platform, "Deferred", PER_CALL_ON_WORKER, "Cost per call on the worker")
        tables.comparison(page, results, platform, "Deferred", PER_DELIVERY, "Cost per delivery on the main thread")
        if results.keys(platform, "Scale"):
            page.emit(f"## Calls waiting{suffix}")
            page.emit()
            tables.comparison(page, results, platform, "Scale", PER_DELIVERY,
                              "Cost per delivery with this many calls waiting")
            tables.comparison(page, results, platform, "Scale", PER_CALL_ON_WORKER,
                              "Cost per call on the worker while the calls pile up")
        if any(key[2] == "Memory" for key in results.by_platform[platform]):
            page.emit(f"## Memory{suffix}")
            page.emit()
            tables.memory(page, results, platform)
        if plots is not None:
            made = plots.platform(results, platform)
            if made:
                page.emit(f"## Plots{suffix}")
                page.emit()
                for path, caption in made:
                    page.emit(f"![{caption}]({path})")
                    page.emit()

    if results.instructions["counts"]:
        page.emit("## Instruction counts")
        page.emit()
        tables.instructions(page, results)
    if results.other:
        page.emit("## Other benchmarks")
        page.emit()
        tables.other(page, results)
    tables.errors(page, results)

    with open(output, "w", encoding="utf-8") as file:
        file.write(page.text())

