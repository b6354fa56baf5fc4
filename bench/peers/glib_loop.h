// The GLib peers' event loop: the default main context, owned by the
// program's main thread.
#pragma once

#include <glib.h>

#include <cstdio>

namespace peers {

// Owns the default main context for the rest of the program, so that a
// worker's invoke never finds it free and runs the call on the worker;
// false, with a message, when it cannot.
inline bool OwnDefaultMainContext() {
  if (g_main_context_acquire(g_main_context_default())) return true;
  std::fprintf(stderr, "cannot own the default main context\n");
  return false;
}

}  // namespace peers
