"""The page's tables and the sentences that go with them, in Markdown."""

from . import floods, names
from .results import (FAMILIES, FLOOR_GOALS, INSTRUCTION_PATHS, KINDS, KIND_COUNTER, KIND_PATH, PEERS,
                      PER_CALL_ON_MAIN, PER_CALL_ON_WORKER, PER_DELIVERY, SUBJECTS, best_peer_goals,
                      measured, ratio_range, ratio_text, worst)

# Marks on a ratio to the floor below 1.00, explained under the table.
TIED = "¹"
BELOW = "²"


def where_text(goal, against=False):
    """Where a goal's row was measured, in words."""
    parts = [names.system(goal.against)] if against else []
    if goal.kind != "direct":
        parts += [names.workers(goal.threads), names.mode(goal.mode)]
    return ", ".join(parts)


def floor_ratio_cell(numerator, denominator, marks):
    """A ratio to the floor with its range; below 1.00 it is marked (and the mark noted in `marks`)."""
    text = ratio_text(numerator, denominator)
    spread = ratio_range(numerator, denominator)
    if spread is None or numerator.median >= denominator.median:
        return text
    mark = TIED if round(spread[1], 2) >= 1.0 else BELOW  # as the range is shown
    marks.add(mark)
    return text + " " + mark


def below_one_note(results, marks, platform=""):
    """What a ratio to the floor below 1.00 means, under a table that has one."""
    if not marks:
        return None
    counts = results.instructions["counts"]
    everywhere = counts and all(library > floor for library, floor in counts.values())
    if everywhere:
        work = ("the library executes more instructions than the floor on every path (see Instruction counts), "
                "so it never does less work")
    elif counts:
        work = "see Instruction counts for the work each path does"
    else:
        work = "no instruction counts were made in this run"
    if platform:
        work += "; they are counted natively"
    text = []
    if TIED in marks:
        text.append(f"{TIED} Below 1.00, but 1.00 is within the range the repetitions allow: a tie.")
    if BELOW in marks:
        text.append(f"{BELOW} Below 1.00 beyond that range: the timing of a shared machine, since {work}.")
    if TIED in marks and BELOW not in marks:
        text.append(f"The floor makes the same host calls without the library, and {work}.")
    return " ".join(text)


