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
        self.runs = {}  # run number: its values (a full run of bench.sh makes two)

    def add(self, value, run=1):
        self.values.append(float(value))
        self.runs.setdefault(run, []).append(float(value))

    def run_difference(self):
        """How far the medians of the first two runs differ, over their mean; None with one run."""
        if len(self.runs) < 2:
            return None
        first, second = (statistics.median(self.runs[run]) for run in sorted(self.runs)[:2])
        mean = (first + second) / 2
        return abs(first - second) / mean if mean > 0 else None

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
    """{name: {counter: Figure}} from every JSON file, the contexts seen, the errors, and
    {name: file} for where each benchmark came from."""
    figures, contexts, errors, sources = {}, [], [], {}
    for path in sorted(glob.glob(os.path.join(results, "*.json"))):
        with open(path, encoding="utf-8") as file:
            try:
                data = json.load(file)
            except json.JSONDecodeError as error:
                errors.append(f"{os.path.basename(path)}: not JSON ({error})")
                continue
        contexts.append((os.path.basename(path), data.get("context", {})))
        found = re.search(r"\.run([0-9]+)\.json$", path)
        run_number = int(found.group(1)) if found else 1
        program = re.sub(r"(\.run[0-9]+)?\.json$", "", os.path.basename(path))
        for run in data.get("benchmarks", []):
            if run.get("run_type", "iteration") != "iteration":
                continue  # aggregates are recomputed from the repetitions
            name = base_name(run.get("run_name", run["name"]))
            if run.get("error_occurred"):
                errors.append(f"{name}: {run.get('error_message', 'error')}")
                continue
            sources.setdefault(name, program)
            entry = figures.setdefault(name, {})
            scale = TO_NANOSECONDS.get(run.get("time_unit", "ns"), 1.0)
            entry.setdefault("time_ns", Figure()).add(run["real_time"] * scale, run_number)
            for key, value in run.items():
                if key not in STANDARD_FIELDS and isinstance(value, (int, float)):
                    entry.setdefault(key, Figure()).add(value, run_number)
    return figures, contexts, errors, sources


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


FAMILIES = ["Integer", "Boolean", "String", "Rectangle", "Dialog"]
# The paths of the summary: (kind, benchmark path, counter, what it is).
KINDS = [
    ("direct", "Direct", PER_CALL_ON_MAIN, "direct call"),
    ("worker", "Deferred", PER_CALL_ON_WORKER, "deferred, per call on the worker"),
    ("delivery", "Deferred", PER_DELIVERY, "deferred, per delivery"),
]
# The highest ratio each goal accepts: to the floor per path, and to every peer.
FLOOR_GOALS = {"direct": 1.5, "worker": 1.2, "delivery": 1.2}
PEER_GOAL = 1.0
PEER_FAMILY = "Integer"  # what the peers post: a value stored into an object
INSTRUCTION_PATHS = {"direct": "Direct", "worker": "Worker", "delivery": "Delivery"}
INTRODUCTION = (
    "This page compares what each of Pellimore's operations costs on a host, made directly on the main "
    "thread or deferred from worker threads and delivered on the main thread later, with its floor and, "
    "for deferred calls, with Qt and GLib posting the same work. The floor is the least any library can "
    "cost for the same operation: the same host calls in the same order on the same minimal host "
    "(bench/bare_host), and nothing else, so a ratio of 1.00 to the floor means the library adds nothing "
    "of its own.")


def thread_text(threads):
    return f"{threads} thread" + ("" if threads == 1 else "s")


class Goal:
    """One goal: the library's cost over another subject's on one row, at most `limit`."""

    def __init__(self, platform, family, kind, mode, threads, against, limit, mine, theirs):
        self.platform, self.family, self.kind, self.mode, self.threads = platform, family, kind, mode, threads
        self.against, self.limit, self.mine, self.theirs = against, limit, mine, theirs
        self.ratio = ratio_value(mine, theirs)

    @property
    def measured(self):
        return self.ratio is not None

    @property
    def met(self):
        return self.measured and self.ratio <= self.limit

    def where(self):
        if self.kind == "direct":
            return f"{self.family}, direct call"
        what = dict((k, w) for k, _, _, w in KINDS)[self.kind]
        return f"{self.family}, {what}, {self.mode}, {thread_text(self.threads)}"

    def against_text(self):
        return "the floor" if self.against == "Floor" else self.against


