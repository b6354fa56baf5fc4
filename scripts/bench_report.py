#!/usr/bin/env python3
"""Writes docs/benchmarks.md and its plots from a folder of Google Benchmark JSON files.

Every *.json file in the results folder is read. Benchmarks named
Subject/Family/Path/Mode/threads:N (see bench/README.md) are set side by side
and compared with their floor and their peers; any other benchmark is listed
as it is. Each figure is the median of its repetitions, with the lowest and
highest repetition as its spread.
"""

import argparse
import glob
import json
import os
import re
import statistics
import sys

SUBJECTS = ["Pellimore", "Floor", "QtQueued", "QtQueuedNoGlib", "GLibInvoke", "GLibIdle"]
PEERS = ["QtQueued", "QtQueuedNoGlib", "GLibInvoke", "GLibIdle"]
# What the peers' figures include and the plug-in's do not, and the reverse.
PEER_DIFFERENCES = [
    "The peers post the same trivial work, storing a value into an object on the main thread "
    "(`QtQueued`: `QMetaObject::invokeMethod(receiver, lambda, Qt::QueuedConnection)` drained by "
    "`QCoreApplication::processEvents()` with Qt's default GLib dispatcher; `QtQueuedNoGlib`: the same with "
    "`QT_NO_GLIB=1`, Qt's own dispatcher; `GLibInvoke` and `GLibIdle`: `g_main_context_invoke` and "
    "`g_idle_add` on the default main context, which the main thread owns, drained by "
    "`g_main_context_iteration`). What differs:",
    "",
    "- The peers wake a sleeping event loop when they post: GLib and Qt's GLib dispatcher write to their wake-up "
    "descriptor on every post, Qt's own dispatcher once per batch the loop has not yet seen (counted with strace: "
    "16,451 and 1,091 `write` calls for 16,384 posts in 1,024 rounds), and each of their event-loop turns polls "
    "and reads that descriptor, two system calls that the Steady16 rows share among only 16 deliveries per "
    "worker. The plug-in only registers a background task and relies on the host's event loop polling its tasks.",
    "- The plug-in takes a reference on the target and checks, on delivery, that it still belongs to a live "
    "window; the peers' trivial work takes no reference and checks nothing.",
    "- A GLib callback gets one pointer, so each GLib call also allocates and frees a small record holding the "
    "receiver and the value.",
]
# The counters a structured benchmark reports, in nanoseconds unless named otherwise.
PER_CALL_ON_MAIN = "main_ns_per_call"
PER_CALL_ON_WORKER = "worker_ns_per_call"
PER_DELIVERY = "main_ns_per_delivery"
STANDARD_FIELDS = {
    "name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations", "real_time",
    "cpu_time", "time_unit", "family_index", "per_family_instance_index", "aggregate_name", "aggregate_unit",
    "error_occurred", "error_message", "label", "items_per_second", "bytes_per_second",
}
TO_NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Figure:
    """The repetitions of one measured value."""

    def __init__(self):
        self.values = []

    def add(self, value):
        self.values.append(float(value))

    @property
    def median(self):
        return statistics.median(self.values)

    @property
    def low(self):
        return min(self.values)

    @property
    def high(self):
        return max(self.values)

    def text(self, digits=1):
        if not self.values:
            return "—"
        if len(self.values) == 1:
            return f"{self.median:.{digits}f}"
        return f"{self.median:.{digits}f} ({self.low:.{digits}f}–{self.high:.{digits}f})"


def base_name(name):
    """The benchmark name without what Google Benchmark appends to it."""
    return re.sub(r"(/(manual_time|real_time|process_time|min_time:[^/]*|repeats:[0-9]+|iterations:[0-9]+))+$", "",
                  name)


