// Other platforms have no Win32 windows to show.
#include <stdexcept>

#include "simhost/ui_backend.h"

namespace simhost {

std::unique_ptr<UiBackend> NewWin32Ui() {
  throw std::logic_error("real Win32 windows exist only in the Windows build of the simulated host");
}

Win32Ui* AsWin32Ui(UiBackend*) { return nullptr; }

}  // namespace simhost
