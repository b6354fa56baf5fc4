// Setting the KZRDEBUG environment variable, which the plug-in reads once,
// while it loads. On Windows a variable cannot hold an empty value: setting
// "" removes it there.
#pragma once

#include <cstdlib>

inline void SetTraceVariable(const char* value) {
#ifdef _WIN32
  _putenv_s("KZRDEBUG", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("KZRDEBUG", value, 1);
  } else {
    unsetenv("KZRDEBUG");
  }
#endif
}

// KZRDEBUG set for the life of the object (to "1" unless told otherwise), so
// a plug-in loaded meanwhile starts with that value; removed afterwards.
class TraceVariable {
 public:
  explicit TraceVariable(const char* value = "1") { SetTraceVariable(value); }
  ~TraceVariable() { SetTraceVariable(nullptr); }
  TraceVariable(const TraceVariable&) = delete;
  TraceVariable& operator=(const TraceVariable&) = delete;
};
