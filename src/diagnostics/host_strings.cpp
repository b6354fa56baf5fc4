// Building host strings, and the guard that keeps C++ exceptions out of the
// host while doing so.
#include "diagnostics/host_strings.h"

#include <cstring>
#include <exception>

#include "diagnostics/host_exceptions.h"
#include "diagnostics/trace.h"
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

// Whether a failure to build a string is reported to the host program. The
// report's own message is built without reporting, so a host whose string
// construction keeps failing raises that report with a null message instead
// of recursing, and no state outlives the call.
enum class OnFailure { kReport, kStaySilent };

HostString BuildGuarded(const char* bytes, int64_t length, uint32_t encoding, OnFailure onFailure) {
  if (bytes == nullptr || length <= 0) return nullptr;
  try {
    if (length > kMaxHostStringLength) {
      PELLIMORE_TRACE("Count too big for REALBuildUnicodeString.");
      return nullptr;
    }
    return BuildOnHost(bytes, static_cast<int32_t>(length), encoding);
  } catch (const std::exception& e) {
    if (onFailure == OnFailure::kReport) TranslateStandardException(e);
  } catch (...) {
    if (onFailure == OnFailure::kReport) {
      PELLIMORE_TRACE("Unnamed C++ Exception.");
      RaiseReportOfFailure("RuntimeException", "Sorry, but there was an unnamed C++ Exception.");
    }
  }
  return nullptr;
}

}  // namespace

HostString CString2RB(const char* text, uint32_t encoding) {
  if (text == nullptr) return nullptr;
  return REALBuildUnicodeString(text, static_cast<int64_t>(std::strlen(text)), encoding);
}

HostString REALBuildUnicodeString(const char* bytes, int64_t length, uint32_t encoding) {
  return BuildGuarded(bytes, length, encoding, OnFailure::kReport);
}

HostString CString2RBWithoutReport(const char* text, uint32_t encoding) {
  if (text == nullptr) return nullptr;
  return BuildGuarded(text, static_cast<int64_t>(std::strlen(text)), encoding, OnFailure::kStaySilent);
}
