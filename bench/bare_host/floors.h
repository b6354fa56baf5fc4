// The floors: what each benchmarked operation must cost at least, whatever
// library makes it.
//
// Each floor makes the same host calls as the plug-in's operation, in the
// same order and through entry points found by the same resolver, with the
// same decisions in between, and nothing else: one thread-id read for the
// thread test; off the main thread, a zero-filled 104-byte request and a
// 24-byte job allocated and a background task registered; on the main
// thread later, one thread-id read, the task removed, the validity test, the
// work, the references given back and both blocks freed. No trace gates, no
// binding checks, no failure handling.
#pragma once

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
                         uint8_t eraseBackground);  // method call with a rectangle
void FloorShowModal(Object* dialog);                // dialog

}  // namespace barehost
