// The library's 8-bit texts turned into host strings.
#pragma once

#include <cstdint>

#include "host/host_types.h"

// A host string of the text up to its NUL, or null for a null or empty text.
// The caller owns the returned reference.
HostString CString2RB(const char* text, uint32_t encoding);

// A host string of `length` bytes. Null bytes, a non-positive length or a
// length the host cannot take give null. No exception leaves this function:
// one that arises while the host builds the string is raised in the host
// program as a host exception instead.
HostString REALBuildUnicodeString(const char* bytes, int64_t length, uint32_t encoding);

// As CString2RB, but a failure while the host builds the string only gives
// null. Reports of such failures build their messages with it.
HostString CString2RBWithoutReport(const char* text, uint32_t encoding);
