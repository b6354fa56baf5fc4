"""A results folder read: every benchmark's repetitions by name, and what the page computes from them.

Every *.json file in the folder is read (Google Benchmark's JSON, or the
same shape written by another program). Benchmarks named
Subject/Family/Path/Mode/threads:N (see bench/README.md) are set side by
side and compared with their floor and their peers; floods are named
Flood/System/Texts/threads:N; any other benchmark is listed as it is. Each
figure is the median of its repetitions, with the lowest and highest
repetition as its spread.
"""

import glob
import json
import os
import re
import statistics

SUBJECTS = ["Pellimore", "Floor", "QtQueued", "QtQueuedNoGlib", "GLibInvoke", "GLibIdle"]
PEERS = ["QtQueued", "QtQueuedNoGlib", "GLibInvoke", "GLibIdle"]
FAMILIES = ["Integer", "Boolean", "String", "Rectangle", "Cell", "Dialog"]
PEER_FAMILY = "Integer"  # what the peers post: a value stored into an object

# The counters a structured benchmark reports, in nanoseconds.
PER_CALL_ON_MAIN = "main_ns_per_call"
PER_CALL_ON_WORKER = "worker_ns_per_call"
PER_DELIVERY = "main_ns_per_delivery"
# The paths of the summary: (kind, benchmark path, counter).
KINDS = [
    ("direct", "Direct", PER_CALL_ON_MAIN),
    ("worker", "Deferred", PER_CALL_ON_WORKER),
    ("delivery", "Deferred", PER_DELIVERY),
]
KIND_PATH = {kind: path for kind, path, _ in KINDS}
KIND_COUNTER = {kind: counter for kind, _, counter in KINDS}
INSTRUCTION_PATHS = {"direct": "Direct", "worker": "Worker", "delivery": "Delivery"}
# The highest ratio each goal accepts: to the floor per path, and to every peer.
FLOOR_GOALS = {"direct": 1.5, "worker": 1.2, "delivery": 1.2}
PEER_GOAL = 1.0

STANDARD_FIELDS = {
    "name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations", "real_time",
    "cpu_time", "time_unit", "family_index", "per_family_instance_index", "aggregate_name", "aggregate_unit",
    "error_occurred", "error_message", "label", "items_per_second", "bytes_per_second",
}
TO_NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Figure:
    """The repetitions of one measured value."""

    def __init__(self, values=None):
        self.values = list(values or [])
        self.runs = {}  # run number: its values (a full run of bench.sh makes two)

    def add(self, value, run=1):
        self.values.append(float(value))
        self.runs.setdefault(run, []).append(float(value))

    def scaled(self, divisor):
        return Figure(value / divisor for value in self.values)

    def run_difference(self):
        """How far the medians of the first two runs differ, over their mean; None with one run."""
        if len(self.runs) < 2:
            return None
        first, second = (statistics.median(self.runs[run]) for run in sorted(self.runs)[:2])
        mean = (first + second) / 2
        return abs(first - second) / mean if mean > 0 else None

    @property
    def measured(self):
        return bool(self.values)

    @property
    def median(self):
        return statistics.median(self.values)

    @property
    def low(self):
        return min(self.values)

    @property
    def high(self):
        return max(self.values)

    def text(self, digits=1, thousands=False):
        if not self.values:
            return "—"
        form = f",.{digits}f" if thousands else f".{digits}f"
        if len(self.values) == 1 or round(self.low, digits) == round(self.high, digits):
            return f"{self.median:{form}}"
        return f"{self.median:{form}} ({self.low:{form}}–{self.high:{form}})"


def measured(figure):
    return figure is not None and figure.measured


def ratio(numerator, denominator):
    """The ratio of the medians, or None."""
    if not measured(numerator) or not measured(denominator) or denominator.median <= 0:
        return None
    return numerator.median / denominator.median


def ratio_range(numerator, denominator):
    """The widest range of a ratio the repetitions allow, or None."""
    if not measured(numerator) or not measured(denominator) or denominator.low <= 0:
        return None
    return numerator.low / denominator.high, numerator.high / denominator.low


