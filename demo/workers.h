// The worker threads of the demo's host program. Each drives part of the
// user interface only through the plug-in's registered methods, called the
// way a host program calls them, and never touches a control itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scene.h"
#include "simhost/host.h"

namespace demo {

// Calls registered methods and counts what was asked for.
class Driver {
 public:
  Driver(simhost::Host& host, const Scene& scene) : host_(host), scene_(scene) {}

  // Calls `method` on `target`; a method this host version does not register
  // is counted as such. Exceptions are counted by the host, across threads.
  void Call(simhost::Object* target, const char* method, const std::vector<simhost::Argument>& arguments);
  // A new host string, as the host program's string literals would be.
  simhost::String* NewText(const std::string& text) { return host_.NewString(text); }

  size_t CallsOnMainWindow() const { return callsOnMain_; }
  size_t CallsOnPreview() const { return callsOnPreview_; }
  size_t NotRegistered() const { return notRegistered_; }
  // "Method on Class" for every method the host could not find.
  std::set<std::string> MissingMethods() const;

 private:
  simhost::Host& host_;
  const Scene& scene_;
  std::atomic<size_t> callsOnMain_{0};
  std::atomic<size_t> callsOnPreview_{0};
  std::atomic<size_t> notRegistered_{0};
  mutable std::mutex missingMutex_;
  std::set<std::string> missing_;
};

// The screenshots' course: instead of the timed run, one worker brings the
// scene to fixed states, so that every run gives the same pictures. It sends
// the mid-way state, sets `midwaySent` and waits for `midwayTaken`, which
// the main thread sets once it has shown that state; then it completes the
// download and the preview and shows the dialog.
struct Stages {
  std::atomic<bool> midwaySent{false};
  std::atomic<bool> midwayTaken{false};
};

// Starts the workers at once; they run to the end of their scripts. With
// `stages`, the one worker of the screenshots' course instead.
class Workers {
 public:
  Workers(Driver& driver, const Scene& scene, Stages* stages = nullptr);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  size_t Count() const { return threads_.size(); }
  bool AllDone() const { return running_ == 0; }
  void Join();

 private:
  std::atomic<size_t> running_{0};
  std::vector<std::thread> threads_;
};

}  // namespace demo
