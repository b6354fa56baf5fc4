// The demo's user interface, built from the simulated host's objects: a main
// window with a progress bar, a label, a text field and a list box; a
// preview window with a progress bar of its own, closed mid-run; and the
// message dialog a worker shows at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "simhost/host.h"

namespace demo {

// The files the demo "downloads"; the list box has a row for each.
constexpr int kFiles = 8;

struct Scene {
  simhost::Object* window = nullptr;
  simhost::Object* bar = nullptr;
  simhost::Object* status = nullptr;  // a Label
  simhost::Object* file = nullptr;    // a TextField
  simhost::Object* list = nullptr;    // a Listbox
  simhost::Object* preview = nullptr;
  simhost::Object* previewBar = nullptr;
  simhost::Object* dialog = nullptr;
};

Scene CreateScene(simhost::Host& host);

// Whether an object lives in the preview window (or is that window).
bool InPreview(const Scene& scene, const simhost::Object* object);

// What the terminal shows, read from the objects on the main thread between
// turns of the event loop, when nothing else touches them.
struct Frame {
  int64_t value = 0, minimum = 0, maximum = 100;
  std::string status, file;
  bool listEnabled = true, listVisible = true;
  size_t cellsRedrawn = 0;
  size_t windowRedraws = 0;
  int64_t previewValue = 0, previewMaximum = 100;
  bool previewOpen = true;
};

Frame Snapshot(const Scene& scene, bool previewOpen);

}  // namespace demo
