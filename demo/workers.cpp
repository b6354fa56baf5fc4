// The worker scripts: the download's progress, the status texts and
// the closing dialog, the list box and its toggles, and the preview window's
// progress, which goes on after that window has been closed; and the
// screenshots' course of fixed states.
#include "workers.h"

#include <chrono>
#include <iterator>

namespace demo {
namespace {

using simhost::Argument;

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void DriveProgress(Driver& driver, const Scene& scene) {
  driver.Call(scene.bar, "SetMinimumThreadSafeKZR", {Argument::Integer(0)});
  driver.Call(scene.bar, "SetMaximumThreadSafeKZR", {Argument::Integer(100)});
  // 51 steps of at least 15 ms, about 0.8 s. The pauses of the other scripts add up to nearly the
  // same (8 x 95, 8 x 90 and 21 x 35 ms), so the four threads' calls overlap for the whole run.
  for (int value = 0; value <= 100; value += 2) {
    driver.Call(scene.bar, "SetValueThreadSafeKZR", {Argument::Integer(value)});
    Pause(15);
  }
}

void DriveTexts(Driver& driver, const Scene& scene) {
  for (int file = 1; file <= kFiles; ++file) {
    std::string status = "Downloading file " + std::to_string(file) + " of " + std::to_string(kFiles);
    driver.Call(scene.status, "SetTextThreadSafeKZR", {Argument::Text(driver.NewText(status))});
    std::string name = "file-" + std::to_string(file) + ".dat";
    driver.Call(scene.file, "SetTextThreadSafeKZR", {Argument::Text(driver.NewText(name))});
    Pause(95);
  }
  std::string done = "All " + std::to_string(kFiles) + " files downloaded";
  driver.Call(scene.status, "SetTextThreadSafeKZR", {Argument::Text(driver.NewText(done))});
  driver.Call(scene.file, "SetTextThreadSafeKZR", {Argument::Text(driver.NewText(""))});
  // Shown later, on the main thread; the worker does not wait for it.
  driver.Call(scene.dialog, "ShowModalThreadSafeKZR", {});
}

void DriveList(Driver& driver, const Scene& scene) {
  constexpr int kRows = kFiles, kColumns = 3, kRowHeight = 20;
  for (int row = 0; row < kRows; ++row) {
    // Toggles on every row: enabled on even rows, disabled on odd ones. The list is hidden at row
    // 5 only and shown again at row 6.
    driver.Call(scene.list, "SetEnabledThreadSafeKZR", {Argument::Boolean(row % 2 == 0)});
    driver.Call(scene.list, "SetVisibleThreadSafeKZR", {Argument::Boolean(row != 5)});
    for (int column = 0; column < kColumns; ++column) {
      driver.Call(scene.list, "InvalidateCellThreadSafeKZR", {Argument::Integer(row), Argument::Integer(column)});
    }
    // The strip of the window that belongs to the row: row 3 starts at 60 and is 20 high.
    driver.Call(scene.window, "InvalidateRectThreadSafeKZR",
                {Argument::Integer(0), Argument::Integer(row * kRowHeight), Argument::Integer(300),
                 Argument::Integer(kRowHeight)});
    Pause(90);
  }
  // The loop ends on row 7, an odd one, which leaves the list disabled; this puts it back.
  driver.Call(scene.list, "SetEnabledThreadSafeKZR", {Argument::Boolean(1)});
  driver.Call(scene.list, "SetVisibleThreadSafeKZR", {Argument::Boolean(1)});
  driver.Call(scene.list, "RefreshThreadSafeKZR", {});
  driver.Call(scene.window, "RefreshThreadSafeKZR", {});
}

void DrivePreview(Driver& driver, const Scene& scene) {
  driver.Call(scene.previewBar, "SetMaximumThreadSafeKZR", {Argument::Integer(100)});
  for (int value = 0; value <= 100; value += 5) {
    driver.Call(scene.previewBar, "SetValueThreadSafeKZR", {Argument::Integer(value)});
    driver.Call(scene.previewBar, "InvalidateThreadSafeKZR", {});
    driver.Call(scene.preview, "RefreshThreadSafeKZR", {Argument::Boolean(0)});
    Pause(35);
  }
}

// Fixed states for the screenshots: mid-way with the preview still open,
// then complete with the dialog up.
void DriveStages(Driver& driver, const Scene& scene, Stages& stages) {
  constexpr int kMidwayFile = 5;
  driver.Call(scene.bar, "SetMinimumThreadSafeKZR", {Argument::Integer(0)});
  driver.Call(scene.bar, "SetMaximumThreadSafeKZR", {Argument::Integer(100)});
  // Four of eight files are complete while the fifth is under way, so the bar stands at 4 * 100 /
  // 8 = 50.
  driver.Call(scene.bar, "SetValueThreadSafeKZR", {Argument::Integer((kMidwayFile - 1) * 100 / kFiles)});
  std::string status = "Downloading file " + std::to_string(kMidwayFile) + " of " + std::to_string(kFiles);
  driver.Call(scene.status, "SetTextThreadSafeKZR", {Argument::Text(driver.NewText(status))});
  std::string name = "file-" + std::to_string(kMidwayFile) + ".dat";
  driver.Call(scene.file, "SetTextThreadSafeKZR", {Argument::Text(driver.NewText(name))});
  driver.Call(scene.previewBar, "SetMaximumThreadSafeKZR", {Argument::Integer(100)});
  driver.Call(scene.previewBar, "SetValueThreadSafeKZR", {Argument::Integer(30)});
  // Set only after every mid-way call has returned, so a main thread that sees the flag knows that
  // the whole state has been asked for. The wait below has no time limit: unless `midwayTaken`
  // gets set, this thread does not end and Join blocks.
  stages.midwaySent = true;
  while (!stages.midwayTaken) Pause(1);

  driver.Call(scene.previewBar, "SetValueThreadSafeKZR", {Argument::Integer(100)});
  driver.Call(scene.bar, "SetValueThreadSafeKZR", {Argument::Integer(100)});
  std::string done = "All " + std::to_string(kFiles) + " files downloaded";
  driver.Call(scene.status, "SetTextThreadSafeKZR", {Argument::Text(driver.NewText(done))});
  driver.Call(scene.file, "SetTextThreadSafeKZR", {Argument::Text(driver.NewText(""))});
  // Last, so that the final bar, texts and preview have been requested before the dialog is.
  driver.Call(scene.dialog, "ShowModalThreadSafeKZR", {});
}

}  // namespace

void Driver::Call(simhost::Object* target, const char* method, const std::vector<Argument>& arguments) {
  // False means that the host found no such method. `target` must not be null, since its class is
  // named in the entry below.
  if (!host_.Call(target, method, arguments)) {
    ++notRegistered_;
    std::lock_guard<std::mutex> lock(missingMutex_);
    // The set keeps one entry for each method and class, while the counter counts every attempt: a
    // missing SetValueThreadSafeKZR on the bar adds 51 to the count but one name here. The set
    // needs the lock because the workers share it; the counters are atomic.
    missing_.insert(std::string(method) + " on " + target->cls->name);
    return;
  }
  // The condition picks the counter to increment. Anything outside the preview, the dialog
  // included, counts for the main window.
  ++(InPreview(scene_, target) ? callsOnPreview_ : callsOnMain_);
}

std::set<std::string> Driver::MissingMethods() const {
  // The copy is made under the lock, so the caller can walk through it while workers still add
  // names.
  std::lock_guard<std::mutex> lock(missingMutex_);
  return missing_;
}

// The threads keep references to `driver` and `scene` and the pointer to `stages`, so all of these
// must outlive the workers.
Workers::Workers(Driver& driver, const Scene& scene, Stages* stages) {
  if (stages != nullptr) {
    running_ = 1;
    threads_.emplace_back([this, stages, &driver, &scene] {
      DriveStages(driver, scene, *stages);
      --running_;
    });
    return;
  }
  using Script = void (*)(Driver&, const Scene&);
  const Script scripts[] = {DriveProgress, DriveTexts, DriveList, DrivePreview};
  // Set in full before the first thread starts. Counting up along the way would let a quick script
  // bring the count to 0, and AllDone to true, while others were still to be started.
  running_ = std::size(scripts);
  for (Script script : scripts) {
    threads_.emplace_back([this, script, &driver, &scene] {
      script(driver, scene);
      // The thread's last step, but the thread may still be finishing when AllDone turns true;
      // Join is needed all the same.
      --running_;
    });
  }
}

// Destroying a std::thread that is still joinable ends the program, so the threads are joined
// before the vector goes.
Workers::~Workers() { Join(); }

void Workers::Join() {
  for (std::thread& thread : threads_) {
    // Makes a second Join harmless, such as the destructor's after an explicit one.
    if (thread.joinable()) thread.join();
  }
}

}  // namespace demo
