// The host's class tree, one row a class; their members are in
// host_members.cpp.
//
// A class marked as user interface (and every class below it) is a control,
// window or dialog: the user interface records what the plug-in does to it
// and whether that happened on the main thread.
#include <string>

#include "simhost/state.h"

namespace simhost {
namespace {

struct ClassRow {
  const char* name;
  const char* parent;  // listed before the class
  bool userInterface;
};

constexpr ClassRow kClasses[] = {
    {"Object", nullptr, false},
    {"RectControl", "Object", true},
    {"Progressbar", "RectControl", false},
    {"Label", "RectControl", false},
    {"TextArea", "RectControl", false},
    {"TextField", "RectControl", false},
    {"Listbox", "RectControl", false},
    {"Window", "Object", true},
    {"MessageDialog", "Object", true},
    {"MessageDialogButton", "Object", false},
    {"RuntimeException", "Object", false},
    {"NilObjectException", "RuntimeException", false},
    {"OutOfMemoryException", "RuntimeException", false},
    {"OutOfBoundsException", "RuntimeException", false},
    {"IllegalCastException", "RuntimeException", false},
};

}  // namespace

void InstallClasses(Host::State& state) {
  for (const ClassRow& row : kClasses) {
    auto cls = std::make_unique<Class>();
    cls->name = row.name;
    cls->parent = row.parent ? state.classes.at(row.parent).get() : nullptr;
    cls->userInterface = row.userInterface || (cls->parent != nullptr && cls->parent->userInterface);
    state.classes[row.name] = std::move(cls);
  }
}

bool Object::Is(std::string_view className) const {
  for (const Class* c = cls; c != nullptr; c = c->parent) {
    if (c->name == className) return true;
  }
  return false;
}

}  // namespace simhost