def load(results):
    """{name: {counter: Figure}} from every JSON file, and the contexts seen."""
    figures, contexts, errors = {}, [], []
    for path in sorted(glob.glob(os.path.join(results, "*.json"))):
        with open(path, encoding="utf-8") as file:
            try:
                data = json.load(file)
            except json.JSONDecodeError as error:
                errors.append(f"{os.path.basename(path)}: not JSON ({error})")
                continue
        contexts.append((os.path.basename(path), data.get("context", {})))
        for run in data.get("benchmarks", []):
            if run.get("run_type", "iteration") != "iteration":
                continue  # aggregates are recomputed from the repetitions
            name = base_name(run.get("run_name", run["name"]))
            if run.get("error_occurred"):
                errors.append(f"{name}: {run.get('error_message', 'error')}")
                continue
            entry = figures.setdefault(name, {})
            scale = TO_NANOSECONDS.get(run.get("time_unit", "ns"), 1.0)
            entry.setdefault("time_ns", Figure()).add(run["real_time"] * scale)
            for key, value in run.items():
                if key not in STANDARD_FIELDS and isinstance(value, (int, float)):
                    entry.setdefault(key, Figure()).add(value)
    return figures, contexts, errors


def parse(name):
    """(platform, (subject, family, path, mode, threads)) for a structured name, else None.

    The platform is "" for native runs; a run elsewhere (the Windows build under Wine) puts its
    platform before the subject: Wine/Pellimore/Integer/Direct/TraceOff/threads:1.
    """
    parts = name.split("/")
    platform = ""
    if len(parts) == 6:
        platform, parts = parts[0], parts[1:]
    if len(parts) != 5 or parts[0] not in SUBJECTS or not parts[4].startswith("threads:"):
        return None
    return platform, (parts[0], parts[1], parts[2], parts[3], int(parts[4][len("threads:"):]))


def ratio_text(numerator, denominator):
    if numerator is None or denominator is None or not numerator.values or not denominator.values:
        return "—"
    if denominator.median <= 0 or denominator.low <= 0:
        return "—"
    middle = numerator.median / denominator.median
    low = numerator.low / denominator.high
    high = numerator.high / denominator.low
    return f"{middle:.2f} ({low:.2f}–{high:.2f})"


def ratio_value(numerator, denominator):
    if numerator is None or denominator is None or not numerator.values or not denominator.values:
        return None
    return numerator.median / denominator.median if denominator.median > 0 else None


class Report:
    def __init__(self, figures):
        self.figures = figures
        self.by_platform = {}
        self.structured = {}
        self.other = {}
        for name, counters in figures.items():
            parsed = parse(name)
            if parsed is None:
                self.other[name] = counters
            else:
                self.by_platform.setdefault(parsed[0], {})[parsed[1]] = counters
        self.lines = []

    def select(self, platform):
        """Makes the figures of one platform the ones tables, goals and plots read."""
        self.structured = self.by_platform.get(platform, {})

    def get(self, subject, family, path, mode, threads, counter):
        return self.structured.get((subject, family, path, mode, threads), {}).get(counter)

    def keys(self, path):
        """(family, mode, threads) of every row with this path, in a stable order."""
        rows = {(family, mode, threads) for (_, family, p, mode, threads) in self.structured if p == path}
        return sorted(rows, key=lambda row: (row[0], mode_order(row[1]), row[2]))

    def subjects(self, path):
        present = {subject for (subject, _, p, _, _) in self.structured if p == path}
        return [subject for subject in SUBJECTS if subject in present]

    def emit(self, text=""):
        self.lines.append(text)

    def table(self, header, rows):
        self.emit("| " + " | ".join(header) + " |")
        self.emit("|" + "|".join("---" for _ in header) + "|")
        for row in rows:
            self.emit("| " + " | ".join(row) + " |")
        self.emit()

    def comparison(self, path, counter, title):
        """A table of one counter for every row of a path: each subject, then Pellimore's ratios."""
        subjects = self.subjects(path)
        def at(subject, key):
            return self.get(subject, key[0], path, key[1], key[2], counter)

        rows_keys = [key for key in self.keys(path) if any(at(s, key) is not None for s in subjects)]
        if not rows_keys:
            return
        others = [s for s in subjects if s != "Pellimore"]
        self.emit(f"**{title}** (ns, median and range over the repetitions)")
        self.emit()
        header = ["family", "mode", "threads"] + subjects + [f"Pellimore / {s}" for s in others]
        rows = []
        for key in rows_keys:
            figures = [at(s, key) for s in subjects]
            mine = at("Pellimore", key)
            ratios = [ratio_text(mine, at(s, key)) for s in others]
            rows.append([key[0], key[1], str(key[2])] + [f.text() if f else "—" for f in figures] + ratios)
        self.table(header, rows)


