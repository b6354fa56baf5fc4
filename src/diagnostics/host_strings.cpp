// Building host strings, and the guard that keeps C++ exceptions out of the
// host while doing so.
#include "diagnostics/host_strings.h"

#include <cstring>
#include <exception>

#include "diagnostics/debug_log.h"
#include "diagnostics/host_exceptions.h"
#include "host/host_entry_points.h"
#include "host/host_versions.h"
#include "host/startup_state.h"

namespace {

// Host string lengths are 32-bit.
constexpr int64_t kMaxHostStringLength = 0x7FFFFFFF;

HostString BuildOnHost(const char* bytes, int32_t length, uint32_t encoding) {
  if (HostVersion >= kFirstHostWithEncodedStrings) {
    return REALBuildStringWithEncoding(bytes, length, encoding);
  }
  HostString string = REALBuildString(bytes, length);
  if (string != nullptr) REALSetStringEncoding(string, encoding);
  return string;
}

// Set while this thread reports a failed string build. Reporting builds the
// exception's message with the same construction; if that fails too, the
// failure is not reported again, or a host whose string construction keeps
// failing would recurse without end.
thread_local bool t_reportingStringFailure = false;

// Neither report throws, so the flag is always cleared again.
void ReportStandardException(const std::exception& exception) {
  t_reportingStringFailure = true;
  TranslateStandardException(exception);
  t_reportingStringFailure = false;
}

void ReportUnnamedException() {
  t_reportingStringFailure = true;
  KZR_TRACE("Unnamed C++ Exception.");
  RaiseHostException("RuntimeException", "Sorry, but there was an unnamed C++ Exception.");
  t_reportingStringFailure = false;
}

}  // namespace

HostString CString2RB(const char* text, uint32_t encoding) {
  if (text == nullptr) return nullptr;
  return REALBuildUnicodeString(text, static_cast<int64_t>(std::strlen(text)), encoding);
}

HostString REALBuildUnicodeString(const char* bytes, int64_t length, uint32_t encoding) {
  if (bytes == nullptr || length <= 0) return nullptr;
  try {
    if (length > kMaxHostStringLength) {
      KZR_TRACE("Count too big for REALBuildUnicodeString.");
      return nullptr;
    }
    return BuildOnHost(bytes, static_cast<int32_t>(length), encoding);
  } catch (const std::exception& e) {
    // A failure while reporting another gives null and is not reported.
    if (!t_reportingStringFailure) ReportStandardException(e);
  } catch (...) {
    if (!t_reportingStringFailure) ReportUnnamedException();
  }
  return nullptr;
}
