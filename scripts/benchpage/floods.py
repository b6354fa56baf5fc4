"""What the page computes from the floods: their figures, merging's goals, and merging against a hand throttle."""

from . import names

# The figures of a flood where less is better: (counter, what it is, digits).
FIGURES = [
    ("behind_median_ms", "shown value behind, median (ms)", 2),
    ("behind_worst_ms", "behind at worst (ms)", 2),
    ("behind_cells_worst_ms", "a cell behind at worst (ms)", 2),
    ("most_pending", "requests waiting at most", 0),
    ("most_bytes", "memory at the peak (MiB)", 2),
    ("main_busy_ms", "main thread busy (ms)", 1),
    ("longest_turn_ms", "longest turn (ms)", 1),
    ("worker_ns_per_call", "worker's cost per call (ns)", 0),
]
FIGURE_WORDS = {counter: words for counter, words, _ in FIGURES}
# The systems in the order the tables give them.
SYSTEMS = ["MergingOn", "MergingOff", "Floor", "QtQueued", "QtQueuedNoGlib", "GLibIdle", "HandThrottle",
           "HandThrottlePostingLast"]
PEERS = ["QtQueued", "QtQueuedNoGlib", "GLibIdle"]
THROTTLE = "HandThrottlePostingLast"
SHORT = "ShortTexts"
LONG = "Texts16KiB"
MIB = 1024 * 1024
# Merging's goals.
COST_OVER_THROTTLE = 1.5
COST_OVER_FLOOR_AT_16 = 0.01
BEHIND_LIMIT_MS = 2.0  # two turns
MEMORY_LIMIT_MIB = 1.0
BUSY_OVER_THROTTLE = 1.5


def value(counters, counter):
    """A figure's median in the units the page shows (MiB for memory), or None."""
    figure = counters.get(counter) if counters else None
    if figure is None or not figure.values:
        return None
    return figure.median / MIB if counter == "most_bytes" else figure.median


def cell(counters, counter, digits):
    figure = counters.get(counter) if counters else None
    if figure is None or not figure.values:
        return "—"
    return (figure.scaled(MIB) if counter == "most_bytes" else figure).text(digits, thousands=True)


def worst_behind(counters):
    """How far behind any target was at worst: the bars, the labels and the cells."""
    found = [v for v in (value(counters, "behind_worst_ms"), value(counters, "behind_cells_worst_ms")) if v is not None]
    return max(found) if found else None


def best_peer(results, texts, workers, counter):
    """(system, counters) of the peer with the least of `counter`, or None."""
    found = [(system, results.flood(system, texts, workers)) for system in PEERS]
    found = [(system, counters) for system, counters in found if value(counters, counter) is not None]
    return min(found, key=lambda item: value(item[1], counter)) if found else None


def against_throttle(results):
    """Merging on next to the hand throttle that posts the last value, figure by figure:
    ([(texts, workers, counter)] where merging is ahead or level, [...] where it is behind)."""
    ahead, behind = [], []
    for texts in results.flood_texts():
        for workers in results.flood_workers():
            mine, theirs = results.flood("MergingOn", texts, workers), results.flood(THROTTLE, texts, workers)
            if mine is None or theirs is None:
                continue
            for counter, _, _ in FIGURES:
                a, b = value(mine, counter), value(theirs, counter)
                if a is None or b is None:
                    continue
                (ahead if a <= b else behind).append((texts, workers, counter))
    return ahead, behind


def workers_list(counts):
    """"1 worker", "1 and 4 workers", "1, 4 and 16 workers"."""
    if len(counts) == 1:
        return names.workers(counts[0])
    return ", ".join(str(c) for c in counts[:-1]) + f" and {counts[-1]} workers"


def beats_throttle_sentence(results):
    """One sentence: whether merging beats throttling by hand, from the figures."""
    ahead, behind = against_throttle(results)
    if not ahead and not behind:
        return None
    total = len(ahead) + len(behind)
    throttle = names.system(THROTTLE)
    if not behind:
        return (f"Merging beats throttling by hand: next to the {throttle} it is ahead or level on every one of the "
                f"{total} flood figures measured.")
    by_figure = {}
    for texts, workers, counter in behind:
        by_figure.setdefault(counter, []).append((texts, workers))
    parts = []
    for counter, where in by_figure.items():
        counts = sorted({workers for _, workers in where})
        variants = sorted({texts for texts, _ in where})
        parts.append(f"{FIGURE_WORDS[counter]} at {workers_list(counts)}"
                     + ("" if variants == [SHORT] else f" ({', '.join(names.texts(v) for v in variants)})"))
    return (f"Merging does not beat throttling by hand: next to the {throttle} it is ahead or level on "
            f"{len(ahead)} of the {total} flood figures measured and behind on {len(behind)}: "
            + "; ".join(parts) + ".")