def mode_order(mode):
    """Modes sort by their number where they carry one (Pending:1000 before Pending:100000)."""
    number = re.search(r"([0-9]+)$", mode)
    return (re.sub(r"[0-9]+$", "", mode), int(number.group(1)) if number else 0)


def goal_lines(report):
    """Each goal as met or not, from the figures of this run."""
    lines = []

    def check(description, ratio, limit):
        if ratio is None:
            lines.append(f"- {description}: not measured in this run")
        else:
            verdict = "met" if ratio <= limit else "NOT met"
            lines.append(f"- {description}: {ratio:.2f} (goal ≤ {limit}): {verdict}")

    for family, mode, threads in report.keys("Direct"):
        if mode != "TraceOff":
            continue
        check(f"direct {family}, library / floor",
              ratio_value(report.get("Pellimore", family, "Direct", mode, threads, PER_CALL_ON_MAIN),
                          report.get("Floor", family, "Direct", mode, threads, PER_CALL_ON_MAIN)), 1.5)
    for family, mode, threads in report.keys("Deferred"):
        for counter, what in ((PER_CALL_ON_WORKER, "per call on the worker"), (PER_DELIVERY, "per delivery")):
            mine = report.get("Pellimore", family, "Deferred", mode, threads, counter)
            if mine is None:
                continue
            check(f"deferred {family} {mode}, {threads} thread(s), {what}, library / floor",
                  ratio_value(mine, report.get("Floor", family, "Deferred", mode, threads, counter)), 1.2)
            for peer in PEERS:
                theirs = report.get(peer, family, "Deferred", mode, threads, counter)
                if theirs is not None:
                    check(f"deferred {family} {mode}, {threads} thread(s), {what}, library / {peer}",
                          ratio_value(mine, theirs), 1.0)
    return lines


