// Building the demo's windows and reading back what the plug-in did to them.
#include "scene.h"

#include <map>
#include <optional>

namespace demo {
namespace {

// The fallback stands in until a value is stored under the name, so a progress bar nobody has
// touched reads as 0 in the range 0 to 100.
int64_t Integer(const simhost::Object* object, const char* name, int64_t fallback) {
  auto found = object->integers.find(name);
  return found == object->integers.end() ? fallback : found->second;
}

bool Boolean(const simhost::Object* object, const char* name) {
  auto found = object->booleans.find(name);
  return found == object->booleans.end() || found->second != 0;  // controls start enabled and shown
}

std::string Text(const simhost::Object* object) {
  // A text never set reads as empty, while an entry without a value, which a nil string leaves
  // behind, reads as "(nil)"; the two stay distinguishable on screen.
  auto found = object->strings.find("Text");
  if (found == object->strings.end()) return "";
  return found->second ? *found->second : "(nil)";
}

size_t CallsOf(const simhost::Object* object, const std::string& prefix) {
  size_t count = 0;
  for (const simhost::MethodCall& call : object->calls) {
    // rfind limited to position 0 tests only the start, so whatever follows the method's name in
    // the declaration does not matter. A longer name that begins the same way would be counted
    // too.
    if (call.declaration.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

}  // namespace

Scene CreateScene(simhost::Host& host) {
  Scene scene;
  scene.window = host.NewWindow("Downloads");
  scene.bar = host.NewControl("Progressbar", scene.window, "progress");
  scene.status = host.NewControl("Label", scene.window, "status");
  scene.file = host.NewControl("TextField", scene.window, "file");
  scene.list = host.NewControl("Listbox", scene.window, "files");
  // Numbered from 1, to match the names DriveTexts puts in the text field; the rows DriveList
  // addresses start at 0.
  for (int file = 1; file <= kFiles; ++file) host.AddRow(scene.list, "file-" + std::to_string(file) + ".dat");
  scene.preview = host.NewWindow("Preview");
  scene.previewBar = host.NewControl("Progressbar", scene.preview, "preview progress");
  // The program keeps a variable on the preview's bar, to show it after the
  // preview closes; the other controls live as long as their window.
  host.Hold(scene.previewBar);
  scene.dialog = host.NewDialog("All files downloaded");
  return scene;
}

bool InPreview(const Scene& scene, const simhost::Object* object) {
  return object == scene.preview || object == scene.previewBar;
}

Frame Snapshot(const Scene& scene, bool previewOpen) {
  Frame frame;
  frame.value = Integer(scene.bar, "Value", 0);
  frame.minimum = Integer(scene.bar, "Minimum", 0);
  frame.maximum = Integer(scene.bar, "Maximum", 100);
  frame.status = Text(scene.status);
  frame.file = Text(scene.file);
  frame.listEnabled = Boolean(scene.list, "Enabled");
  frame.listVisible = Boolean(scene.list, "Visible");
  frame.cellsRedrawn = CallsOf(scene.list, "InvalidateCell");
  // Every call recorded on the window counts here, whichever method it was; only the list's calls
  // are picked by name.
  frame.windowRedraws = scene.window->calls.size();
  // Read even after the preview has closed, which is why CreateScene holds this bar.
  frame.previewValue = Integer(scene.previewBar, "Value", 0);
  frame.previewMaximum = Integer(scene.previewBar, "Maximum", 100);
  frame.previewOpen = previewOpen;
  return frame;
}

}  // namespace demo
