// The terminal drawing. Cursor movement is used only when standard output is
// a terminal that understands it; everything else gets plain lines.
#include "terminal_view.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace demo {
namespace {

// Plain lines no more often than this, so a log shows the run's course
// without a line per event-loop turn; redraws in place a little more often.
constexpr std::chrono::milliseconds kLinePeriod{50};
constexpr std::chrono::milliseconds kRedrawPeriod{20};

bool OutputIsTerminal() {
#if defined(_WIN32)
  // A pipe or a file stops here, before the console's mode is touched.
  if (!_isatty(_fileno(stdout))) return false;
  // Redrawing in place needs the console's escape-sequence mode.
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Other character devices, such as NUL, also pass _isatty; they have no console mode, so they
  // get plain lines.
  if (!GetConsoleMode(console, &mode)) return false;
  // The flag is added to the bits already set. A console that refuses it falls back to plain lines
  // instead of showing raw escape codes.
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string ListState(const Frame& frame) {
  return std::string(frame.listEnabled ? "enabled" : "disabled") + ", " + (frame.listVisible ? "shown" : "hidden");
}

// Draw takes the number of entries as the frame's height on screen, so each entry has to stay a
// single line.
std::vector<std::string> FrameLines(const Frame& frame) {
  return {
      "Downloads",
      "  progress  " + ProgressBar(frame.value, frame.minimum, frame.maximum, 40),
      "  status    " + frame.status,
      "  file      " + frame.file,
      "  files     " + ListState(frame) + "; " + std::to_string(frame.cellsRedrawn) + " cells redrawn",
      "  window    redrawn " + Counted(frame.windowRedraws, "time", "times"),
      std::string("Preview") + (frame.previewOpen ? "" : " (closed)"),
      "  progress  " + ProgressBar(frame.previewValue, 0, frame.previewMaximum, 40),
  };
}

// One line: the Downloads window's bar, label, text field and list box, then
// the Preview window's bar.
std::string FrameLine(const Frame& frame) {
  std::ostringstream line;
  line << "Downloads " << ProgressBar(frame.value, frame.minimum, frame.maximum, 20) << "  status "
       << Quoted(frame.status) << "  file " << Quoted(frame.file) << "  list " << ListState(frame) << ", "
       << Counted(frame.cellsRedrawn, "cell", "cells") << " redrawn  | Preview "
       << ProgressBar(frame.previewValue, 0, frame.previewMaximum, 10) << (frame.previewOpen ? "" : " closed");
  return line.str();
}

}  // namespace

std::string Counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string ProgressBar(int64_t value, int64_t minimum, int64_t maximum, int width) {
  // At least 1, so that an empty or reversed range does not divide by zero.
  int64_t span = std::max<int64_t>(maximum - minimum, 1);
  // Values outside the range are pinned to its ends, which keeps both repeat counts below from
  // going negative.
  int64_t done = std::clamp<int64_t>(value - minimum, 0, span);
  // Multiplied before dividing, as integer division would otherwise give 0 until the end. Rounded
  // down: 99 of 0..100 at width 40 fills 39 cells, and the last one fills only at the maximum.
  int64_t filled = done * width / span;
  int64_t percent = done * 100 / span;
  std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                    std::string(static_cast<size_t>(width - filled), '.') + "] ";
  std::string number = std::to_string(percent) + "%";
  // Pads the number to four characters, "  5%" to "100%", so the columns after it stay put.
  return bar + std::string(4 - std::min<size_t>(number.size(), 4), ' ') + number;
}

// With `mayRedraw` false the output is not even asked about, so the console's mode stays as it
// was.
TerminalView::TerminalView(bool mayRedraw) : interactive_(mayRedraw && OutputIsTerminal()) {}

void TerminalView::EraseFrame() {
  // Each round goes up one line and clears it, which leaves the cursor where the frame began. That
  // works because every frame ends with a newline.
  for (size_t i = 0; i < shownLines_; ++i) std::fputs("\x1b[1A\x1b[2K", stdout);
  shownLines_ = 0;
}

void TerminalView::Draw(const Frame& frame, bool now) {
  auto time = std::chrono::steady_clock::now();
  if (interactive_) {
    std::vector<std::string> lines = FrameLines(frame);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // Tested before `now`, so even an urgent call does not repeat a frame that is already on
    // screen.
    if (text == shown_ && shownLines_ != 0) return;
    // A frame skipped here is not remembered: the next call compares with what is really on
    // screen, so a change held back still appears with the first call after the period.
    if (!now && shownLines_ != 0 && time - shownAt_ < kRedrawPeriod) return;
    EraseFrame();
    std::fputs(text.c_str(), stdout);
    shown_ = text;
    shownLines_ = lines.size();
  } else {
    std::string line = FrameLine(frame);
    if (line == shown_ || (!now && time - shownAt_ < kLinePeriod)) return;
    // Empty only until the first line is printed, so the explanation comes once.
    if (shown_.empty()) {
      std::printf(
          "(a line for each change the main thread draws, at most one every %d ms: the Downloads window's\n"
          " progress bar, status label, file field and list box, then the Preview window's progress bar)\n",
          static_cast<int>(kLinePeriod.count()));
    }
    std::printf("%s\n", line.c_str());
    shown_ = line;
  }
  shownAt_ = time;
  std::fflush(stdout);
}

void TerminalView::Note(const std::string& line) {
  if (interactive_) {
    // The frame is taken away, the note printed in its place and the same frame put back below, so
    // notes pile up above it.
    EraseFrame();
    std::printf("* %s\n", line.c_str());
    std::fputs(shown_.c_str(), stdout);
    // Counted from the text, which gives 0 when no frame has been drawn yet; the next EraseFrame
    // then leaves the note alone.
    shownLines_ = static_cast<size_t>(std::count(shown_.begin(), shown_.end(), '\n'));
  } else {
    std::printf("* %s\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace demo