class Report:
    def __init__(self, figures, sources):
        self.figures = figures
        self.sources = sources
        self.by_platform = {}
        self.other = {}
        self.floods = {}  # (system, workers): counters
        for name, counters in figures.items():
            flood = re.fullmatch(r"Flood/([A-Za-z]+)/threads:([0-9]+)", name)
            if flood:
                self.floods[(flood.group(1), int(flood.group(2)))] = counters
                continue
            parsed = parse(name)
            if parsed is None:
                self.other[name] = counters
            else:
                self.by_platform.setdefault(parsed[0], {})[parsed[1]] = counters
        self.platforms = sorted(self.by_platform, key=lambda platform: (platform != "", platform))
        self.lines = []

    def get(self, platform, subject, family, path, mode, threads, counter):
        return self.by_platform.get(platform, {}).get((subject, family, path, mode, threads), {}).get(counter)

    def keys(self, platform, path):
        """(family, mode, threads) of every row with this path, in a stable order."""
        rows = {(family, mode, threads) for (_, family, p, mode, threads) in self.by_platform.get(platform, {})
                if p == path}
        return sorted(rows, key=lambda row: (family_order(row[0]), mode_order(row[1]), row[2]))

    def kind_keys(self, platform, kind):
        path = dict((k, p) for k, p, _, _ in KINDS)[kind]
        return [key for key in self.keys(platform, path) if kind != "direct" or key[1] == "TraceOff"]

    def peers(self, platform, family):
        """The peers this family's deferred calls are compared with on the platform: natively every
        peer for the integer family, the one they all run, so a peer whose program failed leaves its
        goals not measured instead of gone; elsewhere those that ran."""
        if platform == "" and family == PEER_FAMILY:
            return list(PEERS)
        present = {subject for (subject, f, path, _, _) in self.by_platform.get(platform, {})
                   if f == family and path == "Deferred"}
        return [peer for peer in PEERS if peer in present]

    def goals(self, platform):
        goals = []
        for kind, path, counter, _ in KINDS:
            for family, mode, threads in self.kind_keys(platform, kind):
                def at(subject):
                    return self.get(platform, subject, family, path, mode, threads, counter)
                goals.append(Goal(platform, family, kind, mode, threads, "Floor", FLOOR_GOALS[kind], at("Pellimore"),
                                  at("Floor")))
                if kind != "direct":
                    for peer in self.peers(platform, family):
                        goals.append(Goal(platform, family, kind, mode, threads, peer, PEER_GOAL, at("Pellimore"),
                                          at(peer)))
        return goals

    def emit(self, text=""):
        self.lines.append(text)

    def table(self, header, rows):
        self.emit("| " + " | ".join(header) + " |")
        self.emit("|" + "|".join("---" for _ in header) + "|")
        for row in rows:
            self.emit("| " + " | ".join(row) + " |")
        self.emit()

    def comparison(self, platform, path, counter, title, keys=None):
        """Tables of one counter: the library and its floor, then the library and the peers, each
        with only the rows where every one of its subjects was measured; a row measured for the
        library alone goes in a table of its own, and a row the library was not measured on is
        named as such."""
        keys = self.keys(platform, path) if keys is None else keys

        def at(subject, key):
            return self.get(platform, subject, key[0], path, key[1], key[2], counter)

        measured = [key for key in keys if any(at(s, key) is not None for s in SUBJECTS)]
        if not measured:
            return
        for others, which in ((["Floor"], "the library and its floor"), (PEERS, "the library and the peers")):
            groups = {}
            for key in measured:
                present = tuple(s for s in others if at(s, key) is not None)
                if at("Pellimore", key) is not None and present:
                    groups.setdefault(present, []).append(key)
            for present, rows_keys in groups.items():
                self.emit(f"**{title}: {which}** (ns, median and range over the repetitions)")
                self.emit()
                header = ["family", "mode", "threads", "Pellimore"] + list(present) + \
                    [f"Pellimore / {s}" for s in present]
                rows = []
                for key in rows_keys:
                    mine = at("Pellimore", key)
                    rows.append([key[0], key[1], str(key[2]), mine.text()] + [at(s, key).text() for s in present] +
                                [ratio_text(mine, at(s, key)) for s in present])
                self.table(header, rows)
        alone = [key for key in measured
                 if at("Pellimore", key) is not None and all(at(s, key) is None for s in SUBJECTS[1:])]
        if alone:
            self.emit(f"**{title}: the library alone** (ns, median and range over the repetitions)")
            self.emit()
            self.table(["family", "mode", "threads", "Pellimore"],
                       [[key[0], key[1], str(key[2]), at("Pellimore", key).text()] for key in alone])
        missing = [key for key in measured if at("Pellimore", key) is None]
        if missing:
            self.emit("Not measured for the library (see the errors at the end): " +
                      ", ".join(f"{k[0]} {k[1]} {thread_text(k[2])}" for k in missing) + ".")
            self.emit()


def family_order(family):
    return FAMILIES.index(family) if family in FAMILIES else len(FAMILIES)


def mode_order(mode):
    """Modes sort by their number where they carry one (Pending:1000 before Pending:100000)."""
    number = re.search(r"([0-9]+)$", mode)
    return (re.sub(r"[0-9]+$", "", mode), int(number.group(1)) if number else 0)


def read_instructions(path):
    """{(family, path): (library, floor)} from the table scripts/bench-profile.sh prints."""
    counts = {}
    if not os.path.exists(path):
        return counts
    with open(path, encoding="utf-8") as file:
        for line in file:
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if len(cells) >= 4 and cells[2].isdigit() and cells[3].isdigit():
                counts[(cells[0], cells[1])] = (int(cells[2]), int(cells[3]))
    return counts


def worst(goals):
    """The measured goal with the highest ratio, or None."""
    measured = [goal for goal in goals if goal.measured]
    return max(measured, key=lambda goal: goal.ratio) if measured else None


def worst_text(goals, show_against=False):
    """The worst ratio of these goals with the row it comes from, and how many were not measured."""
    if not goals:
        return "not run"
    found = worst(goals)
    unmeasured = sum(1 for goal in goals if not goal.measured)
    if found is None:
        return "not measured"
    where = []
    if show_against:
        where.append(found.against)
    if found.kind != "direct":
        where += [found.mode, thread_text(found.threads)]
    text = f"{found.ratio:.2f}" + (f" ({', '.join(where)})" if where else "")
    if unmeasured:
        text += f"; {unmeasured} row(s) not measured"
    return text


def best_peer_goals(report, platform, family, kind):
    """Per row, the goal against the cheapest peer on that row."""
    chosen = []
    for goal_family, mode, threads in report.kind_keys(platform, kind):
        if goal_family != family:
            continue
        row = [goal for goal in report.goals(platform)
               if goal.family == family and goal.kind == kind and goal.mode == mode and goal.threads == threads
               and goal.against != "Floor"]
        measured = [goal for goal in row if goal.theirs is not None and goal.theirs.values]
        if measured:
            chosen.append(min(measured, key=lambda goal: goal.theirs.median))
        elif row:
            chosen.append(row[0])
    return chosen


def spread_text(numerator, denominator):
    """The widest range of a ratio the repetitions allow."""
    if numerator.low <= 0 or denominator.low <= 0:
        return "unknown"
    return f"{numerator.low / denominator.high:.2f}–{numerator.high / denominator.low:.2f}"


def reaches_goal(goal):
    """Whether the lowest ratio the repetitions allow is within the goal."""
    return goal.theirs.high > 0 and goal.mine.low / goal.theirs.high <= goal.limit


def runs_text(goal):
    """The ratio each run of bench.sh gave, where there were two."""
    runs = sorted(set(goal.mine.runs) & set(goal.theirs.runs))
    if len(runs) < 2:
        return ""
    ratios = [statistics.median(goal.mine.runs[r]) / statistics.median(goal.theirs.runs[r]) for r in runs]
    return "; the runs gave " + " and ".join(f"{ratio:.2f}" for ratio in ratios)


