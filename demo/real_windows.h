// The demo on real windows (Windows builds): the simulated host shows the
// scene as Win32 windows, message dialogs close themselves after a moment so
// the run ends by itself, and screenshots can be written along the way.
// Elsewhere only RealWindowsAvailable says anything: that there are none.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "scene.h"
#include "simhost/host.h"

namespace demo {

bool RealWindowsAvailable();

// Dialogs press their own button this long after they come up; `turn` runs
// on every turn of a dialog's modal loop.
void PrepareRealWindows(simhost::Host& host, unsigned dialogMilliseconds, const std::function<void()>& turn);

// Writes these windows, and the dialog that is up if any, as one 24-bit BMP
// file. False if nothing was written.
bool CaptureRealWindows(simhost::Host& host, const std::vector<const simhost::Object*>& windows,
                        const std::string& path);

// What the main window's controls show, read back from Windows, and the
// dialogs shown, for the summary; `agrees` says whether the bar and the
// label show what the host recorded as set on them.
struct ReadBack {
  std::string text;
  bool agrees = false;
  size_t tasksServedByDialogs = 0;  // by their own modal loops, while they were up
};
ReadBack RealWindowsReadBack(simhost::Host& host, const Scene& scene);

}  // namespace demo
