// Whether a control or window still belongs to a live window.
//
// A heuristic over the host's object model: a window is alive while it
// reports a non-zero ControlCount, a control while its window is, and any
// other object (a dialog, or null) passes.
#pragma once

#include "host/host_types.h"

bool IsValidControl(HostObject object);
bool IsValidWindow(HostObject window);