def goals(results):
    """(met, sentence) per goal of merging on, from the flood's figures; met is None when not measured."""
    workers_counts = results.flood_workers()
    found = []
    if not any(results.flood("MergingOn", texts, w) for texts in results.flood_texts() for w in workers_counts):
        return [(None, "Merging on was not measured: this build of the plug-in registers no "
                       "SetMergingThreadSafeKZR, so every goal of merging is open; the other systems' rows stand as "
                       "the baseline it must beat.")]
    for workers in workers_counts:
        at = f"At {names.workers(workers)}"
        mine = results.flood("MergingOn", SHORT, workers)
        throttle = results.flood(THROTTLE, SHORT, workers)
        if mine is None:
            found.append((None, f"{at}, merging on was not measured."))
            continue
        cost = value(mine, "worker_ns_per_call")
        if throttle is not None:
            theirs = value(throttle, "worker_ns_per_call")
            found.append((cost <= COST_OVER_THROTTLE * theirs,
                          f"{at}, a call cost its worker {cost:,.0f} ns with merging on, {cost / theirs:.2f} times the "
                          f"{names.system(THROTTLE)}'s {theirs:,.0f} ns (goal: at most {COST_OVER_THROTTLE}; the two "
                          "string calls a text adds are not counted apart)."))
        else:
            found.append((None, f"{at}, the {names.system(THROTTLE)} was not measured."))
        floor = results.flood("Floor", SHORT, workers)
        if workers == max(workers_counts) and floor is not None:
            theirs = value(floor, "worker_ns_per_call")
            found.append((cost <= COST_OVER_FLOOR_AT_16 * theirs,
                          f"{at}, that is {cost / theirs:.3f} of the floor's {theirs:,.0f} ns (goal: at most "
                          f"{COST_OVER_FLOOR_AT_16})."))
        for texts in results.flood_texts():
            counters = results.flood("MergingOn", texts, workers)
            if counters is None:
                found.append((None, f"{at}, merging on with {names.texts(texts)} was not measured."))
                continue
            behind = worst_behind(counters)
            texts_behind = value(counters, "behind_texts_worst_ms")
            found.append((behind <= BEHIND_LIMIT_MS,
                          f"{at}, with {names.texts(texts)}, the shown value was at worst {behind:.2f} ms behind "
                          f"the latest call (texts {texts_behind:.2f} ms, cells "
                          f"{value(counters, 'behind_cells_worst_ms'):.2f} ms; goal: two turns, "
                          f"{BEHIND_LIMIT_MS} ms)."))
            memory = value(counters, "most_bytes")
            per_call = value(results.flood("MergingOff", texts, workers), "most_bytes")
            found.append((memory <= MEMORY_LIMIT_MIB,
                          f"{at}, with {names.texts(texts)}, the memory held at the peak was {memory:.2f} MiB above "
                          f"what it was before the flood (goal: at most {MEMORY_LIMIT_MIB} MiB"
                          + (f"; merging off held {per_call:,.0f} MiB" if per_call is not None else "") + ")."))
        busy = value(mine, "main_busy_ms")
        if throttle is not None:
            shown = value(mine, "changes_shown")
            allowance = shown / 1000 if shown is not None else 0  # one microsecond a change shown
            limit = BUSY_OVER_THROTTLE * value(throttle, "main_busy_ms") + allowance
            found.append((busy <= limit,
                          f"{at}, the main thread was busy {busy:,.1f} ms with merging on, against "
                          f"{BUSY_OVER_THROTTLE} times the {names.system(THROTTLE)}'s "
                          f"{value(throttle, 'main_busy_ms'):,.1f} ms plus {allowance:,.1f} ms for the "
                          f"{shown or 0:,.0f} changes it showed, one delivery each (goal: no more)."))
        keys = value(mine, "targets")
        pending = value(mine, "most_pending")
        if keys is not None and pending is not None:
            found.append((pending <= keys, f"{at}, at most {pending:,.0f} requests waited at once (goal: at most the "
                                           f"{keys:,.0f} targets, one per target and operation)."))
        shown = value(mine, "last_values_shown")
        if keys is not None and shown is not None:
            lost = value(results.flood("HandThrottle", SHORT, workers), "last_values_shown")
            found.append((shown == keys, f"{at}, merging ended with the last value on {shown:,.0f} of {keys:,.0f} "
                                         "targets" + (f"; the {names.system('HandThrottle')} on {lost:,.0f}"
                                                      if lost is not None else "") + "."))
    return found
