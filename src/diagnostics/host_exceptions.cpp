// Host exceptions: creation, raising, and the table that maps standard C++
// exceptions onto host exception classes.
#include "diagnostics/host_exceptions.h"

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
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
  std::string_view description = what ? what : "";
  TranslationRow row = RowFor(exception);
  // This runs inside a catch handler: building the message must not throw
  // out of it, so a failure to build it drops the report instead.
  try {
    std::string message = row.stem;
    if (description.empty()) {
      message += '.';
    } else {
      message += ": ";
      message += description;
    }
    RaiseReportOfFailure(row.className, message.c_str());
  } catch (...) {
  }
}
