// The GLib peers' event loop: the default main context, owned by the
// program's main thread for the whole run, so that a worker's invoke never
// finds it free and runs the call on the worker.
#include <glib.h>

#include <cstdio>

#include "event_loop.h"

namespace peers {

bool StartEventLoop(int& count, char** arguments) {
  (void)count;
  (void)arguments;
  if (!g_main_context_acquire(g_main_context_default())) {
    std::fprintf(stderr, "cannot own the default main context\n");
    return false;
  }
  std::fprintf(stderr, "GLib %u.%u.%u\n", glib_major_version, glib_minor_version, glib_micro_version);
  return true;
}

void StopEventLoop() { g_main_context_release(g_main_context_default()); }

}  // namespace peers