def table(page, header, rows):
    page.emit("| " + " | ".join(header) + " |")
    page.emit("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        page.emit("| " + " | ".join(row) + " |")
    page.emit()


# ---- at a glance


def summary_rows(results):
    """Per operation and path: its worst ratio to the floor natively and on every other platform,
    to the best peer natively, and its instructions."""
    rows = []
    for family in FAMILIES:
        for kind, _, _ in KINDS:
            row = {"family": family, "kind": kind, "floor": {}, "floor_goal": {}}
            for platform in results.platforms:
                found = worst([goal for goal in results.goals(platform)
                               if goal.family == family and goal.kind == kind and goal.against == "Floor"])
                row["floor_goal"][platform] = found
                row["floor"][platform] = found.ratio if found else None
            peer = worst(best_peer_goals(results, "", family, kind)) if "" in results.platforms else None
            row["peer_goal"] = peer
            row["peer"] = peer.ratio if peer else None
            counts = results.instructions["counts"].get((family, INSTRUCTION_PATHS[kind]))
            row["counts"] = counts
            row["instructions"] = counts[0] / counts[1] if counts else None
            if any(v is not None for v in row["floor"].values()) or counts:
                rows.append(row)
    return rows


def is_it_fast(results, rows):
    """One sentence: the worst ratios to the floor and the best peer, per path, against their goals."""
    native = [row for row in rows if row["floor_goal"].get("")]
    if not native:
        return None
    worst_of, met, total = {}, 0, 0
    for kind in ("direct", "worker", "delivery"):
        goals = [row["floor_goal"][""] for row in native if row["kind"] == kind]
        if goals:
            worst_of[kind] = max(goals, key=lambda goal: goal.ratio)
            met += sum(1 for goal in goals if goal.ratio <= FLOOR_GOALS[kind])
            total += len(goals)
    where = {"direct": "on the main thread", "worker": "on its worker", "delivery": "per delivery"}
    parts = [f"{goal.ratio:.2f} times as much {where[kind]} ({names.operation_short(goal.family)})"
             for kind, goal in worst_of.items()]
    text = ("**Is it fast?** Next to the same host calls made without it (the floor), a call through Pellimore costs "
            f"at most {', '.join(parts[:-1])} and {parts[-1]}, the worst operation of each path; {met} of {total} "
            f"operations and paths are within their goals ({FLOOR_GOALS['direct']}, {FLOOR_GOALS['worker']} and "
            f"{FLOOR_GOALS['delivery']} times)") if len(parts) > 1 else \
        f"**Is it fast?** Next to the same host calls made without it (the floor), a call costs at most {parts[0]}"
    peers = []
    for kind in ("worker", "delivery"):
        goals = [row["peer_goal"] for row in rows if row["kind"] == kind and row["peer_goal"] is not None and
                 row["peer_goal"].measured]
        if goals:
            found = max(goals, key=lambda goal: goal.ratio)
            peers.append(f"{found.ratio:.2f} times {where[kind]} ({where_text(found, against=True)})")
    if peers:
        text += "; next to the cheapest of Qt and GLib, at most " + " and ".join(peers)
    return text + "."


def flood_rows(results):
    """The first table's flood rows: a call's cost to its worker and how far behind the shown value was,
    each at the worker count where merging fares worst against the hand throttle."""
    found = []
    texts = floods.SHORT
    counts = [w for w in results.flood_workers() if results.flood("MergingOn", texts, w)]
    if not counts:
        return found
    calls = floods.value(results.flood("MergingOn", texts, counts[0]), "calls")
    targets = floods.value(results.flood("MergingOn", texts, counts[0]), "targets")
    for what, get, unit, digits in (("a call's cost to its worker", lambda c: floods.value(c, "worker_ns_per_call"),
                                     "ns", 0),
                                    ("how far behind the shown value was at worst", floods.worst_behind, "ms", 2)):
        def over_throttle(workers):
            mine = get(results.flood("MergingOn", texts, workers))
            theirs = get(results.flood(floods.THROTTLE, texts, workers))
            return mine / theirs if mine is not None and theirs else 0
        workers = max(counts, key=over_throttle)
        mine = get(results.flood("MergingOn", texts, workers))
        off = get(results.flood("MergingOff", texts, workers))
        floor = get(results.flood("Floor", texts, workers))
        throttle = get(results.flood(floods.THROTTLE, texts, workers))
        peer_values = [(system, get(results.flood(system, texts, workers))) for system in floods.PEERS]
        peer_values = [(system, v) for system, v in peer_values if v is not None]
        peer = min(peer_values, key=lambda item: item[1]) if peer_values else None

        def shown(v):
            return f"{v:,.{digits}f} {unit}" if v is not None else "not measured"

        def over(a, b):
            return f"{a / b:.2f}" if a is not None and b else "—"
        found.append([
            f"A flood of {calls:,.0f} calls on {targets:,.0f} targets ({names.texts(texts)}): {what} "
            f"(worst against the hand throttle: {names.workers(workers)})",
            f"merging on {shown(mine)}; merging off {shown(off)}",
            shown(floor),
            f"merging on: {over(mine, floor)}",
            "—", "—",
            f"{names.system(floods.THROTTLE)}: {shown(throttle)}; best peer: "
            + (f"{shown(peer[1])} ({names.system(peer[0])})" if peer else "not measured"),
            f"merging on over the hand throttle: {over(mine, throttle)}; over the best peer: "
            + (over(mine, peer[1]) if peer else "—"),
        ])
    return found


def at_a_glance(page, results, rows):
    sentence = is_it_fast(results, rows)
    if sentence:
        page.emit(sentence)
        page.emit()
    marks = set()
    body = []
    others = [platform for platform in results.platforms if platform]
    for row in rows:
        goal = row["floor_goal"].get("")
        if goal is None:
            continue
        where = f" (worst: {where_text(goal)})" if goal.kind != "direct" else ""
        peer = row["peer_goal"]
        if peer is not None and peer.measured:
            peer_cells = [f"{peer.theirs.median:,.0f} ns ({where_text(peer, against=True)})",
                          ratio_text(peer.mine, peer.theirs)]
        elif peer is not None:
            peer_cells = ["not measured", "—"]
        else:
            peer_cells = ["no peer does this", "—"]
        elsewhere = []
        for platform in others:
            found = row["floor_goal"].get(platform)
            elsewhere.append(f"{found.ratio:.2f} ({where_text(found)})" if found and found.kind != "direct" else
                             f"{found.ratio:.2f}" if found else "not run")
        counts = row["counts"]
        body.append([f"{names.operation(row['family'])}, {names.PATHS[row['kind']]}{where}",
                     f"{goal.mine.median:,.0f} ns", f"{goal.theirs.median:,.0f} ns",
                     floor_ratio_cell(goal.mine, goal.theirs, marks)] + elsewhere +
                    [f"{counts[0] / counts[1]:.2f} ({counts[0]} / {counts[1]})" if counts else "not counted"] +
                    peer_cells)
    body += [row[:4] + ["—"] * len(others) + row[5:] for row in flood_rows(results)]
    if not body:
        page.emit("No benchmark of the library and its floor was found in this run.")
        page.emit()
        return
    page.emit("Per operation and path, the library's time per call and the floor's, natively, on the row (number "
              "of workers, way of posting) where their ratio is worst, with the widest range the repetitions allow; "
              "the same ratio on every other platform, each on its own worst row; the instructions the two execute "
              "(counted, not timed); and the cheapest of Qt and GLib doing the same, on the row where the library "
              "fares worst against it. Every ratio is Pellimore's over the other's.")
    page.emit()
    header = ["what", "Pellimore", "floor", "Pellimore / floor"] + \
        [f"Pellimore / floor, {names.platform(platform)}" for platform in others] + \
        ["instructions, Pellimore / floor", "best peer", "Pellimore / best peer"]
    table(page, header, body)
    note = below_one_note(results, marks)
    if note:
        page.emit(note)
        page.emit()
    sentence = floods.beats_throttle_sentence(results)
    if sentence:
        page.emit(sentence)
        page.emit()


# ---- steadiness


def steadiness(page, results):
    """How steady the figures are: how far the two runs of bench.sh differ."""
    differences = []
    for platform, rows in results.by_platform.items():
        for key, counters in rows.items():
            for counter in (PER_CALL_ON_MAIN, PER_CALL_ON_WORKER, PER_DELIVERY):
                figure = counters.get(counter)
                difference = figure.run_difference() if figure is not None else None
                if difference is not None:
                    differences.append((difference, platform, key, counter))
    busy = [line for line in results.machine if line.startswith("busy:")]
    if busy:
        page.emit("**Warning: the machine was busy during this run**: " + busy[0][len("busy:"):].strip() +
                  ". Figures measured then are noisier than usual; see the spreads.")
        page.emit()
    if not differences:
        page.emit("This page comes from one run, so it cannot say how far two runs differ; `bash scripts/bench.sh` "
                  "makes two.")
        page.emit()
        return
    differences.sort(key=lambda d: d[0])
    median = differences[len(differences) // 2][0]
    largest, platform, key, counter = differences[-1]
    share = sum(1 for d in differences if d[0] <= 0.10) / len(differences)
    what = {PER_CALL_ON_MAIN: "a call on the main thread", PER_CALL_ON_WORKER: "a call on its worker",
            PER_DELIVERY: "a delivery"}[counter]
    page.emit(f"Every program ran twice, in two passes a few minutes apart. Over the {len(differences)} figures "
              f"measured in both, the two runs' medians differ by {100 * median:.0f} % at the median and by at most "
              f"{100 * largest:.0f} % ({names.system(key[0])}, {names.operation_short(key[1]).lower()}, "
              f"{names.mode(key[3])}, {names.workers(key[4])}, {what}"
              f"{', ' + platform if platform else ''}); {100 * share:.0f} % of them differ by 10 % or less. A ratio "
              "that moves less than that between runs is not a change. The ranges in the tables span the repetitions "
              "of both runs.")
    page.emit()


# ---- the flood


def flood_tables(page, results):
    counts = results.flood_workers()
    header = ["system", "workers"] + [words for _, words, _ in floods.FIGURES] + ["targets ending on their last value"]
    for texts in results.flood_texts():
        rows = []
        for system in floods.SYSTEMS + sorted({s for (s, _, _) in results.floods} - set(floods.SYSTEMS)):
            for workers in counts:
                counters = results.flood(system, texts, workers)
                if counters is None:
                    continue
                shown, targets = floods.value(counters, "last_values_shown"), floods.value(counters, "targets")
                rows.append([names.system(system), str(workers)] +
                            [floods.cell(counters, counter, digits) for counter, _, digits in floods.FIGURES] +
                            [f"{shown:,.0f} of {targets:,.0f}" if shown is not None and targets else "—"])
        if not rows:
            continue
        page.emit(f"**With {names.texts(texts)}**")
        page.emit()
        table(page, header, rows)
        if texts == floods.LONG:
            skipped = [s for s in ("MergingOff", "Floor") + tuple(floods.PEERS)
                       if any(results.flood(s, floods.SHORT, w) for w in counts) and
                       not any(results.flood(s, texts, w) for w in counts)]
            if skipped:
                page.emit(per_call_memory_note(results, skipped))
                page.emit()


def per_call_memory_note(results, skipped):
    """Why the per-call systems do not run with long texts: what their waiting texts would hold."""
    most, share = 0, None
    for system in skipped:
        for workers in results.flood_workers():
            counters = results.flood(system, floods.SHORT, workers)
            pending, calls = floods.value(counters, "most_pending"), floods.value(counters, "calls")
            texts = floods.value(counters, "text_calls")
            if pending:
                most = max(most, pending)
            if calls and texts is not None:
                share = texts / calls
    sizes = [floods.value(counters, "text_bytes") for (_, texts, _), counters in results.floods.items()
             if texts == floods.LONG]
    size = max((s for s in sizes if s), default=None)
    text = (f"The systems that carry every call ({', '.join(names.system(s) for s in skipped)}) were not run with "
            f"{names.texts(floods.LONG)}: at their peak, with short texts, up to {most:,.0f} calls waited")
    if share is not None and size:
        text += (f", {share:.0%} of them texts, which at {size:,.0f} bytes a text would hold some "
                 f"{most * share * size / 1024 ** 3:,.1f} GiB")
    return text + "."


def flood_section(page, results):
    counts = results.flood_workers()
    any_counters = next(iter(results.floods.values()))
    calls, targets, cells = (floods.value(any_counters, name) for name in ("calls", "targets", "cells"))
    page.emit(f"{calls:,.0f} calls in all from {floods.workers_list(counts)}, "
              f"as fast as they can, on {targets:,.0f} targets: two progress bars' values, two labels' texts, and "
              f"the {cells:,.0f} cells of a list box, each repainted in turn by the one worker it belongs to; a "
              "worker's calls go to the bars, the labels and its next cell in turn. The main thread runs an event "
              "loop that turns every millisecond and spends about a microsecond on each change it shows (a "
              "repaint). How far behind the latest call the shown value is: sampled before and after each turn "
              "and, within a long turn, once a millisecond from the host's repaint; a target is as far behind as "
              "the time since the first call it does not show, 0 once it shows its last one; the median is over "
              "time, and the worst includes the labels' texts. Memory: bytes the allocator holds above what it held "
              "before the flood, counted as blocks are handed out. Each figure is the median of the runs, with their "
              "range. What each system is: bench/README.md.")
    page.emit()
    flood_tables(page, results)
    goals = floods.goals(results)
    met = sum(1 for ok, _ in goals if ok)
    unmeasured = sum(1 for ok, _ in goals if ok is None)
    page.emit(f"Goals of merging: {met} of {len(goals)} met" + (f", {unmeasured} not measured" if unmeasured else "")
              + ".")
    page.emit()
    for ok, sentence in goals:
        mark = "met" if ok else ("not measured" if ok is None else "MISSED")
        page.emit(f"- {mark}: {sentence}")
    page.emit()


# ---- goals missed


def cost_text(results, goal):
    """What costs a missed goal, from the figures of this run."""
    counts = results.instructions["counts"].get((goal.family, INSTRUCTION_PATHS[goal.kind]))
    if goal.against == "Floor":
        where = ("one worker, so nothing contends" if goal.threads == 1 else
                 f"{names.workers(goal.threads)} contending for the allocator and the host's task list") \
            if goal.kind != "direct" else "the main thread alone"
        extra = goal.mine.median - goal.theirs.median
        spread = ratio_range(goal.mine, goal.theirs)
        if goal.reaches_goal():
            return (f"{extra:.1f} ns over the floor's {goal.theirs.median:.1f} ns, with {where}; its repetitions span "
                    f"{spread[0]:.2f}–{spread[1]:.2f}, which reaches the goal, so this run cannot tell it from a met "
                    "one")
        if counts is None:
            return f"{extra:.1f} ns over the floor with {where}; no instruction counts in this run"
        library, floor = counts
        text = f"{library} instructions per call against the floor's {floor} ({library / floor:.2f})"
        if goal.platform:
            text = "the Windows build's instructions are not counted; natively " + text
        if library / floor <= goal.limit:
            return (f"{extra:.1f} ns a call over the floor's {goal.theirs.median:.1f} ns with {where}, every "
                    f"repetition over the goal; yet {text}, within it: the time lost is not the library's work but "
                    "how this path met the machine's load")
        return (text + f", over the goal too, with {where}: the library's own work costs it (trace gates, binding "
                "checks and failure handling, which the floor leaves out)")
    floor = results.get(goal.platform, "Floor", goal.family, KIND_PATH[goal.kind], goal.mode, goal.threads,
                        KIND_COUNTER[goal.kind])
    mine, theirs = goal.mine.median, goal.theirs.median
    against = names.system(goal.against)
    if not measured(floor):
        return f"the library takes {mine:.1f} ns against {theirs:.1f} ns; the floor was not measured on this row"
    host_part = max(0.0, floor.median - theirs)
    library_part = mine - floor.median
    if library_part <= 0:
        return (f"the floor alone costs {floor.median:.1f} ns here against {against}'s {theirs:.1f} ns and the "
                f"library {mine:.1f} ns: the gap is the host's own work (its background-task list, which any "
                "library on this host uses), not the library's")
    if host_part == 0:
        return (f"the floor costs {floor.median:.1f} ns here, less than {against}'s {theirs:.1f} ns: the gap is the "
                f"library's own, {library_part:.1f} ns above the floor")
    return (f"{100 * host_part / (mine - theirs):.0f} % of the gap is the host's own work (the floor alone costs "
            f"{floor.median:.1f} ns against {against}'s {theirs:.1f} ns) and {library_part:.1f} ns the library's")


def goal_line(results, goal, unclear):
    where = f"{names.operation(goal.family)}, {names.PATHS[goal.kind]}"
    if goal.kind != "direct":
        where += f", {names.workers(goal.threads)}, {names.mode(goal.mode)}"
    runs = goal.run_ratios()
    runs_text = "; the runs gave " + " and ".join(f"{r:.2f}" for r in runs) if runs else ""
    spread = goal.spread
    range_text = f" (range {spread[0]:.2f}–{spread[1]:.2f})" if unclear and spread else ""
    return (f"- {where}, Pellimore / {names.system(goal.against)}: {goal.ratio:.2f}{range_text} (goal ≤ "
            f"{goal.limit}){runs_text}; {cost_text(results, goal)}.")


def goals_missed(page, results):
    page.emit(f"The goals: a direct call at most {FLOOR_GOALS['direct']} times its floor; a deferred call at most "
              f"{FLOOR_GOALS['worker']} times its floor on the worker and per delivery, and no dearer than any peer, "
              "on every row measured.")
    page.emit()
    for platform in results.platforms:
        goals = results.goals(platform)
        met = [goal for goal in goals if goal.met]
        missed = [goal for goal in goals if goal.measured and not goal.met]
        unmeasured = [goal for goal in goals if not goal.measured]
        summary = f"{platform or 'Natively'}: {len(met)} of {len(goals)} goals met"
        if unmeasured:
            summary += f", {len(unmeasured)} not measured"
        page.emit(summary + ("." if missed or unmeasured else "; none missed."))
        page.emit()
        clear = [goal for goal in missed if not goal.reaches_goal()]
        unclear = [goal for goal in missed if goal.reaches_goal()]
        for goal in clear:
            page.emit(goal_line(results, goal, False))
        if unclear:
            if clear:
                page.emit()
            page.emit(f"Missed by the median but not told apart from a met goal on this run ({len(unclear)}): the "
                      "lowest ratio the repetitions allow is within the goal. Each with the ratio each run gave, and "
                      "what the library's own work adds:")
            page.emit()
            for goal in unclear:
                page.emit(goal_line(results, goal, True))
        for goal in unmeasured:
            page.emit(f"- {names.operation(goal.family)}, {names.PATHS[goal.kind]}, Pellimore / "
                      f"{names.system(goal.against)}: not measured in this run.")
        if missed or unmeasured:
            page.emit()
    if not results.platforms:
        page.emit("No goal could be checked: no benchmark of the library was found.")
        page.emit()


# ---- the full tables


def peer_differences(page, results):
    present = [peer for peer in PEERS if any(k[0] == peer for k in results.by_platform.get("", {}))]
    if not present:
        return
    page.emit("The peers post the same trivial work, storing a value into an object on the main thread: " +
              "; ".join(f"{names.system(peer)}: {names.PEER_WAYS[peer]}" for peer in present) + ". What differs:")
    page.emit()
    page.emit("- The peers wake a sleeping event loop when they post: GLib and Qt's GLib event loop write to their "
              "wake-up descriptor on every post, Qt's own event loop once per batch the loop has not yet seen "
              "(counted with strace: 16,451 and 1,091 `write` calls for 16,384 posts in 1,024 rounds), and each of "
              "their event-loop turns polls and reads that descriptor, two system calls that the rows of 16 calls a "
              "worker between turns share among only 16 deliveries per worker. The plug-in only registers a "
              "background task and relies on the host's event loop polling its tasks.")
    page.emit("- The plug-in takes a reference on the target and checks, on delivery, that it still belongs to a "
              "live window; the peers' trivial work takes no reference and checks nothing.")
    page.emit("- A GLib callback gets one pointer, so each GLib call also allocates and frees a small record "
              "holding the receiver and the value.")
    page.emit()


def comparison(page, results, platform, path, counter, title):
    """Tables of one counter: the library and its floor, then the library and the peers, each with only
    the rows where every one of its subjects was measured; a row measured for the library alone goes in
    a table of its own, and a row the library was not measured on is named as such."""
    keys = results.keys(platform, path)

    def at(subject, key):
        return results.get(platform, subject, key[0], path, key[1], key[2], counter)

    rows_measured = [key for key in keys if any(at(s, key) is not None for s in SUBJECTS)]
    if not rows_measured:
        return
    for others, which in ((["Floor"], "the library and its floor"), (PEERS, "the library and the peers")):
        groups = {}
        for key in rows_measured:
            present = tuple(s for s in others if at(s, key) is not None)
            if at("Pellimore", key) is not None and present:
                groups.setdefault(present, []).append(key)
        for present, rows_keys in groups.items():
            page.emit(f"**{title}: {which}** (ns, median and range over the repetitions)")
            page.emit()
            header = ["operation", "way", "workers", "Pellimore"] + [names.system(s) for s in present] + \
                [f"Pellimore / {names.system(s)}" for s in present]
            rows, marks = [], set()
            for key in rows_keys:
                mine = at("Pellimore", key)
                ratios = [floor_ratio_cell(mine, at(s, key), marks) if s == "Floor" else ratio_text(mine, at(s, key))
                          for s in present]
                rows.append([names.operation_short(key[0]), names.mode(key[1]), str(key[2]), mine.text()] +
                            [at(s, key).text() for s in present] + ratios)
            table(page, header, rows)
            note = below_one_note(results, marks, platform)
            if note:
                page.emit(note)
                page.emit()
    alone = [key for key in rows_measured
             if at("Pellimore", key) is not None and all(at(s, key) is None for s in SUBJECTS[1:])]
    if alone:
        page.emit(f"**{title}: the library alone** (ns, median and range over the repetitions)")
        page.emit()
        table(page, ["operation", "way", "workers", "Pellimore"],
              [[names.operation_short(key[0]), names.mode(key[1]), str(key[2]), at("Pellimore", key).text()]
               for key in alone])
    missing = [key for key in rows_measured if at("Pellimore", key) is None]
    if missing:
        page.emit("Not measured for the library (see the errors at the end): " +
                  ", ".join(f"{names.operation_short(k[0])}, {names.mode(k[1])}, {names.workers(k[2])}"
                            for k in missing) + ".")
        page.emit()


def memory(page, results, platform):
    rows_found = [(key, counters) for key, counters in sorted(results.by_platform[platform].items())
                  if key[2] == "Memory"]
    if not rows_found:
        return False
    rows = []
    sentences = []
    for key, c in rows_found:
        def shown(name, scale=1.0, digits=1):
            figure = c.get(name)
            return figure.scaled(scale).text(digits) if measured(figure) else "not reported"
        request, job = c.get("request_bytes"), c.get("job_bytes")
        asked = f"{request.median + job.median:.0f} ({request.median:.0f} + {job.median:.0f})" \
            if measured(request) and measured(job) else "not reported"
        rows.append([names.system(key[0]), names.operation_short(key[1]), names.mode(key[3]),
                     shown("bytes_per_pending"), asked, shown("peak_bytes", 1024 * 1024),
                     shown("request_usable_bytes", digits=0), shown("job_usable_bytes", digits=0)])
        held = c.get("bytes_per_pending")
        if key[0] == "Pellimore" and measured(held) and measured(request) and measured(job):
            sentences.append(f"Each call waiting holds {held.median:.0f} bytes of the allocator's for the "
                             f"{request.median + job.median:.0f} it asks for (a {request.median:.0f}-byte request "
                             f"and a {job.median:.0f}-byte job): each block is rounded up to a size the allocator "
                             "keeps, with its header.")
    page.emit("Bytes the allocator holds for calls left pending by one worker, counted by the allocator itself (every "
              "arena, block headers and rounding included), against the blocks a waiting call asks for (the "
              "library's request and job records, whose sizes the benchmark reads from the library's code); and "
              "what the allocator makes of a block of each size.")
    page.emit()
    table(page, ["system", "operation", "waiting", "held per waiting call (bytes)", "asked for (bytes): request + job",
                 "peak (MiB)", "usable in the request's block", "usable in the job's block"], rows)
    for sentence in sentences:
        page.emit(sentence)
        page.emit()
    return True


def instructions(page, results):
    found = results.instructions
    if not found["counts"]:
        return
    page.emit("Instructions per call, counted by valgrind's callgrind on the bare host (`scripts/bench-profile.sh`): "
              "exact and the same on any machine, where the timings above move with the machine's load. Direct: one "
              "call on the main thread; on a worker: one deferred call on its worker; delivery: the task body on the "
              "main thread, from the task's removal to the last free. Both columns include the host's own work and "
              "the allocator's. The test `InstructionCounts.WithinBoundsOfFloors` (tests/perf/) holds every ratio "
              "under the bound tests/perf/instruction_bounds.txt gives it.")
    page.emit()
    path_words = {"Direct": "direct call", "Worker": "call on a worker", "Delivery": "delivery"}
    table(page, ["operation", "path", "Pellimore", "floor", "Pellimore / floor"],
          [[names.operation_short(family), path_words.get(path, path), str(library), str(floor),
            f"{library / floor:.2f}"] for (family, path), (library, floor) in found["counts"].items()])
    if found["atomics"]:
        own = {}
        for (family, path), (_, mine, _) in found["atomics"].items():
            own.setdefault(path, set()).add(round(mine))
        summary = "; ".join(f"{path_words.get(path, path)}: {', '.join(str(v) for v in sorted(values))}"
                            for path, values in own.items())
        page.emit("Atomic operations per call (callgrind's global bus events: a locked instruction or an exchange; "
                  "the release store that publishes a job makes none), in the same runs. The floor's are the host's "
                  "and the allocator's, which the library's path makes too; the script fails when the floor makes "
                  "any more than the library's path less the library's own, so a floor made dearer (a fence, a "
                  f"locked count) cannot flatter the library. The library's own code makes, per {summary}.")
        page.emit()
        table(page, ["operation", "path", "Pellimore", "of them in Pellimore's own code", "floor"],
              [[names.operation_short(family), path_words.get(path, path), f"{a:.2f}", f"{b:.2f}", f"{c:.2f}"]
               for (family, path), (a, b, c) in found["atomics"].items()])
    merged = [line for line in found["text"].splitlines()
              if line.startswith("| ") and not line.startswith("| family") and line.count("|") == 5]
    if merged:
        page.emit("With merging on (one worker's calls in bursts of 100, the main thread running a turn after each, "
                  "so each burst of a state change is one request and every dialog its own): instructions per call "
                  "on the worker and per request delivered.")
        page.emit()
        rows = []
        for line in merged:
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            rows.append([names.operation_short(cells[0])] + cells[1:])
        table(page, ["operation", "on the worker, per call", "delivery, per request", "calls per request"], rows)


def other(page, results):
    if not results.other:
        return
    page.emit("Time per iteration and the counters each benchmark reports, by program; benchmarks that report the "
              "same counters share a table.")
    page.emit()
    groups = {}
    for name in sorted(results.other):
        counters = tuple(sorted(key for key in results.other[name] if key != "time_ns"))
        groups.setdefault((results.sources.get(name, ""), counters), []).append(name)
    for (source, counters), group in sorted(groups.items()):
        page.emit(f"**{names.program(source)}** (`{source}`)")
        page.emit()
        rows = [[names.benchmark(name), results.other[name]["time_ns"].text(1)] +
                [results.other[name][c].text(1) for c in counters] for name in group]
        table(page, ["benchmark", names.counter("time_ns")] + [names.counter(c) for c in counters], rows)
    request = results.other.get("BM_SetValueDeferredFromWorker/ViaRegisteredPointer", {}).get("request_bytes")
    job = results.other.get("BM_SetValueDeferredFromWorker/ViaRegisteredPointer", {}).get("job_bytes")
    if measured(request) and measured(job):
        page.emit(f"What a waiting call asks for, {request.median + job.median:.0f} bytes, is the sizes of the two "
                  "records; what the allocator holds for it is larger (see Memory).")
        page.emit()


def errors(page, results):
    if not results.errors:
        return
    page.emit("## Benchmarks that reported an error")
    page.emit()
    for error in results.errors:
        page.emit(f"- {error}")
    page.emit()


def trace_gate(page, results):
    if "BM_TraceLineOff" in results.other and "BM_EmptyLoopBaseline" in results.other:
        off = results.other["BM_TraceLineOff"]["time_ns"]
        empty = results.other["BM_EmptyLoopBaseline"]["time_ns"]
        page.emit(f"The trace gate with the trace off: {names.benchmark('BM_TraceLineOff')} takes {off.text(2)} ns "
                  f"against {empty.text(2)} ns for {names.benchmark('BM_EmptyLoopBaseline')}, ratio "
                  f"{ratio_text(off, empty)}; the direct calls below carry every gate of their trace lines.")
        page.emit()
