// Raising host exceptions, and translating the library's own C++ exceptions
// into them so that none ever crosses into the host.
#pragma once

#include <exception>

// Raises an exception of the named host class (or RuntimeException when the
// host has no such class) with the message and ErrorNumber 0. The exception
// takes effect in the host program once the library returns to it; this
// function itself returns normally.
void RaiseHostException(const char* className, const char* messageText);

// As RaiseHostException, for reporting a failure to build a host string:
// the message is built by the builder that never reports, so a failure to
// build it too raises the exception with a null message and goes no deeper.
void RaiseReportOfFailure(const char* className, const char* messageText);

// Raises the host exception that corresponds to a standard C++ exception
// thrown while a host string was built.
void TranslateStandardException(const std::exception& exception);