def plot(report, plots, output_dir):
    """The PNG plots; returns (file name, caption) pairs, relative to the report."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        print("bench_report: matplotlib is missing, no plots (bash scripts/install-dependencies.sh bench)",
              file=sys.stderr)
        return []
    os.makedirs(plots, exist_ok=True)
    made = []

    def save(figure, file_name, caption):
        path = os.path.join(plots, file_name)
        figure.savefig(path, dpi=110, bbox_inches="tight")
        pyplot.close(figure)
        made.append((os.path.relpath(path, output_dir), caption))

    for mode in sorted({mode for (_, mode, _) in report.keys("Deferred")}, key=mode_order):
        for counter, what, stem in ((PER_CALL_ON_WORKER, "per call on the worker", "worker"),
                                    (PER_DELIVERY, "per delivery on the main thread", "delivery")):
            figure, axes = pyplot.subplots(figsize=(7, 4.2))
            drawn = False
            for subject in report.subjects("Deferred"):
                # The integer family only: the one every thread count and every peer has.
                for family in ["Integer"]:
                    points = sorted((t, report.get(subject, family, "Deferred", mode, t, counter))
                                    for (f, m, t) in report.keys("Deferred") if f == family and m == mode)
                    points = [(t, f) for t, f in points if f is not None and f.values]
                    if not points:
                        continue
                    threads = [t for t, _ in points]
                    medians = [f.median for _, f in points]
                    errors = [[f.median - f.low for _, f in points], [f.high - f.median for _, f in points]]
                    axes.errorbar(threads, medians, yerr=errors, marker="o", capsize=3, label=subject)
                    drawn = True
            if not drawn:
                pyplot.close(figure)
                continue
            axes.set_xscale("log", base=2)
            axes.set_xticks([1, 2, 4, 8, 16])
            axes.get_xaxis().set_major_formatter(matplotlib.ticker.ScalarFormatter())
            axes.set_xlabel("worker threads")
            axes.set_ylabel("ns")
            axes.set_ylim(bottom=0)
            axes.set_title(f"Deferred integer property sets, {mode}: cost {what}")
            axes.grid(True, alpha=0.3)
            axes.legend(fontsize=8)
            save(figure, f"deferred-{mode.lower().replace(':', '-')}-{stem}.png",
                 f"Deferred calls ({mode}): cost {what} against the number of worker threads")

    scale_keys = report.keys("Scale")
    if scale_keys:
        figure, axes = pyplot.subplots(figsize=(7, 4.2))
        for subject in report.subjects("Scale"):
            for family in sorted({f for (f, _, _) in scale_keys}):
                points = []
                for f, mode, threads in scale_keys:
                    number = re.search(r"([0-9]+)$", mode)
                    found = report.get(subject, f, "Scale", mode, threads, PER_DELIVERY)
                    if f == family and number and found is not None:
                        points.append((int(number.group(1)), found))
                if not points:
                    continue
                points.sort(key=lambda point: point[0])
                pending = [p for p, _ in points]
                medians = [f.median for _, f in points]
                errors = [[f.median - f.low for _, f in points], [f.high - f.median for _, f in points]]
                axes.errorbar(pending, medians, yerr=errors, marker="o", capsize=3, label=f"{subject} {family}")
        axes.set_xscale("log")
        axes.set_xlabel("requests pending when the main thread starts draining")
        axes.set_ylabel("ns per delivery")
        axes.set_ylim(bottom=0)
        axes.set_title("Cost per delivery against the backlog")
        axes.grid(True, alpha=0.3)
        axes.legend(fontsize=8)
        save(figure, "scale-delivery.png", "Cost per delivery on the main thread against the number pending")
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True, help="folder of Google Benchmark JSON files")
    parser.add_argument("--output", required=True, help="the Markdown file to write")
    parser.add_argument("--plots", required=True, help="folder for the PNG plots")
    arguments = parser.parse_args()

    figures, contexts, errors = load(arguments.results)
    report = Report(figures)
    output_dir = os.path.dirname(os.path.abspath(arguments.output))
    notes_path = os.path.join(arguments.results, "notes.md")
    machine_path = os.path.join(arguments.results, "machine.txt")

    report.emit("# Benchmarks")
    report.emit()
    report.emit("Generated by `bash scripts/bench.sh` from one run; do not edit by hand. What each benchmark "
                "measures is described in [bench/README.md](../bench/README.md). Every figure is the median "
                "of the repetitions, with the lowest and highest repetition in parentheses; a ratio is the "
                "ratio of the medians, with the widest range the repetitions allow in parentheses.")
    report.emit()
    report.emit("## Machine")
    report.emit()
    if os.path.exists(machine_path):
        with open(machine_path, encoding="utf-8") as file:
            for line in file.read().splitlines():
                report.emit(f"- {line}")
    for file_name, context in contexts:
        if context:
            report.emit(f"- `{file_name}`: {context.get('num_cpus', '?')} processors at "
                        f"{context.get('mhz_per_cpu', '?')} MHz as Google Benchmark saw them, load average "
                        f"{', '.join(f'{value:.2f}' for value in context.get('load_avg', []))} at the start")
    report.emit()
    if os.path.exists(notes_path):
        with open(notes_path, encoding="utf-8") as file:
            report.emit(file.read().rstrip())
        report.emit()

    platforms = sorted(report.by_platform, key=lambda platform: (platform != "", platform))
    for platform in platforms:
        report.select(platform)
        suffix = f" ({platform})" if platform else ""
        if platform:
            report.emit(f"# {platform}")
            report.emit()
            report.emit(f"The same benchmarks run on {platform}; only the ratios measured there count.")
            report.emit()
        report.emit(f"## Goals{suffix}")
        report.emit()
        goals = goal_lines(report)
        met = sum(1 for line in goals if line.endswith(": met"))
        missed = sum(1 for line in goals if line.endswith("NOT met"))
        if met or missed:
            report.emit(f"{met} of {met + missed} goals met in this run.")
            report.emit()
        if not platform and "BM_TraceLineOff" in report.other and "BM_EmptyLoopBaseline" in report.other:
            off = report.other["BM_TraceLineOff"]["time_ns"]
            empty = report.other["BM_EmptyLoopBaseline"]["time_ns"]
            report.emit(f"- the trace gate with the trace off: `BM_TraceLineOff` {off.text(2)} ns per loop "
                        f"turn against `BM_EmptyLoopBaseline` {empty.text(2)} ns, ratio {ratio_text(off, empty)}; "
                        "the direct calls below carry every gate of their trace lines")
        for line in goals or ["- no structured benchmarks found"]:
            report.emit(line)
        report.emit()

        report.emit(f"## Direct calls on the main thread{suffix}")
        report.emit()
        report.comparison("Direct", PER_CALL_ON_MAIN, "Cost per call")
        report.emit(f"## Deferred calls{suffix}")
        report.emit()
        if any(peer in report.subjects("Deferred") for peer in PEERS):
            for line in PEER_DIFFERENCES:
                report.emit(line)
            report.emit()
        report.comparison("Deferred", PER_CALL_ON_WORKER, "Cost per call on the worker")
        report.comparison("Deferred", PER_DELIVERY, "Cost per delivery on the main thread")
        if report.keys("Scale"):
            report.emit(f"## Backlog{suffix}")
            report.emit()
            report.comparison("Scale", PER_DELIVERY, "Cost per delivery with this many requests pending")
            report.comparison("Scale", PER_CALL_ON_WORKER, "Cost per call on the worker while the backlog builds up")

        memory = [(key, counters) for key, counters in sorted(report.structured.items()) if key[2] == "Memory"]
        if memory:
            report.emit(f"## Memory{suffix}")
            report.emit()
            report.emit("Bytes the allocator holds for calls left pending by one worker, counted by the "
                        "allocator itself (every arena, block headers and rounding included), against the "
                        "104-byte request and 24-byte job the library asks for; and what the allocator makes "
                        "of a block of each size.")
            report.emit()
            rows = []
            for key, c in memory:
                def value(name, scale=1.0, digits=1):
                    figure = c.get(name)
                    if figure is None:
                        return "—"
                    scaled = Figure()
                    scaled.values = [v / scale for v in figure.values]
                    return scaled.text(digits)
                pending = re.search(r"([0-9]+)$", key[3])
                rows.append([key[0], key[1], f"{int(pending.group(1)):,}" if pending else key[3],
                             value("bytes_per_pending"), "128 (104 + 24)", value("peak_bytes", 1024 * 1024),
                             value("request_usable_bytes", digits=0), value("job_usable_bytes", digits=0)])
            report.table(["subject", "family", "pending", "bytes per pending call", "asked for",
                          "peak (MiB)", "usable in a 104-byte block", "usable in a 24-byte block"], rows)

        made = plot(report, os.path.join(arguments.plots, platform.lower()) if platform else arguments.plots,
                    output_dir)
        if made:
            report.emit(f"## Plots{suffix}")
            report.emit()
            for path, caption in made:
                report.emit(f"![{caption}]({path})")
                report.emit()

    instructions_path = os.path.join(arguments.results, "instructions.md")
    if os.path.exists(instructions_path):
        report.emit("## Instruction counts")
        report.emit()
        report.emit("Instructions per call, counted by valgrind's callgrind on the bare host "
                    "(`scripts/bench-profile.sh`): exact and the same on any machine, where the timings "
                    "above move with the machine's load. Direct: one call on the main thread; Worker: one "
                    "deferred call on its worker; Delivery: the task body on the main thread, from the "
                    "task's removal to the last free. Both columns include the host's own work and the "
                    "allocator's.")
        report.emit()
        with open(instructions_path, encoding="utf-8") as file:
            report.emit(file.read().rstrip())
        report.emit()

    if report.other:
        report.emit("## Other benchmarks")
        report.emit()
        report.emit("Time per iteration in ns, and every counter the benchmark reports.")
        report.emit()
        rows = []
        for name in sorted(report.other):
            counters = report.other[name]
            extra = ", ".join(f"{key} {figure.text(1)}" for key, figure in sorted(counters.items())
                              if key != "time_ns")
            rows.append([f"`{name}`", counters["time_ns"].text(1), extra])
        report.table(["benchmark", "time (ns)", "counters"], rows)

    if errors:
        report.emit("## Benchmarks that reported an error")
        report.emit()
        for error in errors:
            report.emit(f"- {error}")
        report.emit()

    with open(arguments.output, "w", encoding="utf-8") as file:
        file.write("\n".join(report.lines).rstrip() + "\n")


if __name__ == "__main__":
    main()
