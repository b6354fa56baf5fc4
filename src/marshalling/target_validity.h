// Whether a request's target still belongs to a live window.
//
// A heuristic over the host's object model: a window is alive while it
// reports a non-zero ControlCount, and a control while its window is.
#pragma once

#include "host/host_types.h"

// The check for any target, despite its name, which the host contract fixes
// and the trace writes: a control passes while its window is alive, a window
// is tested as a window (IsValidWindow), and any other object (a dialog) and
// null pass.
bool IsValidControl(HostObject object);

// Whether `window` is not null and reports a non-zero ControlCount.
bool IsValidWindow(HostObject window);
