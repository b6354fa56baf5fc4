// Work recorded off the main thread and performed later on it: the creators
// and the dispatcher. The record and its kinds are in request_record.h.
#pragma once

#include "host/host_types.h"
#include "marshalling/request_record.h"

// Creators: called off the main thread with a non-null target. Each records
// the call, takes references on what it names (wherever the host can) and
// schedules the work. When the work cannot be scheduled the references are
// given back and the caller gets a host exception instead.
void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, int64_t value);
void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, HostString value);
void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, uint8_t value);
void CallMethodThreadSafeKZR(HostObject target, const char* declaration, uint8_t value);
void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t x, int64_t y, int64_t width,
                             int64_t height, uint8_t value);
void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t row, int64_t column);
void CallFunction1ThreadSafeKZR(HostObject target, const char* declaration);
void CallFunction2ThreadSafeKZR(HostObject target, const char* declaration, HostObject other);

// The dispatcher, the task body of a request with a job of its own: on the
// main thread, delivers the request.
extern "C" void PerformOnMainThread(void* request);