def ratio_text(numerator, denominator):
    middle, spread = ratio(numerator, denominator), ratio_range(numerator, denominator)
    if middle is None or spread is None:
        return "—"
    return f"{middle:.2f} ({spread[0]:.2f}–{spread[1]:.2f})"


def base_name(name):
    """The benchmark name without what Google Benchmark appends to it."""
    return re.sub(r"(/(manual_time|real_time|process_time|min_time:[^/]*|repeats:[0-9]+|iterations:[0-9]+))+$", "",
                  name)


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


def family_order(family):
    return FAMILIES.index(family) if family in FAMILIES else len(FAMILIES)


def mode_order(mode):
    """Modes sort by their number where they carry one (Pending1000 before Pending100000)."""
    number = re.search(r"([0-9]+)$", mode)
    return re.sub(r"[0-9]+$", "", mode), int(number.group(1)) if number else 0


class Results:
    """Every benchmark of a results folder, sorted into what the page shows."""

    def __init__(self, folder):
        self.folder = folder
        self.figures, self.contexts, self.errors, self.sources = {}, [], [], {}
        self._load()
        self.by_platform = {}
        self.floods = {}  # (system, texts, workers): counters
        self.other = {}
        for name, counters in self.figures.items():
            flood = re.fullmatch(r"Flood/([A-Za-z]+)/([A-Za-z0-9]+)/threads:([0-9]+)", name)
            if flood:
                self.floods[(flood.group(1), flood.group(2), int(flood.group(3)))] = counters
                continue
            parsed = parse(name)
            if parsed is None:
                self.other[name] = counters
            else:
                self.by_platform.setdefault(parsed[0], {})[parsed[1]] = counters
        self.platforms = sorted(self.by_platform, key=lambda platform: (platform != "", platform))
        self.instructions = read_instructions(os.path.join(folder, "instructions.md"))
        self.machine = machine_lines(os.path.join(folder, "machine.txt"), self.contexts)

    def _load(self):
        for path in sorted(glob.glob(os.path.join(self.folder, "*.json"))):
            with open(path, encoding="utf-8") as file:
                try:
                    data = json.load(file)
                except json.JSONDecodeError as error:
                    self.errors.append(f"{os.path.basename(path)}: not JSON ({error})")
                    continue
            self.contexts.append((os.path.basename(path), data.get("context", {})))
            found = re.search(r"\.run([0-9]+)\.json$", path)
            run_number = int(found.group(1)) if found else 1
            program = re.sub(r"(\.run[0-9]+)?\.json$", "", os.path.basename(path))
            for run in data.get("benchmarks", []):
                if run.get("run_type", "iteration") != "iteration":
                    continue  # aggregates are recomputed from the repetitions
                name = base_name(run.get("run_name", run["name"]))
                if run.get("error_occurred"):
                    self.errors.append(f"{name}: {run.get('error_message', 'error')}")
                    continue
                self.sources.setdefault(name, program)
                entry = self.figures.setdefault(name, {})
                scale = TO_NANOSECONDS.get(run.get("time_unit", "ns"), 1.0)
                entry.setdefault("time_ns", Figure()).add(run["real_time"] * scale, run_number)
                for key, value in run.items():
                    if key not in STANDARD_FIELDS and isinstance(value, (int, float)):
                        entry.setdefault(key, Figure()).add(value, run_number)

    def machine_value(self, key):
        return next((line.split(":", 1)[1].strip() for line in self.machine if line.startswith(key + ":")), None)

    def get(self, platform, subject, family, path, mode, threads, counter):
        return self.by_platform.get(platform, {}).get((subject, family, path, mode, threads), {}).get(counter)

    def keys(self, platform, path):
        """(family, mode, threads) of every row with this path, in a stable order."""
        rows = {(family, mode, threads) for (_, family, p, mode, threads) in self.by_platform.get(platform, {})
                if p == path}
        return sorted(rows, key=lambda row: (family_order(row[0]), mode_order(row[1]), row[2]))

    def kind_keys(self, platform, kind):
        return [key for key in self.keys(platform, KIND_PATH[kind]) if kind != "direct" or key[1] == "TraceOff"]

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
        for kind, path, counter in KINDS:
            for family, mode, threads in self.kind_keys(platform, kind):
                def at(subject):
                    return self.get(platform, subject, family, path, mode, threads, counter)
                goals.append(Goal(platform, family, kind, mode, threads, "Floor", FLOOR_GOALS[kind],
                                  at("Pellimore"), at("Floor")))
                if kind != "direct":
                    for peer in self.peers(platform, family):
                        goals.append(Goal(platform, family, kind, mode, threads, peer, PEER_GOAL, at("Pellimore"),
                                          at(peer)))
        return goals

    def flood(self, system, texts, workers):
        return self.floods.get((system, texts, workers))

    def flood_workers(self):
        return sorted({workers for (_, _, workers) in self.floods})

    def flood_texts(self):
        order = ["ShortTexts", "Texts16KiB"]
        found = {texts for (_, texts, _) in self.floods}
        return sorted(found, key=lambda texts: (order.index(texts) if texts in order else len(order), texts))

    def flood_series(self):
        """{(system, texts, workers): [[ms, worst ms, worst cell ms], ...]} from the flood-series folder."""
        series = {}
        for path in glob.glob(os.path.join(self.folder, "flood-series", "*.json")):
            with open(path, encoding="utf-8") as file:
                try:
                    data = json.load(file)
                except json.JSONDecodeError:
                    continue
            series[(data["system"], data.get("texts", "ShortTexts"), int(data["workers"]))] = data["series"]
        return series


