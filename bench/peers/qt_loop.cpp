// The Qt peers' event loop: one QCoreApplication for the program's run,
// made on the main thread, so objects made there deliver queued calls there.
#include "qt_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstring>
#include <memory>

#include "event_loop.h"

namespace peers {
namespace {

std::unique_ptr<QCoreApplication> application;
bool glibDispatcher = false;

}  // namespace

bool StartEventLoop(int& count, char** arguments) {
  application = std::make_unique<QCoreApplication>(count, arguments);
  const char* dispatcher = QCoreApplication::eventDispatcher()->metaObject()->className();
  std::fprintf(stderr, "Qt %s, event dispatcher %s\n", qVersion(), dispatcher);
  glibDispatcher = std::strstr(dispatcher, "Glib") != nullptr;
  return true;
}

void StopEventLoop() { application.reset(); }

const char* QueuedSubject() { return glibDispatcher ? "QtQueued" : "QtQueuedNoGlib"; }

}  // namespace peers
