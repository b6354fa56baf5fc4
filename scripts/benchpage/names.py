"""Every name the page gives a system, a benchmark or a figure, in words, once.

The benchmarks' own names (bench/README.md) are for programs; tables and
plots use these, so that a system is called the same everywhere on the page.
A name missing here is shown as it is.
"""

import re

# The subjects of the structured benchmarks, and the systems of the flood.
SYSTEMS = {
    "Pellimore": "Pellimore",
    "Floor": "floor",
    "QtQueued": "Qt with GLib's event loop",
    "QtQueuedNoGlib": "Qt with its own event loop",
    "GLibInvoke": "GLib invoke",
    "GLibIdle": "GLib idle source",
    "MergingOn": "Pellimore with merging on",
    "MergingOff": "Pellimore with merging off",
    "HandThrottle": "hand throttle losing the last value",
    "HandThrottlePostingLast": "hand throttle posting the last value",
}

# What each peer does, for the sections that compare with them.
PEER_WAYS = {
    "QtQueued": "`QMetaObject::invokeMethod(receiver, lambda, Qt::QueuedConnection)` on a worker, "
                "`QCoreApplication::processEvents()` on the main thread, with Qt's default event loop (GLib's)",
    "QtQueuedNoGlib": "the same with `QT_NO_GLIB=1`: Qt's own event loop",
    "GLibInvoke": "`g_main_context_invoke` on the default main context, which the main thread owns, drained by "
                  "`g_main_context_iteration`",
    "GLibIdle": "`g_idle_add`, drained the same way",
}

# The operations (families), as the first table says them and as a table's column says them.
OPERATIONS = {
    "Integer": "Set a progress bar's value",
    "Boolean": "Enable or disable a control",
    "String": "Set a label's text",
    "Rectangle": "Repaint part of a text field",
    "Cell": "Repaint a list-box cell",
    "Dialog": "Show a message dialog",
}
OPERATIONS_SHORT = {
    "Integer": "progress bar's value",
    "Boolean": "control enabled",
    "String": "label's text",
    "Rectangle": "text field's part repainted",
    "Cell": "list-box cell repainted",
    "Dialog": "message dialog shown",
}

# The three paths of a call the summary compares.
PATHS = {
    "direct": "on the main thread",
    "worker": "from a worker: the worker's cost",
    "delivery": "from a worker: the main thread's cost to deliver it",
}
PATHS_SHORT = {
    "direct": "direct call",
    "worker": "call on a worker",
    "delivery": "delivery",
}

# The ways of posting and the other modes.
MODES = {
    "TraceOff": "trace off",
    "TraceOn": "trace on",
    "Steady16": "16 calls a worker between turns",
    "Backlog65536": "65,536 calls queued, then delivered",
}

# The flood's kinds of text.
TEXTS = {
    "ShortTexts": "texts of a few bytes",
    "Texts16KiB": "texts of 16 KiB",
}

# The other benchmarks, by their own names, and their counters.
BENCHMARKS = {
    "BM_SetValueOnMainThreadViaHostCall":
        "a progress bar's value set on the main thread, through the simulated host's dispatch",
    "BM_SetValueOnMainThreadViaRegisteredPointer":
        "a progress bar's value set on the main thread, through the function the plug-in registered",
    "BM_SetValueDeferredFromWorker/ViaHostCall":
        "256 values set from a worker, through the simulated host's dispatch",
    "BM_SetValueDeferredFromWorker/ViaRegisteredPointer":
        "256 values set from a worker, through the function the plug-in registered",
    "BM_PumpDeferredSetValue": "256 waiting values delivered by the simulated host's event loop",
    "BM_EmptyLoopBaseline": "an empty loop turn",
    "BM_TraceLineOff": "a trace line, the trace off",
    "BM_TraceLineOnPlain": "a trace line, the trace on: a label",
    "BM_TraceLineOnTwoText": "a trace line, the trace on: two texts",
    "BM_TraceLineOnSigned32": "a trace line, the trace on: a 32-bit number",
    "BM_TraceLineOnSigned64": "a trace line, the trace on: a 64-bit number",
    "BM_TraceLineOnPointer": "a trace line, the trace on: a pointer",
    "BM_TraceLineOnCutToMaximum": "a trace line, the trace on: a text twice the line limit, cut",
}
COUNTERS = {
    "time_ns": "time (ns)",
    "ns_per_request": "per call (ns)",
    "request_bytes": "request record (bytes)",
    "job_bytes": "job record (bytes)",
    "bytes_per_pending_request": "asked for per waiting call (bytes)",
}
PROGRAMS = {
    "pellimore_operations_bench": "The plug-in in the simulated host",
    "pellimore_trace_bench": "The trace",
}


def system(name):
    return SYSTEMS.get(name, name)


def mode(name):
    """A mode in words; PendingN is "N waiting"."""
    if name in MODES:
        return MODES[name]
    pending = re.fullmatch(r"Pending([0-9]+)", name)
    if pending:
        return f"{int(pending.group(1)):,} waiting"
    return name


def operation(family):
    return OPERATIONS.get(family, family)


def operation_short(family):
    return OPERATIONS_SHORT.get(family, family)


def texts(name):
    return TEXTS.get(name, name)


def benchmark(name):
    return BENCHMARKS.get(name, name)


def counter(name):
    return COUNTERS.get(name, name.replace("_", " "))


def program(name):
    return PROGRAMS.get(name, name)


def workers(count):
    return f"{count} worker" + ("" if count == 1 else "s")


def platform(name):
    """"" is the native build; another platform is named as it is (Wine)."""
    return name or "native"
