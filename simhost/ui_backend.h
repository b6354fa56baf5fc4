// A toolkit that shows the host's user-interface objects: the seam between
// the host's own user interface (user_interface.cpp: the values set and the
// calls made, kept on each Object) and real windows.
//
// The host always keeps its records and answers the plug-in's reads from
// them, on any thread, as a real host answers from its own object fields. A
// backend is told of every object created and closed and of every effect the
// host accepted, and does the same to a real window. The in-memory host has
// none: its records are the user interface.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace simhost {

struct HostMember;
struct Object;
struct Value;

class UiBackend {
 public:
  virtual ~UiBackend() = default;

  // Objects, on the thread that created the host. A control's window is
  // created before the control.
  virtual void WindowCreated(const Object& window) = 0;
  virtual void ControlCreated(const Object& control) = 0;
  virtual void RowAdded(const Object& list, const std::string& text) = 0;
  virtual void WindowClosed(const Object& window) = 0;
  // The host freed the object, on any thread, under the host's lock: the
  // backend forgets it (the address may be reused) and calls nothing.
  virtual void ObjectFreed(const Object* object) = 0;

  // A property set or method call the host accepted, with what it received,
  // on whichever thread the plug-in made it; a dialog's modal showing is
  // RunModal's.
  virtual void MemberApplied(const Object& object, const HostMember& member, const std::vector<Value>& received) = 0;

  // Shows a message dialog modally, within `parent` when one is given, until
  // it is closed. While it is up the dialog's loop dispatches messages, calls
  // `shown` once and runs `serveTasks` between messages, as the main loop
  // does.
  virtual void RunModal(const Object& dialog, const Object* parent, const std::function<void()>& shown,
                        const std::function<size_t()>& serveTasks) = 0;

  // Dispatches the messages waiting for the calling thread; the main loop
  // does this before each turn of background tasks.
  virtual void DispatchMessages() = 0;

  // Calls that touched a window off the thread that created it.
  virtual std::vector<std::string> WrongThreadTouches() const = 0;
  // Messages that would have reached a destroyed window, and the like.
  virtual std::vector<std::string> Misuse() const = 0;
};

class Win32Ui;

// Real Win32 windows; on other platforms this throws std::logic_error.
std::unique_ptr<UiBackend> NewWin32Ui();
// The backend as Win32 windows, or null when it is not that.
Win32Ui* AsWin32Ui(UiBackend* ui);

}  // namespace simhost