def work_text(report, goal, instructions):
    """What the library's own work adds on a goal's path: instructions for the floor, the floor's share for a peer."""
    if goal.against != "Floor":
        return cost_text(report, goal, instructions)
    counts = instructions.get((goal.family, INSTRUCTION_PATHS[goal.kind]))
    extra = goal.mine.median - goal.theirs.median
    if counts is None:
        return f"{extra:.1f} ns over the floor's {goal.theirs.median:.1f} ns; no instruction counts in this run"
    return (f"{extra:.1f} ns over the floor's {goal.theirs.median:.1f} ns, where the library executes {counts[0]} "
            f"instructions to the floor's {counts[1]} ({counts[0] / counts[1]:.2f})")


def cost_text(report, goal, instructions):
    """What costs a missed goal, from the figures of this run."""
    if goal.against == "Floor":
        counts = instructions.get((goal.family, INSTRUCTION_PATHS[goal.kind]))
        spread = f"the repetitions span {spread_text(goal.mine, goal.theirs)}"
        low = goal.mine.low / goal.theirs.high if goal.theirs.high > 0 else None
        where = ("one worker, so nothing contends" if goal.threads == 1 else
                 f"{workers_text(goal.threads)} contending for the allocator and the host's task list") \
            if goal.kind != "direct" else "the main thread alone"
        extra = goal.mine.median - goal.theirs.median
        if low is not None and low <= goal.limit:
            return (f"{extra:.1f} ns over the floor's {goal.theirs.median:.1f} ns, with {where}; but its "
                    f"repetitions span {spread_text(goal.mine, goal.theirs)}, which reaches the goal, so this "
                    "run cannot tell it from a met one")
        if counts is None:
            return f"{extra:.1f} ns over the floor with {where}; no instruction counts in this run; {spread}"
        library, floor = counts
        counted = library / floor
        text = f"{library} instructions per call against the floor's {floor} ({counted:.2f})"
        if goal.platform:
            text = "the Windows build's instructions are not counted; natively " + text
        if counted <= goal.limit:
            return (f"{extra:.1f} ns a call over the floor's {goal.theirs.median:.1f} ns with {where}, every "
                    f"repetition over the goal ({spread_text(goal.mine, goal.theirs)}); yet {text}, within it: "
                    "the time lost is not the library's work but how this path met the machine's load")
        return (text + f", over the goal too, with {where}: the library's own work costs it (trace gates, "
                "binding checks and failure handling, which the floor leaves out)")
    path = dict((k, p) for k, p, _, _ in KINDS)[goal.kind]
    counter = dict((k, c) for k, _, c, _ in KINDS)[goal.kind]
    floor = report.get(goal.platform, "Floor", goal.family, path, goal.mode, goal.threads, counter)
    mine, theirs = goal.mine.median, goal.theirs.median
    if floor is None or not floor.values:
        return f"the library takes {mine:.1f} ns against {theirs:.1f} ns; the floor was not measured on this row"
    floor_ns = floor.median
    gap = mine - theirs
    host_part = max(0.0, floor_ns - theirs)
    library_part = mine - floor_ns
    if library_part <= 0:
        return (f"the floor alone costs {floor_ns:.1f} ns here against {goal.against}'s {theirs:.1f} ns and the "
                f"library {mine:.1f} ns: the gap is the host's own work (its background-task list, which any "
                "library on this host uses), not the library's")
    if host_part == 0:
        return (f"the floor costs {floor_ns:.1f} ns here, less than {goal.against}'s {theirs:.1f} ns: the gap is "
                f"the library's own, {library_part:.1f} ns above the floor")
    return (f"{100 * host_part / gap:.0f} % of the gap is the host's own work (the floor alone costs "
            f"{floor_ns:.1f} ns against {goal.against}'s {theirs:.1f} ns) and {library_part:.1f} ns the library's")


def plot_summary(report, summary_rows, plots, output_dir, pyplot):
    """One horizontal bar chart of the summary table's ratios."""
    series = []  # (label, [value or None per row])
    for platform in report.platforms:
        label = f"library / floor, {platform or 'native'}"
        series.append((label, [row["floor"].get(platform) for row in summary_rows]))
    series.append(("library / best peer, native", [row["peer"] for row in summary_rows]))
    series.append(("instructions, library / floor", [row["instructions"] for row in summary_rows]))
    series = [(label, values) for label, values in series if any(v is not None for v in values)]
    if not series:
        return None
    height_inches = 0.14 * len(summary_rows) * len(series) + 1.5
    figure, axes = pyplot.subplots(figsize=(8, height_inches))
    height = 0.8 / len(series)
    colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#7f7f7f", "#9467bd"]
    for index, (label, values) in enumerate(series):
        positions = [row + (index - (len(series) - 1) / 2) * height for row in range(len(summary_rows))]
        shown = [(p, v) for p, v in zip(positions, values) if v is not None]
        axes.barh([p for p, _ in shown], [v for _, v in shown], height=height * 0.95, label=label,
                  color=colours[index % len(colours)])
    axes.set_yticks(range(len(summary_rows)))
    axes.set_yticklabels([f"{row['family']}, {row['what']}" for row in summary_rows], fontsize=8)
    axes.invert_yaxis()
    axes.axvline(1.0, color="black", linewidth=1)
    axes.set_xlabel("ratio (worst over thread counts; 1.00 = as cheap as what it is compared with)")
    axes.set_title("Pellimore against its floor and the best peer")
    axes.grid(True, axis="x", alpha=0.3)
    axes.legend(fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.05 * 14 / height_inches), ncol=2)
    os.makedirs(plots, exist_ok=True)
    path = os.path.join(plots, "summary.png")
    figure.savefig(path, dpi=110, bbox_inches="tight")
    pyplot.close(figure)
    return os.path.relpath(path, output_dir)


# Each subject keeps its own colour, marker and line in every plot, and the
# points of each are shifted a little sideways, so no line hides another.
STYLES = {
    "Pellimore": ("#d62728", "o", "-"),
    "Floor": ("#000000", "s", "--"),
    "QtQueued": ("#1f77b4", "^", "-."),
    "QtQueuedNoGlib": ("#17becf", "v", ":"),
    "GLibInvoke": ("#2ca02c", "D", "-."),
    "GLibIdle": ("#bcbd22", "P", ":"),
}


def fit_y(axes):
    """A log axis where the values span more than a factor of 20, else a linear one from 0."""
    low, high = axes.dataLim.intervaly
    if low > 0 and high / low > 20:
        axes.set_yscale("log")
    else:
        axes.set_ylim(bottom=0)


