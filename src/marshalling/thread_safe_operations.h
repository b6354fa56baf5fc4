// The thread-safe operations the host program calls.
//
// Each may be called from any thread. On the main thread it acts at once,
// after checking its target; on any other thread it records the work in a
// request and returns without waiting. The host calls them with the target
// first, then the declared parameters: integers as signed 64-bit, booleans
// as one byte, text as a host string.
#pragma once

#include <cstdint>

#include "host/host_types.h"

extern "C" {

void SetValueThreadSafeKZR(HostObject control, int64_t value);
void SetMaximumThreadSafeKZR(HostObject control, int64_t value);
void SetMinimumThreadSafeKZR(HostObject control, int64_t value);
void SetTextThreadSafeKZR(HostObject control, HostString text);
void SetEnabledThreadSafeKZR(HostObject control, uint8_t value);
void SetVisibleThreadSafeKZR(HostObject control, uint8_t value);
void RefreshThreadSafeKZR(HostObject control, uint8_t eraseBackground);
void InvalidateThreadSafeKZR(HostObject control, uint8_t eraseBackground);
void InvalidateThreadSafe2KZR(HostObject control, int64_t x, int64_t y, int64_t width, int64_t height,
                              uint8_t eraseBackground);
void InvalidateCellThreadSafeKZR(HostObject listbox, int64_t row, int64_t column);
void WindowRefreshThreadSafeKZR(HostObject window, uint8_t eraseBackground);
void WindowRefreshRectThreadSafeKZR(HostObject window, int64_t x, int64_t y, int64_t width, int64_t height,
                                    uint8_t eraseBackground);
void WindowInvalidateThreadSafeKZR(HostObject window, uint8_t eraseBackground);
void WindowInvalidateRectThreadSafeKZR(HostObject window, int64_t x, int64_t y, int64_t width, int64_t height,
                                       uint8_t eraseBackground);
void ShowModalThreadSafeKZR(HostObject dialog);
void ShowModalWithinThreadSafeKZR(HostObject dialog, HostObject parent);

// Merging of deferred state changes, off by default; any thread, any time.
void SetMergingThreadSafeKZR(uint8_t value);

// The process's counts of deferred calls and their requests (any thread;
// never a host call). Once drained: deferred - merged = delivered + dropped.
int64_t CallsDeferredThreadSafeKZR();
int64_t CallsMergedThreadSafeKZR();
int64_t CallsRefusedThreadSafeKZR();
int64_t RequestsDeliveredThreadSafeKZR();
int64_t RequestsDroppedThreadSafeKZR();
int64_t RequestsPendingThreadSafeKZR();
int64_t MostRequestsPendingThreadSafeKZR();
int64_t LongestWaitThreadSafeKZR();  // microseconds, of requests queued while merging was on

}  // extern "C"
