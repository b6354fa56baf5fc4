// Host exceptions: creation, raising, and the table that maps standard C++
// exceptions onto host exception classes.
#include "diagnostics/host_exceptions.h"

#include <cstddef>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "diagnostics/host_strings.h"
#include "host/host_entry_points.h"

namespace {

HostObject NewExceptionObject(const char* className) {
  HostObject exception = PluginNewInstance(className);
  if (exception == nullptr) exception = PluginNewInstance("RuntimeException");
  return exception;
}

// Raises an already converted message, then releases it (a null message
// is raised as such and needs no release).
void RaiseWithMessage(const char* className, HostString message) {
  HostObject exception = NewExceptionObject(className);
  if (exception != nullptr) {
    REALSetPropValueString(exception, "Message", message);
    REALSetPropValueInteger(exception, "ErrorNumber", 0);
    RuntimeRaiseException(exception);
    REALUnlockObject(exception);
  }
  if (message != nullptr) REALUnlockString(message);
}

// Room for a row's stem, ": " and a description of any reasonable length.
constexpr size_t kTranslatedMessageCapacity = 1024;

struct TranslationRow {
  const char* stem;
  const char* className;
};

// First match wins, by run-time type, so derived kinds take their base's row.
// Illegal casts get their own row ahead of the catch-all.
TranslationRow RowFor(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return {"Failed to allocate memory", "OutOfMemoryException"};
  if (dynamic_cast<const std::range_error*>(&e) || dynamic_cast<const std::out_of_range*>(&e)) {
    return {"C++ reports range error", "OutOfBoundsException"};
  }
  if (dynamic_cast<const std::overflow_error*>(&e)) return {"C++ reports overflow error", "OutOfBoundsException"};
  if (dynamic_cast<const std::underflow_error*>(&e)) return {"C++ reports underflow error", "OutOfBoundsException"};
  if (dynamic_cast<const std::bad_cast*>(&e)) return {"C++ Illegal Cast Exception", "IllegalCastException"};
  return {"C++ Exception", "RuntimeException"};
}

}  // namespace

void RaiseHostException(const char* className, const char* messageText) {
  RaiseWithMessage(className, CString2RB(messageText, kTextEncodingUTF8));
}

void RaiseReportOfFailure(const char* className, const char* messageText) {
  RaiseWithMessage(className, CString2RBWithoutReport(messageText, kTextEncodingUTF8));
}

void TranslateStandardException(const std::exception& exception) {
  const char* what = exception.what();
  const char* description = what ? what : "";
  TranslationRow row = RowFor(exception);
  // This runs inside a catch handler, often because memory ran out, so the
  // message is formatted on the stack: nothing here allocates or throws. A
  // description too long for the buffer is cut short.
  char message[kTranslatedMessageCapacity];
  if (description[0] == '\0') {
    std::snprintf(message, sizeof message, "%s.", row.stem);
  } else {
    std::snprintf(message, sizeof message, "%s: %s", row.stem, description);
  }
  RaiseReportOfFailure(row.className, message);
}
