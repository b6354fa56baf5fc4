// The Qt peers' event loop (qt_loop.cpp): a QCoreApplication, whose event
// dispatcher is GLib's where Qt was built with it and Qt's own otherwise
// (QT_NO_GLIB=1 in the environment).
#pragma once

namespace peers {

// What the program's results are named after: "QtQueued" with GLib's
// dispatcher, "QtQueuedNoGlib" with Qt's own. Once the loop has started.
const char* QueuedSubject();

}  // namespace peers
