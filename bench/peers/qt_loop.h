// The Qt peers' event loop: a QCoreApplication, whose event dispatcher is
// GLib's where Qt was built with it and Qt's own otherwise.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstring>

namespace peers {

// Names Qt's version and the application's event dispatcher on stderr;
// true when the dispatcher is GLib's.
inline bool ReportQtDispatcher() {
  const char* dispatcher = QCoreApplication::eventDispatcher()->metaObject()->className();
  std::fprintf(stderr, "Qt %s, event dispatcher %s\n", qVersion(), dispatcher);
  return std::strstr(dispatcher, "Glib") != nullptr;
}

}  // namespace peers
