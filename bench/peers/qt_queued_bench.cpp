// Qt 6's way of posting work to the main thread, measured in the same shapes
// as the library's deferred calls: worker threads call
// QMetaObject::invokeMethod(receiver, lambda, Qt::QueuedConnection) and the
// main thread delivers the calls with QCoreApplication::processEvents().
//
// Qt picks its event dispatcher when QCoreApplication is created: the GLib
// one by default, its own when QT_NO_GLIB=1 is in the environment. The
// program reports under the subject of the dispatcher it got (QtQueued or
// QtQueuedNoGlib), so running it once each way measures both.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <benchmark/benchmark.h>

#include "deferred_shapes.h"
#include "event_loop.h"
#include "qt_loop.h"

namespace {

// The object the work is posted to: it lives on the main thread, so Qt
// delivers the queued calls there.
struct QtReceiver : QObject {
  peers::Receiver fields;
};

template <typename Body>
void WithQueuedInvoke(Body body) {
  QtReceiver receiver;
  peers::Receiver* fields = &receiver.fields;
  auto post = [&receiver, fields](int64_t value) {
    QMetaObject::invokeMethod(
        &receiver, [fields, value] { peers::Store(fields, value); }, Qt::QueuedConnection);
  };
  body(receiver.fields, post, [] { QCoreApplication::processEvents(); });
}

}  // namespace

void peers::RegisterBenchmarks() {
  RegisterDeferred(QueuedSubject(), [](auto body) { WithQueuedInvoke(body); });
}
