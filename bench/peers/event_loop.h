// What the peer programs share: one main (peer_main.cpp), which starts the
// toolkit's event loop on the main thread (Qt's in qt_loop.cpp, GLib's in
// glib_loop.cpp; a program links one), registers the program's benchmarks
// and runs them.
#pragma once

namespace peers {

// Starts the event loop with the arguments Google Benchmark left (`count`
// outlives it) and names the toolkit's version on standard error; false,
// with a message, when it cannot.
bool StartEventLoop(int& count, char** arguments);
void StopEventLoop();

// The program's own: registers its benchmarks, once the loop has started.
void RegisterBenchmarks();

}  // namespace peers
