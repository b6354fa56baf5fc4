// Real windows need the Windows build; here there are none.
#include "real_windows.h"

namespace demo {

bool RealWindowsAvailable() { return false; }

void PrepareRealWindows(simhost::Host&, unsigned, const std::function<void()>&) {}

bool CaptureRealWindows(simhost::Host&, const std::vector<const simhost::Object*>&, const std::string&) {
  return false;
}

ReadBack RealWindowsReadBack(simhost::Host&, const Scene&) { return {}; }

}  // namespace demo
