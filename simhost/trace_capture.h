// Capturing the plug-in's trace as a debugger would see it.
//
// On Windows the plug-in writes to the debugger output, which raises a
// debug-print exception that a vectored handler reads; elsewhere it writes
// one line per call to standard error, which is redirected to a file while a
// capture is active. Either way Lines() gives the lines without line ends.
#pragma once

#include <string>
#include <vector>

namespace simhost {

class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> Lines() const;

 private:
  int savedDescriptor_ = -1;
  int captureDescriptor_ = -1;
  [[maybe_unused]] void* handler_ = nullptr;  // the vectored handler, on Windows
};

// The address written by a pointer line ("KZR Debug: label 0x..."), parsed
// from its text; the format of "%p" differs between platforms.
const void* PointerInTraceLine(const std::string& line);

}  // namespace simhost
