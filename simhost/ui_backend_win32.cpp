// The Win32 backend, on Windows builds.
#include "simhost/win32_ui.h"

namespace simhost {

std::unique_ptr<UiBackend> NewWin32Ui() { return std::make_unique<Win32Ui>(); }

Win32Ui* AsWin32Ui(UiBackend* ui) { return dynamic_cast<Win32Ui*>(ui); }

}  // namespace simhost
