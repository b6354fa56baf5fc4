// Calling a host object's method by its declaration, on the main thread.
// The method is looked up anew on every call; a host without it makes the
// call a no-op.
#pragma once

#include <cstdint>

#include "host/host_types.h"

void CallMethod(HostObject object, const char* declaration, uint8_t value);
void CallMethod(HostObject object, const char* declaration, int64_t x, int64_t y, int64_t width, int64_t height,
                uint8_t value);
void CallMethod(HostObject object, const char* declaration, int64_t a, int64_t b);
// Functions returning an object (dialogs returning their button): the result
// is released at once, unseen.
void CallFunction1(HostObject object, const char* declaration);
void CallFunction2(HostObject object, const char* declaration, HostObject other);
