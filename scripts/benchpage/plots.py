"""The page's plots (PNG, with matplotlib), named and labelled in the page's words.

Each system keeps its own colour, marker and line in every plot, and the
points of each are shifted a little sideways, so no line hides another; an
axis whose values span more than a factor of 20 is logarithmic, with enough
labelled ticks to be read.
"""

import math
import os
import re

from . import floods, names
from .results import PER_CALL_ON_WORKER, PER_DELIVERY, SUBJECTS, mode_order

STYLES = {
    "Pellimore": ("#d62728", "o", "-"),
    "Floor": ("#000000", "s", "--"),
    "QtQueued": ("#1f77b4", "^", "-."),
    "QtQueuedNoGlib": ("#17becf", "v", ":"),
    "GLibInvoke": ("#2ca02c", "D", "-."),
    "GLibIdle": ("#bcbd22", "P", ":"),
    "MergingOn": ("#d62728", None, "-"),
    "MergingOff": ("#ff9896", None, "--"),
    "HandThrottle": ("#9467bd", None, "-."),
    "HandThrottlePostingLast": ("#8c564b", None, "-"),
}


class Plots:
    """Draws into one folder; each plot's path is given relative to the page."""

    def __init__(self, folder, page_folder):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
        import matplotlib.ticker as ticker
        self.pyplot, self.ticker = pyplot, ticker
        self.folder, self.page_folder = folder, page_folder

    def save(self, figure, folder, file_name):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, file_name)
        figure.savefig(path, dpi=110, bbox_inches="tight")
        self.pyplot.close(figure)
        return os.path.relpath(path, self.page_folder)

    def fit_y(self, axes):
        """A log axis where the values span more than a factor of 20, else a linear one from 0."""
        low, high = axes.dataLim.intervaly
        if low > 0 and high / low > 20:
            axes.set_yscale("log")
            self.log_axis(axes.yaxis, decades=5)
        else:
            axes.set_ylim(bottom=0)

    def log_axis(self, axis, decades=3):
        """Ticks at 1, 2 and 5 of every power of ten (at every power alone where the axis spans more than
        `decades` of them), labelled in plain numbers."""
        low, high = axis.get_data_interval()
        wide = low > 0 and high / low > 10 ** decades
        axis.set_major_locator(self.ticker.LogLocator(base=10, subs=(1.0,) if wide else (1.0, 2.0, 5.0)))
        axis.set_minor_locator(self.ticker.NullLocator())
        axis.set_major_formatter(self.ticker.FuncFormatter(lambda v, _: f"{v:,.0f}" if v >= 1 else f"{v:g}"))

    def draw(self, axes, subject, index, count, xs, figures, label):
        colour, marker, line = STYLES.get(subject, (None, "o", "-"))
        shift = 1.0 + 0.04 * (index - (count - 1) / 2)
        medians = [f.median for f in figures]
        errors = [[f.median - f.low for f in figures], [f.high - f.median for f in figures]]
        axes.errorbar([x * shift for x in xs], medians, yerr=errors, marker=marker, linestyle=line, color=colour,
                      capsize=3, markersize=6 if subject != "Pellimore" else 5, linewidth=1.4, label=label,
                      zorder=3 if subject == "Pellimore" else 2)

    # ---- the summary

    def summary(self, results, rows):
        """One horizontal bar chart of the first table's ratios."""
        series = []  # (label, [value or None per row])
        for platform in results.platforms:
            series.append((f"Pellimore / floor, {names.platform(platform)}",
                           [row["floor"].get(platform) for row in rows]))
        series.append(("Pellimore / best peer, native", [row["peer"] for row in rows]))
        series.append(("instructions, Pellimore / floor", [row["instructions"] for row in rows]))
        series = [(label, values) for label, values in series if any(v is not None for v in values)]
        if not series:
            return None
        height_inches = 0.14 * len(rows) * len(series) + 1.5
        figure, axes = self.pyplot.subplots(figsize=(8, height_inches))
        height = 0.8 / len(series)
        colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#7f7f7f", "#9467bd"]
        for index, (label, values) in enumerate(series):
            positions = [row + (index - (len(series) - 1) / 2) * height for row in range(len(rows))]
            shown = [(p, v) for p, v in zip(positions, values) if v is not None]
            axes.barh([p for p, _ in shown], [v for _, v in shown], height=height * 0.95, label=label,
                      color=colours[index % len(colours)])
        axes.set_yticks(range(len(rows)))
        axes.set_yticklabels([f"{names.operation(row['family'])}, {names.PATHS_SHORT[row['kind']]}" for row in rows],
                             fontsize=8)
        axes.invert_yaxis()
        axes.axvline(1.0, color="black", linewidth=1)
        axes.set_xlabel("ratio, the worst over the rows measured (1.00: as dear as what it is compared with)")
        axes.set_title("Pellimore against its floor and the best peer")
        axes.grid(True, axis="x", alpha=0.3)
        axes.legend(fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.05 * 14 / height_inches), ncol=2)
        return self.save(figure, self.folder, "summary.png")

    # ---- one platform's detail

    def platform(self, results, platform):
        """The detail plots of one platform: (path, caption) pairs."""
        folder = os.path.join(self.folder, platform.lower()) if platform else self.folder
        where = f", under {platform}" if platform else ""
        made = []
        deferred = results.keys(platform, "Deferred")
        present = results.by_platform[platform]
        subjects = [s for s in SUBJECTS if any(k[0] == s and k[2] == "Deferred" for k in present)]
        for mode in sorted({mode for (_, mode, _) in deferred}, key=mode_order):
            for counter, what, stem in ((PER_CALL_ON_WORKER, "cost per call on the worker", "worker"),
                                        (PER_DELIVERY, "cost per delivery on the main thread", "delivery")):
                figure, axes = self.pyplot.subplots(figsize=(7, 4.2))
                drawn = 0
                for index, subject in enumerate(subjects):
                    # The integer family only: the one every thread count and every peer has.
                    points = sorted((t, results.get(platform, subject, "Integer", "Deferred", mode, t, counter))
                                    for (f, m, t) in deferred if f == "Integer" and m == mode)
                    points = [(t, f) for t, f in points if f is not None and f.values]
                    if not points:
                        continue
                    self.draw(axes, subject, index, len(subjects), [t for t, _ in points], [f for _, f in points],
                              names.system(subject))
                    drawn += 1
                if not drawn:
                    self.pyplot.close(figure)
                    continue
                counts = sorted({t for (f, m, t) in deferred if f == "Integer" and m == mode})
                axes.set_xscale("log", base=2)
                axes.set_xticks(counts)
                axes.get_xaxis().set_major_formatter(self.ticker.ScalarFormatter())
                axes.get_xaxis().set_minor_locator(self.ticker.NullLocator())
                axes.set_xlim(counts[0] / 1.3, counts[-1] * 1.3)
                axes.set_xlabel("worker threads")
                axes.set_ylabel("ns")
                self.fit_y(axes)
                axes.set_title(f"{names.operation('Integer')} from workers{where}:\n{names.mode(mode)}, {what}",
                               fontsize=11)
                axes.grid(True, alpha=0.3)
                axes.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1))
                made.append((self.save(figure, folder, f"deferred-{mode.lower()}-{stem}.png"),
                             f"{names.operation('Integer')} from workers{where}, {names.mode(mode)}: {what} against "
                             "the number of workers"))
        scale = results.keys(platform, "Scale")
        if scale:
            figure, axes = self.pyplot.subplots(figsize=(7, 4.2))
            scale_subjects = [s for s in SUBJECTS if any(k[0] == s and k[2] == "Scale" for k in present)]
            for index, subject in enumerate(scale_subjects):
                points = []
                for family, mode, threads in scale:
                    number = re.search(r"([0-9]+)$", mode)
                    found = results.get(platform, subject, family, "Scale", mode, threads, PER_DELIVERY)
                    if number and found is not None and found.values:
                        points.append((int(number.group(1)), found))
                if not points:
                    continue
                points.sort(key=lambda point: point[0])
                self.draw(axes, subject, index, len(scale_subjects), [p for p, _ in points], [f for _, f in points],
                          names.system(subject))
            axes.set_xscale("log")
            self.log_axis(axes.xaxis)
            axes.set_xlabel("calls waiting when the main thread starts delivering them")
            axes.set_ylabel("ns per delivery")
            self.fit_y(axes)
            axes.set_title(f"{names.operation('Integer')}: cost per delivery against the calls waiting{where}",
                           fontsize=11)
            axes.grid(True, alpha=0.3)
            axes.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1))
            made.append((self.save(figure, folder, "scale-delivery.png"),
                         f"Cost per delivery on the main thread against the calls waiting{where}"))
        return made

    # ---- the flood

    def flood(self, results):
        """How far behind the shown value is over each flood: one plot per kind of text, the bars and labels
        above, the cells below, a column per worker count. (path, caption) pairs."""
        series = results.flood_series()
        made = []
        for texts in results.flood_texts():
            counts = sorted({w for (_, t, w) in series if t == texts})
            if not counts:
                continue
            figure, grid = self.pyplot.subplots(2, len(counts), figsize=(4.4 * len(counts), 7.4), sharey=True,
                                                squeeze=False)
            for column, workers in enumerate(counts):
                for row, (index, what) in enumerate(((1, "bars and labels"), (2, "cells"))):
                    axes = grid[row][column]
                    for system in floods.SYSTEMS:
                        points = series.get((system, texts, workers))
                        if not points:
                            continue
                        xs, ys = densified([(p[0], p[index]) for p in points if len(p) > index])
                        colour, _, line = STYLES.get(system, (None, None, "-"))
                        axes.plot([max(x, 0.1) for x in xs], [max(y, 0.01) for y in ys], line, color=colour,
                                  label=names.system(system), linewidth=1.3)
                    axes.set_xscale("log")
                    axes.set_yscale("log")
                    self.log_axis(axes.xaxis)
                    self.log_axis(axes.yaxis, decades=5)
                    axes.set_title(f"{names.workers(workers)}: {what}", fontsize=10)
                    axes.grid(True, which="major", alpha=0.3)
                    if row == 1:
                        axes.set_xlabel("ms since the first call")
                    if column == 0:
                        axes.set_ylabel("behind the latest call (ms; 0 drawn at 0.01)")
            handles, labels = grid[0][-1].get_legend_handles_labels()
            figure.legend(handles, labels, fontsize=8, loc="upper left", bbox_to_anchor=(1.0, 0.95))
            figure.suptitle(f"How far behind the latest call the shown value is over a flood, {names.texts(texts)}")
            figure.tight_layout()
            stem = "flood-behind.png" if texts == floods.SHORT else f"flood-behind-{texts.lower()}.png"
            made.append((self.save(figure, self.folder, stem),
                         f"How far behind the latest call the shown value is over a flood, {names.texts(texts)}, "
                         "per system"))
        return made


def densified(points):
    """The samples, with points added along each straight line between two samples far apart, so that
    on logarithmic axes the lines are drawn as the straight lines (in time) they are."""
    xs, ys = [], []
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        xs.append(x0)
        ys.append(y0)
        if x0 > 0 and x1 > x0 * 1.05:
            steps = min(400, math.ceil(math.log(x1 / x0) / math.log(1.05)))
            for step in range(1, steps):
                x = x0 * (x1 / x0) ** (step / steps)
                xs.append(x)
                ys.append(y0 + (y1 - y0) * (x - x0) / (x1 - x0))
    if points:
        xs.append(points[-1][0])
        ys.append(points[-1][1])
    return xs, ys
