// GLib's ways of posting work to the main thread, measured in the same shapes
// as the library's deferred calls: worker threads call g_main_context_invoke
// or g_idle_add on the default main context, which the main thread owns for
// the whole run, and the main thread delivers the calls with
// g_main_context_iteration without blocking.
//
// A GLib callback gets one pointer, so each call hands over a small heap
// record naming the receiver and the value, freed by the callback: what a
// program passing an argument to the main thread has to do.
#include <glib.h>

#include <benchmark/benchmark.h>

#include "deferred_shapes.h"
#include "event_loop.h"

namespace {

struct Posted {
  peers::Receiver* receiver;
  int64_t value;
};

gboolean StorePosted(gpointer data) {
  Posted* posted = static_cast<Posted*>(data);
  peers::Store(posted->receiver, posted->value);
  g_free(posted);
  return G_SOURCE_REMOVE;
}

Posted* NewPosted(peers::Receiver* receiver, int64_t value) {
  Posted* posted = g_new(Posted, 1);
  posted->receiver = receiver;
  posted->value = value;
  return posted;
}

void Turn() { g_main_context_iteration(nullptr, FALSE); }

// With the context owned by the main thread, a worker's invoke cannot run
// the call itself and attaches an idle source at default priority.
template <typename Body>
void WithInvoke(Body body) {
  peers::Receiver receiver;
  auto post = [&receiver](int64_t value) { g_main_context_invoke(nullptr, StorePosted, NewPosted(&receiver, value)); };
  body(receiver, post, Turn);
}

template <typename Body>
void WithIdle(Body body) {
  peers::Receiver receiver;
  auto post = [&receiver](int64_t value) { g_idle_add(StorePosted, NewPosted(&receiver, value)); };
  body(receiver, post, Turn);
}

}  // namespace

void peers::RegisterBenchmarks() {
  RegisterDeferred("GLibInvoke", [](auto body) { WithInvoke(body); });
  RegisterDeferred("GLibIdle", [](auto body) { WithIdle(body); });
}
