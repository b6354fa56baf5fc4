// The plug-in writes its trace to the debugger output. Elsewhere than on
// Windows that is standard error already; on Windows the demo catches the
// debugger output and forwards it to standard error, so "KZRDEBUG=1" shows
// the trace the same way everywhere.
#pragma once

#include <cstddef>
#include <memory>

#include "simhost/trace_capture.h"

namespace demo {

class TraceEcho {
 public:
  TraceEcho();
  // Writes the lines caught since the last call to standard error.
  void Forward();

 private:
  std::unique_ptr<simhost::TraceCapture> capture_;  // only where the trace needs catching
  size_t forwarded_ = 0;
};

}  // namespace demo
