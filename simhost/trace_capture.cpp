// Platform-specific trace capture.
#include "simhost/trace_capture.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace simhost {

#if defined(_WIN32)

namespace {

// Collects the lines written while a TraceCapture lives, on Windows through a process-wide list
// filled by an exception handler, elsewhere through a temporary file standing in for standard
// error. The constructor starts the redirection, Lines() copies what has arrived so far, and the
// destructor undoes it. PointerInTraceLine then reads an address out of one such line.
std::mutex g_linesMutex;
std::vector<std::string>* g_lines = nullptr;

LONG CALLBACK ReadDebugOutput(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The parameters are the length including the terminator, and the text.
  auto length = static_cast<size_t>(record->ExceptionInformation[0]);
  auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  std::lock_guard<std::mutex> lock(g_linesMutex);
  // Drops the terminator: length 6 for "hello" keeps 5 characters. The zero test stops the
  // unsigned subtraction from wrapping.
  if (g_lines != nullptr && text != nullptr) g_lines->emplace_back(text, length > 0 ? length - 1 : 0);
  // Marks the exception as handled, so the thread that raised it carries on.
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

TraceCapture::TraceCapture() {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  if (g_lines != nullptr) throw std::logic_error("one trace capture at a time");
  g_lines = new std::vector<std::string>();
  handler_ = AddVectoredExceptionHandler(1, ReadDebugOutput);
}

TraceCapture::~TraceCapture() {
  // Unhook before deleting; a handler call still waiting for the mutex then finds g_lines null and
  // stores nothing.
  RemoveVectoredExceptionHandler(handler_);
  std::lock_guard<std::mutex> lock(g_linesMutex);
  delete g_lines;
  g_lines = nullptr;
}

std::vector<std::string> TraceCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  return *g_lines;
}

#else

TraceCapture::TraceCapture() {
  std::fflush(stderr);
  char path[] = "/tmp/pellimore-trace-XXXXXX";
  captureDescriptor_ = mkstemp(path);
  if (captureDescriptor_ < 0) throw std::runtime_error("cannot create a trace file");
  // The open descriptor keeps the nameless file alive until it is closed.
  unlink(path);
  savedDescriptor_ = dup(STDERR_FILENO);
  dup2(captureDescriptor_, STDERR_FILENO);
}

TraceCapture::~TraceCapture() {
  std::fflush(stderr);
  dup2(savedDescriptor_, STDERR_FILENO);
  close(savedDescriptor_);
  close(captureDescriptor_);
}

std::vector<std::string> TraceCapture::Lines() const {
  std::string text;
  char buffer[65536];
  off_t offset = 0;
  ssize_t got;
  // pread leaves the file position alone; standard error shares it, so later writes still append.
  while ((got = pread(captureDescriptor_, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
  // Each write of the plug-in is one line followed by its line end.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Keeps an unfinished last line: "a\nb" gives "a" and "b", while "a\n" gives only "a".
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

#endif

const void* PointerInTraceLine(const std::string& line) {
  size_t blank = line.rfind(' ');
  std::string value = blank == std::string::npos ? line : line.substr(blank + 1);
  if (value == "(nil)") return nullptr;
  // Base 16 accepts digits with or without "0x", so "label 0x1F" and "label 001F" both give 0x1F.
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(std::strtoull(value.c_str(), nullptr, 16)));
}

}  // namespace simhost
