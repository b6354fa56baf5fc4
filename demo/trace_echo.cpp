// Forwarding the debugger output to standard error, on Windows only.
#include "trace_echo.h"

#include <cstdio>
#include <string>
#include <vector>

namespace demo {

TraceEcho::TraceEcho() {
#if defined(_WIN32)
  capture_ = std::make_unique<simhost::TraceCapture>();
#endif
}

void TraceEcho::Forward() {
  if (!capture_) return;
  std::vector<std::string> lines = capture_->Lines();
  for (; forwarded_ < lines.size(); ++forwarded_) std::fprintf(stderr, "%s\n", lines[forwarded_].c_str());
  std::fflush(stderr);
}

}  // namespace demo
