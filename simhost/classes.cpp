// The host's class tree and the properties of its classes, one row each.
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

struct PropertyRow {
  const char* className;  // the class and everything below it
  const char* name;
  PropertyType type;
};

constexpr PropertyRow kProperties[] = {
    {"Progressbar", "Value", PropertyType::kInteger},
    {"Progressbar", "Maximum", PropertyType::kInteger},
    {"Progressbar", "Minimum", PropertyType::kInteger},
    {"RectControl", "Enabled", PropertyType::kBoolean},
    {"RectControl", "Visible", PropertyType::kBoolean},
    {"Label", "Text", PropertyType::kString},
    {"TextArea", "Text", PropertyType::kString},
    {"TextField", "Text", PropertyType::kString},
    {"RuntimeException", "ErrorNumber", PropertyType::kInteger},
    {"RuntimeException", "Message", PropertyType::kString},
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

bool HasProperty(const Class* cls, std::string_view name, PropertyType type) {
  for (const Class* c = cls; c != nullptr; c = c->parent) {
    for (const PropertyRow& row : kProperties) {
      if (row.type == type && c->name == row.className && name == row.name) return true;
    }
  }
  return false;
}

}  // namespace simhost