class Goal:
    """One goal: the library's cost over another subject's on one row, at most `limit`."""

    def __init__(self, platform, family, kind, mode, threads, against, limit, mine, theirs):
        self.platform, self.family, self.kind, self.mode, self.threads = platform, family, kind, mode, threads
        self.against, self.limit, self.mine, self.theirs = against, limit, mine, theirs
        self.ratio = ratio(mine, theirs)

    @property
    def measured(self):
        return self.ratio is not None

    @property
    def met(self):
        return self.measured and self.ratio <= self.limit

    @property
    def spread(self):
        return ratio_range(self.mine, self.theirs)

    def reaches_goal(self):
        """Whether the lowest ratio the repetitions allow is within the goal."""
        spread = self.spread
        return spread is not None and spread[0] <= self.limit

    def run_ratios(self):
        """The ratio each run of bench.sh gave, where there were two."""
        runs = sorted(set(self.mine.runs) & set(self.theirs.runs))
        if len(runs) < 2:
            return []
        return [statistics.median(self.mine.runs[r]) / statistics.median(self.theirs.runs[r]) for r in runs]


def worst(goals):
    """The measured goal with the highest ratio, or None."""
    found = [goal for goal in goals if goal.measured]
    return max(found, key=lambda goal: goal.ratio) if found else None


def best_peer_goals(results, platform, family, kind):
    """Per row, the goal against the cheapest peer on that row."""
    chosen = []
    goals = results.goals(platform)
    for goal_family, mode, threads in results.kind_keys(platform, kind):
        if goal_family != family:
            continue
        row = [goal for goal in goals
               if goal.family == family and goal.kind == kind and goal.mode == mode and goal.threads == threads
               and goal.against != "Floor"]
        found = [goal for goal in row if measured(goal.theirs)]
        if found:
            chosen.append(min(found, key=lambda goal: goal.theirs.median))
        elif row:
            chosen.append(row[0])
    return chosen


def read_instructions(path):
    """What scripts/bench-profile.sh printed: {"counts": {(family, path): (library, floor)},
    "atomics": {(family, path): (library, library's own, floor)}}."""
    found = {"counts": {}, "atomics": {}, "text": ""}
    if not os.path.exists(path):
        return found
    with open(path, encoding="utf-8") as file:
        found["text"] = file.read()
    table = None
    for line in found["text"].splitlines():
        if line.startswith("| family | path |"):
            table = "atomics" if "atomic" in line else "counts"
            continue
        if line.startswith("| family |"):
            table = None
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if table == "counts" and len(cells) >= 4 and cells[2].isdigit() and cells[3].isdigit():
            found["counts"][(cells[0], cells[1])] = (int(cells[2]), int(cells[3]))
        elif table == "atomics" and len(cells) >= 5 and re.fullmatch(r"[0-9.]+", cells[2] or "x"):
            found["atomics"][(cells[0], cells[1])] = tuple(float(cell) for cell in cells[2:5])
    return found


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