def draw(axes, subject, index, count, xs, figures, label):
    colour, marker, line = STYLES.get(subject, (None, "o", "-"))
    shift = 1.0 + 0.04 * (index - (count - 1) / 2)
    medians = [f.median for f in figures]
    errors = [[f.median - f.low for f in figures], [f.high - f.median for f in figures]]
    axes.errorbar([x * shift for x in xs], medians, yerr=errors, marker=marker, linestyle=line, color=colour,
                  capsize=3, markersize=6 if subject != "Pellimore" else 5, linewidth=1.4, label=label,
                  zorder=3 if subject == "Pellimore" else 2)


def plot(report, platform, plots, output_dir, pyplot, matplotlib):
    """The detail plots of one platform; returns (file name, caption) pairs, relative to the report."""
    os.makedirs(plots, exist_ok=True)
    made = []

    def save(figure, file_name, caption):
        path = os.path.join(plots, file_name)
        figure.savefig(path, dpi=110, bbox_inches="tight")
        pyplot.close(figure)
        made.append((os.path.relpath(path, output_dir), caption))

    deferred = report.keys(platform, "Deferred")
    subjects = [s for s in SUBJECTS if any(k[0] == s and k[2] == "Deferred" for k in report.by_platform[platform])]
    for mode in sorted({mode for (_, mode, _) in deferred}, key=mode_order):
        for counter, what, stem in ((PER_CALL_ON_WORKER, "per call on the worker", "worker"),
                                    (PER_DELIVERY, "per delivery on the main thread", "delivery")):
            figure, axes = pyplot.subplots(figsize=(7, 4.2))
            drawn = False
            for index, subject in enumerate(subjects):
                # The integer family only: the one every thread count and every peer has.
                points = sorted((t, report.get(platform, subject, "Integer", "Deferred", mode, t, counter))
                                for (f, m, t) in deferred if f == "Integer" and m == mode)
                points = [(t, f) for t, f in points if f is not None and f.values]
                if not points:
                    continue
                draw(axes, subject, index, len(subjects), [t for t, _ in points], [f for _, f in points], subject)
                drawn = True
            if not drawn:
                pyplot.close(figure)
                continue
            axes.set_xscale("log", base=2)
            axes.set_xticks([1, 2, 4, 8, 16])
            axes.get_xaxis().set_major_formatter(matplotlib.ticker.ScalarFormatter())
            axes.set_xlabel("worker threads")
            axes.set_ylabel("ns")
            fit_y(axes)
            axes.set_title(f"Deferred integer property sets, {mode}: cost {what}")
            axes.grid(True, alpha=0.3)
            axes.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1))
            save(figure, f"deferred-{mode.lower().replace(':', '-')}-{stem}.png",
                 f"Deferred calls ({mode}): cost {what} against the number of worker threads")

    scale_keys = report.keys(platform, "Scale")
    if scale_keys:
        figure, axes = pyplot.subplots(figsize=(7, 4.2))
        scale_subjects = [s for s in SUBJECTS if any(k[0] == s and k[2] == "Scale"
                                                     for k in report.by_platform[platform])]
        for index, subject in enumerate(scale_subjects):
            points = []
            for f, mode, threads in scale_keys:
                number = re.search(r"([0-9]+)$", mode)
                found = report.get(platform, subject, f, "Scale", mode, threads, PER_DELIVERY)
                if number and found is not None and found.values:
                    points.append((int(number.group(1)), found))
            if not points:
                continue
            points.sort(key=lambda point: point[0])
            draw(axes, subject, index, len(scale_subjects), [p for p, _ in points], [f for _, f in points],
                 f"{subject} Integer")
        axes.set_xscale("log")
        axes.set_xlabel("requests pending when the main thread starts draining")
        axes.set_ylabel("ns per delivery")
        fit_y(axes)
        axes.set_title("Cost per delivery against the backlog")
        axes.grid(True, alpha=0.3)
        axes.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1))
        save(figure, "scale-delivery.png", "Cost per delivery on the main thread against the number pending")
    return made


# ---- plain words for the first table
FAMILY_WORDS = {
    "Integer": "Set a progress bar's value",
    "Boolean": "Enable or disable a control",
    "String": "Set a label's text",
    "Rectangle": "Repaint part of a text field",
    "Dialog": "Show a message dialog",
}
KIND_WORDS = {
    "direct": "on the main thread",
    "worker": "from a worker: the worker's cost",
    "delivery": "from a worker: the main thread's cost to deliver it",
}
MODE_WORDS = {
    "Steady16": "16 calls per worker between two event-loop turns",
    "Backlog65536": "65,536 calls queued before the main thread delivers them",
}
SUBJECT_WORDS = {
    "QtQueued": "Qt queued invocation",
    "QtQueuedNoGlib": "Qt queued invocation, Qt's own event loop",
    "GLibInvoke": "GLib g_main_context_invoke",
    "GLibIdle": "GLib idle source",
}


def workers_text(threads):
    return f"{threads} worker" + ("" if threads == 1 else "s")


def floor_ratio_words(goal, instructions):
    """The ratio to the floor with its spread; a ratio below 1.00 is shown within its spread or explained."""
    mine, theirs = goal.mine, goal.theirs
    low, high = mine.low / theirs.high, mine.high / theirs.low
    text = f"{goal.ratio:.2f} ({low:.2f}–{high:.2f})"
    if goal.ratio >= 1.0:
        return text
    if high >= 1.0:
        return text + ", 1.00 within its spread"
    counts = instructions.get((goal.family, INSTRUCTION_PATHS[goal.kind]))
    if counts:
        return (text + f", below 1.00 beyond its spread: the library executes {counts[0]} instructions to the "
                f"floor's {counts[1]}, so this is the timing of a shared machine, not less work")
    return text + ", below 1.00 beyond its spread: the timing of a shared machine, not less work"


