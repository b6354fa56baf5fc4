// Process-wide state fixed by the entry point on the host's main thread.
//
// Everything here except DebugEnabled is written once, before the host can
// call any of the library's methods, and only read afterwards; the one
// exception is MainThreadId in a child forked from the main thread, where
// the child's only thread rewrites it before anything else runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/host_types.h"

extern HostResolverFn HostResolver;
extern double HostVersion;
extern uint32_t PluginApiVersion;
extern const char* PluginName;
extern uint32_t MainThreadId;
// The trace switch; flipped at any time through the Debugging property.
extern std::atomic<bool> DebugEnabled;

// Records the plug-in name, reads the trace switch from the environment and
// takes the calling thread as the main thread.
void InitPluginState(const char* name);

// The plug-in interface version spoken with a host of the given version.
uint32_t PluginApiVersionFor(double hostVersion);

// Whether an environment value asks for the trace: "1", "true" or "yes",
// ignoring letter case, and nothing else.
bool IsTraceSwitchValue(const char* value);

// True on the host's main thread.
bool OnMainThread();
