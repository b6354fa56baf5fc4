// The floors: what each benchmarked operation must cost at least, whatever
// library makes it.
//
// Each floor makes the same host calls as the plug-in's operation, in the
// same order and through entry points found by the same resolver, with the
// same decisions in between, and nothing else: one thread-id read for the
// thread test; off the main thread, a zero-filled request and a job of the
// plug-in's sizes allocated, a background task registered and the job
// published by a release store; on the main
// thread later, one thread-id read, the task removed, the validity test, the
// work, the references given back and both blocks freed. No trace gates, no
// binding checks, no failure handling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bench/bare_host/bare_host.h"

namespace barehost {

// Finds the host's entry points and takes the calling thread as the main
// thread. Call once, after the host exists, on the main thread.
void BindFloors();

void FloorSetValue(Object* control, int64_t value);    // integer property
void FloorSetEnabled(Object* control, uint8_t value);  // boolean property
void FloorSetText(Object* control, String* text);      // string property
void FloorInvalidateRect(Object* control, int64_t x, int64_t y, int64_t width, int64_t height,
                         uint8_t eraseBackground);                       // method call with a rectangle
void FloorInvalidateCell(Object* listbox, int64_t row, int64_t column);  // method call with two integers
void FloorShowModal(Object* dialog);                                     // dialog

// The blocks a deferred call asks for: the plug-in's request and job
// records, which the floors allocate too.
struct BlockSizes {
  size_t request;
  size_t job;
};
BlockSizes PluginBlockSizes();

}  // namespace barehost