def plain_summary(report, instructions):
    """The first table: per operation and path, the library's time, the floor's and the best peer's."""
    rows = []
    for family in FAMILIES:
        for kind, path, counter, _ in KINDS:
            goals = [goal for goal in report.goals("") if goal.family == family and goal.kind == kind]
            floor_goals = [goal for goal in goals if goal.against == "Floor" and goal.measured]
            if not floor_goals:
                continue
            found = max(floor_goals, key=lambda goal: goal.ratio)
            where = "" if kind == "direct" else \
                f" (worst case: {workers_text(found.threads)}, {MODE_WORDS.get(found.mode, found.mode)})"
            peer_cells = ["no peer does this", "—"]
            if any(goal.against != "Floor" for goal in goals):
                peer_cells = ["not measured", "—"]
            peers = [goal for goal in goals if goal.against != "Floor" and goal.measured and
                     goal.mode == found.mode and goal.threads == found.threads]
            if peers:
                best = min(peers, key=lambda goal: goal.theirs.median)
                peer_cells = [f"{best.theirs.median:.0f} ns ({SUBJECT_WORDS.get(best.against, best.against)})",
                              f"{best.ratio:.2f} ({best.mine.low / best.theirs.high:.2f}–"
                              f"{best.mine.high / best.theirs.low:.2f})"]
            rows.append([f"{FAMILY_WORDS[family]}, {KIND_WORDS[kind]}{where}", f"{found.mine.median:.0f} ns",
                         f"{found.theirs.median:.0f} ns", floor_ratio_words(found, instructions)] + peer_cells)
    if not rows:
        return
    report.emit("**Is it fast?** The time of one call, natively, next to the floor (the least any library "
                "can cost for the same host calls) and the cheapest of Qt and GLib doing the same; a ratio "
                "is the library's time over the other's, with the widest range the repetitions allow.")
    report.emit()
    report.table(["what", "library", "floor", "library / floor", "best peer", "library / best peer"], rows)


