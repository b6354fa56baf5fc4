// Drawing the demo's windows in the terminal. On a terminal the frame is
// redrawn in place; otherwise (a pipe, a file, a log) each change becomes one
// plain line, at most one every few dozen milliseconds, so the output stays
// readable. Either way a frame is drawn only when it changed, and at most
// once per short period unless asked to draw now.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "scene.h"

namespace demo {

// "1 task", "2 tasks": the count and the word that goes with it.
std::string Counted(size_t count, const char* one, const char* many);

// "[#########.........]  45%" for a value between minimum and maximum.
std::string ProgressBar(int64_t value, int64_t minimum, int64_t maximum, int width);

class TerminalView {
 public:
  // `mayRedraw` false keeps to plain lines even on a terminal, for when other
  // output (the trace) shares the screen.
  explicit TerminalView(bool mayRedraw);

  // Shows the frame if it differs from the one shown last; `now` draws it
  // even if the last line was printed only a moment ago.
  void Draw(const Frame& frame, bool now = false);
  // An event, printed above the frame.
  void Note(const std::string& line);

 private:
  void EraseFrame();

  bool interactive_ = false;
  std::string shown_;      // the frame as last drawn
  size_t shownLines_ = 0;  // its height on screen, when redrawn in place
  std::chrono::steady_clock::time_point shownAt_{};
};

}  // namespace demo