def steadiness(report, machine):
    """How steady the figures are: how far the two runs of bench.sh differ."""
    differences = []
    for platform, rows in report.by_platform.items():
        for key, counters in rows.items():
            for counter in (PER_CALL_ON_MAIN, PER_CALL_ON_WORKER, PER_DELIVERY):
                figure = counters.get(counter)
                difference = figure.run_difference() if figure is not None else None
                if difference is not None:
                    differences.append((difference, platform, key, counter))
    report.emit("## How steady these figures are")
    report.emit()
    busy = [line for line in machine if line.startswith("busy:")]
    if busy:
        report.emit("**Warning: the machine was busy during this run**: " + busy[0][len("busy:"):].strip() +
                    ". Figures measured then are noisier than usual; see the spreads.")
        report.emit()
    if not differences:
        report.emit("This page comes from one run, so it cannot say how far two runs differ; `bash "
                    "scripts/bench.sh` makes two.")
        report.emit()
        return
    differences.sort()
    median = differences[len(differences) // 2][0]
    worst = differences[-1]
    share = sum(1 for d in differences if d[0] <= 0.10) / len(differences)
    platform, key, counter = worst[1], worst[2], worst[3]
    report.emit(f"Every program ran twice, in two passes a few minutes apart. Over the {len(differences)} "
                f"figures measured in both, the two runs' medians differ by {100 * median:.0f} % at the median "
                f"and by at most {100 * worst[0]:.0f} % ({platform + ' ' if platform else ''}{key[0]} "
                f"{key[1]} {key[2]} {key[3]}, {workers_text(key[4])}, `{counter}`); {100 * share:.0f} % of "
                "them differ by 10 % or less. A ratio that moves less than that between runs is not a "
                "change. The ranges in the tables span the repetitions of both runs.")
    report.emit()


FLOOD_SYSTEMS = [
    ("MergingOn", "Pellimore, merging on"),
    ("MergingOff", "Pellimore, merging off"),
    ("Floor", "floor (per-call delivery)"),
    ("QtQueued", "Qt queued invocation"),
    ("QtQueuedNoGlib", "Qt queued invocation, Qt's own event loop"),
    ("GLibIdle", "GLib idle sources"),
    ("HandThrottle", "hand throttle (forgets the last value)"),
    ("HandThrottlePostingLast", "hand throttle, posting the last value"),
]
FLOOD_STYLES = {
    "MergingOn": ("#d62728", "-"), "MergingOff": ("#ff9896", "--"), "Floor": ("#000000", "--"),
    "QtQueued": ("#1f77b4", "-."), "QtQueuedNoGlib": ("#17becf", ":"), "GLibIdle": ("#bcbd22", ":"),
    "HandThrottle": ("#9467bd", "-."), "HandThrottlePostingLast": ("#8c564b", "-"),
}
# The figures of a flood where less is better, and what they are called.
FLOOD_FIGURES = [
    ("behind_median_ms", "shown value behind, median (ms)", 2),
    ("behind_worst_ms", "behind, worst (ms)", 2),
    ("most_pending", "requests pending at the peak", 0),
    ("most_bytes", "memory at the peak (MiB)", 2),
    ("main_busy_ms", "main thread busy (ms)", 1),
    ("worker_ns_per_call", "worker's cost per call (ns)", 0),
]
FLOOD_TURN_LIMIT_MS = 2.0  # one turn: the 1 ms period, the turn itself and the sleep's slack


def flood_value(counters, name):
    figure = counters.get(name)
    if figure is None or not figure.values:
        return None
    return figure.median / (1024 * 1024) if name == "most_bytes" else figure.median


def flood_cell(counters, name, digits):
    figure = counters.get(name)
    if figure is None or not figure.values:
        return "—"
    scale = 1024 * 1024 if name == "most_bytes" else 1.0
    low, median, high = figure.low / scale, figure.median / scale, figure.high / scale
    if len(figure.values) == 1 or round(low, digits) == round(high, digits):
        return f"{median:,.{digits}f}"
    return f"{median:,.{digits}f} ({low:,.{digits}f}–{high:,.{digits}f})"


def flood_goals(report):
    """(met, sentence) per goal of merging on, from the flood's figures."""
    floods = report.floods
    counts = sorted({workers for (_, workers) in floods})
    on = {workers: floods.get(("MergingOn", workers)) for workers in counts}
    if not any(on.values()):
        return [(None, "Merging on was not measured: this build of the plug-in registers no "
                       "SetMergingThreadSafeKZR, so every goal of merging is open; the other systems' rows "
                       "stand as the baseline it must beat.")]
    goals = []
    for workers in counts:
        mine = on.get(workers)
        if mine is None:
            goals.append((None, f"Merging on at {workers_text(workers)}: not measured."))
            continue
        worst = flood_value(mine, "behind_worst_ms")
        goals.append((worst <= FLOOD_TURN_LIMIT_MS,
                      f"At {workers_text(workers)}, the shown value was at worst {worst:.2f} ms behind the last "
                      f"call (goal: one turn, {FLOOD_TURN_LIMIT_MS} ms)."))
        pending = flood_value(mine, "most_pending")
        goals.append((pending <= 4, f"At {workers_text(workers)}, at most {pending:.0f} requests waited at once "
                                    "(goal: 4, one per target and operation)."))
        memory = flood_value(mine, "most_bytes")
        per_call = flood_value(floods.get(("MergingOff", workers), {}), "most_bytes")
        goals.append((memory <= 1.0, f"At {workers_text(workers)}, the memory held at the peak was {memory:.2f} "
                                     "MiB above what it was before the flood (goal: flat, under 1 MiB" +
                                     (f"; merging off held {per_call:.0f} MiB" if per_call is not None else "") +
                                     ")."))
        for system in ("Floor", "QtQueued", "QtQueuedNoGlib", "GLibIdle"):
            theirs = floods.get((system, workers))
            if theirs is None:
                goals.append((None, f"At {workers_text(workers)}, {system} was not measured."))
                continue
            behind = [label for name, label, _ in FLOOD_FIGURES
                      if flood_value(mine, name) is not None and flood_value(theirs, name) is not None and
                      flood_value(mine, name) > flood_value(theirs, name)]
            name = dict(FLOOD_SYSTEMS)[system]
            goals.append((not behind, f"At {workers_text(workers)}, against the {name}: " +
                          ("ahead or level on every figure." if not behind else
                           "behind on " + ", ".join(behind) + ".")))
        throttle = floods.get(("HandThrottlePostingLast", workers))
        if throttle is not None:
            mine_worst, their_worst = worst, flood_value(throttle, "behind_worst_ms")
            goals.append((mine_worst <= their_worst,
                          f"At {workers_text(workers)}, the shown value was at worst {mine_worst:.2f} ms behind, "
                          f"the hand throttle's {their_worst:.2f} ms."))
        forgetful = floods.get(("HandThrottle", workers))
        if forgetful is not None:
            lost = 4 - flood_value(forgetful, "last_values_shown")
            kept = flood_value(mine, "last_values_shown")
            goals.append((kept == 4, f"At {workers_text(workers)}, merging ended with the last value on "
                                     f"{kept:.0f} of 4 targets; the throttle that forgets its last value "
                                     f"lost it on {lost:.0f} of 4."))
    floor_1, floor_16 = floods.get(("Floor", 1)), floods.get(("Floor", 16))
    for workers, floor, limit, words in ((1, floor_1, 1.0, "no more than the floor"),
                                         (16, floor_16, 0.1, "at most a tenth of the floor")):
        mine = on.get(workers)
        if mine is None or floor is None:
            continue
        ratio = flood_value(mine, "worker_ns_per_call") / flood_value(floor, "worker_ns_per_call")
        goals.append((ratio <= limit, f"A call on its worker at {workers_text(workers)} cost "
                                      f"{flood_value(mine, 'worker_ns_per_call'):.0f} ns against the floor's "
                                      f"{flood_value(floor, 'worker_ns_per_call'):.0f} ns: {ratio:.2f} of it "
                                      f"(goal: {words})."))
    return goals


def flood_section(report, results, plots, output_dir, pyplot):
    floods = report.floods
    if not floods:
        return
    report.emit("## A flood of calls")
    report.emit()
    report.emit("A million calls in all from 1, 4 and 16 workers, as fast as they can, on four targets (two "
                "progress bars' values and two labels' texts), while the main thread runs an event loop that "
                "turns every millisecond and the host spends about a microsecond on each change it shows (a "
                "repaint). How far behind the latest call the shown value is: sampled before and after each "
                "turn, 0 once a target shows its last call; the median is over time. Memory: bytes the "
                "allocator holds above what it held before the flood, counted as blocks are handed out. Each "
                "figure is the median of the runs, with their range. What each system is: bench/README.md.")
    report.emit()
    counts = sorted({workers for (_, workers) in floods})
    header = ["system", "workers"] + [label for _, label, _ in FLOOD_FIGURES] + ["last value shown"]
    rows = []
    for system, words in FLOOD_SYSTEMS:
        for workers in counts:
            counters = floods.get((system, workers))
            if counters is None:
                continue
            shown = flood_value(counters, "last_values_shown")
            rows.append([words, str(workers)] + [flood_cell(counters, name, digits) for name, _, digits in
                                                 FLOOD_FIGURES] + [f"{shown:.0f} of 4" if shown is not None else "—"])
    report.table(header, rows)
    cost_rows = []
    for workers, limit in ((1, 1.0), (16, 0.1)):
        mine, floor = floods.get(("MergingOn", workers)), floods.get(("Floor", workers))
        if mine is None or floor is None:
            continue
        mine_ns, floor_ns = flood_value(mine, "worker_ns_per_call"), flood_value(floor, "worker_ns_per_call")
        low = mine["worker_ns_per_call"].low / floor["worker_ns_per_call"].high
        high = mine["worker_ns_per_call"].high / floor["worker_ns_per_call"].low
        cost_rows.append([workers_text(workers), f"{mine_ns:,.0f} ns", f"{floor_ns:,.0f} ns",
                          f"{mine_ns / floor_ns:.2f} ({low:.2f}–{high:.2f})", f"≤ {limit:g}",
                          "met" if mine_ns / floor_ns <= limit else "missed"])
    if cost_rows:
        report.emit("**The cost of a call on its worker during the flood, merging on against the floor's "
                    "per-call delivery**, on the bare host: merging spares a waiting target's call the request, "
                    "the job and the background task.")
        report.emit()
        report.table(["workers", "merging on", "floor", "ratio", "goal", ""], cost_rows)
    goals = flood_goals(report)
    met = sum(1 for ok, _ in goals if ok)
    report.emit(f"Goals of merging: {met} of {len(goals)} met.")
    report.emit()
    for ok, sentence in goals:
        mark = "met" if ok else ("not measured" if ok is None else "MISSED")
        report.emit(f"- {mark}: {sentence}")
    report.emit()
    if pyplot is None:
        return
    series = {}
    for path in glob.glob(os.path.join(results, "flood-series", "*.json")):
        with open(path, encoding="utf-8") as file:
            try:
                data = json.load(file)
            except json.JSONDecodeError:
                continue
        series[(data["system"], int(data["workers"]))] = data["series"]
    if not series:
        return
    figure, axes_list = pyplot.subplots(1, len(counts), figsize=(4.2 * len(counts), 4), sharey=True)
    if len(counts) == 1:
        axes_list = [axes_list]
    for axes, workers in zip(axes_list, counts):
        for system, words in FLOOD_SYSTEMS:
            points = series.get((system, workers))
            if not points:
                continue
            colour, line = FLOOD_STYLES.get(system, (None, "-"))
            axes.plot([max(p[0], 0.1) for p in points], [max(p[1], 0.01) for p in points], line, color=colour,
                      label=words, linewidth=1.3)
        axes.set_xscale("log")
        axes.set_yscale("log")
        axes.set_xlabel("ms since the first call")
        axes.set_title(workers_text(workers))
        axes.grid(True, which="both", alpha=0.3)
    axes_list[0].set_ylabel("behind the latest call (ms; 0 at 0.01)")
    axes_list[-1].legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1))
    os.makedirs(plots, exist_ok=True)
    path = os.path.join(plots, "flood-behind.png")
    figure.savefig(path, dpi=110, bbox_inches="tight")
    pyplot.close(figure)
    report.emit(f"![How far behind the latest call the shown value is over a flood, per system]"
                f"({os.path.relpath(path, output_dir)})")
    report.emit()


def machine_lines(machine_path, contexts):
    lines = []
    if os.path.exists(machine_path):
        with open(machine_path, encoding="utf-8") as file:
            lines += [line for line in file.read().splitlines() if line.strip()]
    for file_name, context in contexts:
        if not context:
            continue
        parts = [f"{context['num_cpus']} processors" if "num_cpus" in context else "processor count not reported"]
        parts.append(f"at {context['mhz_per_cpu']} MHz" if context.get("mhz_per_cpu") else
                     "clock speed not reported by the program")
        if context.get("load_avg"):
            parts.append("load average " + ", ".join(f"{value:.2f}" for value in context["load_avg"]) +
                         " at the start")
        else:
            parts.append("load average not reported by the program")
        if context.get("timing"):
            parts.append(f"timed by a {context['timing']}")
        lines.append(f"`{file_name}`: " + ", ".join(parts))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True, help="folder of Google Benchmark JSON files")
    parser.add_argument("--output", required=True, help="the Markdown file to write")
    parser.add_argument("--plots", required=True, help="folder for the PNG plots")
    arguments = parser.parse_args()

    figures, contexts, errors, sources = load(arguments.results)
    report = Report(figures, sources)
    output_dir = os.path.dirname(os.path.abspath(arguments.output))
    notes_path = os.path.join(arguments.results, "notes.md")
    machine_path = os.path.join(arguments.results, "machine.txt")
    instructions = read_instructions(os.path.join(arguments.results, "instructions.md"))
    machine = machine_lines(machine_path, contexts)
    commit = next((line.split(":", 1)[1].strip() for line in machine if line.startswith("commit:")), "not recorded")
    date = next((line.split(":", 1)[1].strip() for line in machine if line.startswith("date:")), "not recorded")
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        print("bench_report: matplotlib is missing, no plots (bash scripts/install-dependencies.sh bench)",
              file=sys.stderr)
        matplotlib = pyplot = None

    report.emit("# Benchmarks")
    report.emit()
    report.emit(INTRODUCTION)
    report.emit()
    report.emit(f"Made from commit {commit} on {date} by `bash scripts/bench.sh`, which rewrites this page and "
                "its plots (docs/benchmarks/); do not edit it by hand. What each benchmark measures is in "
                "[bench/README.md](../bench/README.md). A time is the median of the repetitions, with the "
                "lowest and highest in parentheses; a ratio is the ratio of the medians, with the widest range "
                "the repetitions allow in parentheses.")
    report.emit()

    # ---- at a glance
    summary_rows = []
    for family in FAMILIES:
        for kind, _, _, what in KINDS:
            row = {"family": family, "what": what, "floor": {}, "floor_text": {}}
            for platform in report.platforms:
                goals = [goal for goal in report.goals(platform)
                         if goal.family == family and goal.kind == kind and goal.against == "Floor"]
                found = worst(goals)
                row["floor"][platform] = found.ratio if found else None
                row["floor_text"][platform] = worst_text(goals)
            peer_goals = best_peer_goals(report, "", family, kind) if "" in report.platforms else []
            found = worst(peer_goals)
            row["peer"] = found.ratio if found else None
            row["peer_text"] = worst_text(peer_goals, show_against=True) if peer_goals else \
                ("no peer runs it" if kind != "direct" else "no peer has it")
            counts = instructions.get((family, INSTRUCTION_PATHS[kind]))
            row["instructions"] = counts[0] / counts[1] if counts else None
            row["instructions_text"] = f"{counts[0] / counts[1]:.2f} ({counts[0]} / {counts[1]})" if counts else \
                "not counted"
            if any(v is not None for v in row["floor"].values()) or counts:
                summary_rows.append(row)
    report.emit("## At a glance")
    report.emit()
    plain_summary(report, instructions)
    steadiness(report, machine)
    flood_section(report, arguments.results, arguments.plots, output_dir, pyplot)
    report.emit("## Worst ratios, by platform")
    report.emit()
    if summary_rows:
        report.emit("Each ratio is the worst over the thread counts and the two ways of posting (Steady16, "
                    "Backlog65536) that were run, with where it was measured; the best peer is, on each row, the "
                    "peer that was cheapest there. Instructions are counted by callgrind on one thread (library "
                    "/ floor, per call).")
        report.emit()
        header = ["family", "path"] + [f"library / floor, {platform or 'native'}" for platform in report.platforms] + \
            ["library / best peer, native", "instructions, library / floor"]
        report.table(header, [[row["family"], row["what"]] + [row["floor_text"][p] for p in report.platforms] +
                              [row["peer_text"], row["instructions_text"]] for row in summary_rows])
        if pyplot is not None:
            path = plot_summary(report, summary_rows, arguments.plots, output_dir, pyplot)
            if path:
                report.emit(f"![The ratios of the table above, per family and path]({path})")
                report.emit()
    else:
        report.emit("No benchmark of the library and its floor was found in this run.")
        report.emit()

    # ---- goals missed
    report.emit("## Goals missed")
    report.emit()
    report.emit(f"The goals: a direct call at most {FLOOR_GOALS['direct']} times its floor; a deferred call at "
                f"most {FLOOR_GOALS['worker']} times its floor on the worker and per delivery, and no dearer "
                "than any peer, on every row measured.")
    report.emit()
    for platform in report.platforms:
        goals = report.goals(platform)
        met = [goal for goal in goals if goal.met]
        missed = [goal for goal in goals if goal.measured and not goal.met]
        unmeasured = [goal for goal in goals if not goal.measured]
        where = platform or "Natively"
        summary = f"{where}: {len(met)} of {len(goals)} goals met"
        if unmeasured:
            summary += f", {len(unmeasured)} not measured"
        report.emit(summary + ("." if missed or unmeasured else "; none missed."))
        report.emit()
        clear = [goal for goal in missed if not reaches_goal(goal)]
        unclear = [goal for goal in missed if reaches_goal(goal)]
        for goal in clear:
            report.emit(f"- {goal.where()}, library / {goal.against_text()}: {goal.ratio:.2f} "
                        f"(goal ≤ {goal.limit}){runs_text(goal)}; {cost_text(report, goal, instructions)}.")
        if unclear:
            if clear:
                report.emit()
            report.emit(f"Missed by the median but not told apart from a met goal on this run ({len(unclear)}): "
                        "the lowest ratio the repetitions allow is within the goal. Each with the ratio each run "
                        "gave, and what the library's own work adds:")
            report.emit()
            for goal in unclear:
                report.emit(f"- {goal.where()}, library / {goal.against_text()}: {goal.ratio:.2f} "
                            f"(range {spread_text(goal.mine, goal.theirs)}){runs_text(goal)}; "
                            f"{work_text(report, goal, instructions)}.")
        for goal in unmeasured:
            report.emit(f"- {goal.where()}, library / {goal.against_text()}: not measured in this run.")
        if missed or unmeasured:
            report.emit()
    if not report.platforms:
        report.emit("No goal could be checked: no benchmark of the library was found.")
        report.emit()

    # ---- the machine
    report.emit("## Machine")
    report.emit()
    for line in machine or ["not recorded"]:
        report.emit(f"- {line}")
    report.emit()
    if os.path.exists(notes_path):
        with open(notes_path, encoding="utf-8") as file:
            report.emit(file.read().rstrip())
        report.emit()

    # ---- the full tables
    for platform in report.platforms:
        suffix = f" ({platform})" if platform else ""
        if platform:
            report.emit(f"# {platform}")
            report.emit()
            report.emit(f"The same benchmarks run on {platform}; only the ratios measured there count.")
            report.emit()
        report.emit(f"## Direct calls on the main thread{suffix}")
        report.emit()
        if not platform and "BM_TraceLineOff" in report.other and "BM_EmptyLoopBaseline" in report.other:
            off = report.other["BM_TraceLineOff"]["time_ns"]
            empty = report.other["BM_EmptyLoopBaseline"]["time_ns"]
            report.emit(f"The trace gate with the trace off: `BM_TraceLineOff` {off.text(2)} ns per loop turn "
                        f"against `BM_EmptyLoopBaseline` {empty.text(2)} ns, ratio {ratio_text(off, empty)}; the "
                        "direct calls below carry every gate of their trace lines.")
            report.emit()
        report.comparison(platform, "Direct", PER_CALL_ON_MAIN, "Cost per call")
        report.emit(f"## Deferred calls{suffix}")
        report.emit()
        if any(report.peers(platform, family) for family in FAMILIES):
            for line in PEER_DIFFERENCES:
                report.emit(line)
            report.emit()
        report.comparison(platform, "Deferred", PER_CALL_ON_WORKER, "Cost per call on the worker")
        report.comparison(platform, "Deferred", PER_DELIVERY, "Cost per delivery on the main thread")
        if report.keys(platform, "Scale"):
            report.emit(f"## Backlog{suffix}")
            report.emit()
            report.comparison(platform, "Scale", PER_DELIVERY, "Cost per delivery with this many requests pending")
            report.comparison(platform, "Scale", PER_CALL_ON_WORKER,
                              "Cost per call on the worker while the backlog builds up")

        memory = [(key, counters) for key, counters in sorted(report.by_platform[platform].items())
                  if key[2] == "Memory"]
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
                        return "not reported"
                    scaled = Figure()
                    scaled.values = [v / scale for v in figure.values]
                    return scaled.text(digits)
                pending = re.search(r"([0-9]+)$", key[3])
                rows.append([key[0], key[1], f"{int(pending.group(1)):,}" if pending else key[3],
                             value("bytes_per_pending"), "128 (104 + 24)", value("peak_bytes", 1024 * 1024),
                             value("request_usable_bytes", digits=0), value("job_usable_bytes", digits=0)])
            report.table(["subject", "family", "pending", "bytes per pending call", "asked for",
                          "peak (MiB)", "usable in a 104-byte block", "usable in a 24-byte block"], rows)

        if pyplot is not None:
            made = plot(report, platform,
                        os.path.join(arguments.plots, platform.lower()) if platform else arguments.plots,
                        output_dir, pyplot, matplotlib)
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
                    "allocator's. The test `InstructionCounts.WithinBoundsOfFloors` (tests/perf/) holds every "
                    "ratio under the bound tests/perf/instruction_bounds.txt gives it.")
        report.emit()
        with open(instructions_path, encoding="utf-8") as file:
            report.emit(file.read().rstrip())
        report.emit()

    if report.other:
        report.emit("## Other benchmarks")
        report.emit()
        report.emit("Time per iteration in ns, and the counters each benchmark reports, by program; "
                    "benchmarks that report the same counters share a table.")
        report.emit()
        groups = {}
        for name in sorted(report.other):
            counters = tuple(sorted(key for key in report.other[name] if key != "time_ns"))
            groups.setdefault((report.sources.get(name, ""), counters), []).append(name)
        for (source, counters), names in sorted(groups.items()):
            report.emit(f"**`{source}`**" + (f", with {', '.join(f'`{c}`' for c in counters)}" if counters else ""))
            report.emit()
            rows = [[f"`{name}`", report.other[name]["time_ns"].text(1)] +
                    [report.other[name][c].text(1) for c in counters] for name in names]
            report.table(["benchmark", "time (ns)"] + list(counters), rows)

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
