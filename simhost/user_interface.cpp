// The user interface of the simulated host: the properties and methods of
// controls, windows and dialogs.
//
// Property values and method calls are kept on the Object. Every property
// set and method call on a user-interface object is also recorded as an
// Effect, in the order the host saw them, and any touch of one (a set, a
// call, a method lookup) off the main thread is recorded for the audit.
#include <cstring>
#include <string>

#include "simhost/entry_points.h"
#include "simhost/method_declarations.h"
#include "simhost/state.h"

namespace simhost {
namespace {

using Lock = std::lock_guard<std::mutex>;
namespace d = declarations;

// Records a property set or method call on a user-interface object.
void RecordEffect(Host::State& state, const Object* target, const std::string& what, std::string value) {
  state.AuditThread(target, what);
  state.ui.effects.push_back({target, target->id, target->label, what, std::move(value), state.OnMainThread()});
}

std::string Join(const std::vector<int64_t>& values) {
  std::string text;
  for (int64_t value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
  return text;
}

// ---- methods

bool RecordCall(Object* object, const char* declaration, std::vector<int64_t> arguments,
                const Object* objectArgument = nullptr) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, declaration)) return false;
  std::string value = Join(arguments);
  if (objectArgument != nullptr) value += "parent #" + std::to_string(objectArgument->id);
  RecordEffect(state, object, declaration, value);
  object->calls.push_back({declaration, std::move(arguments), objectArgument, state.OnMainThread()});
  return true;
}

// Records the call, then hands it to the real windows, if any, outside the
// host's lock.
void Perform(Object* object, UiMethod method, const char* declaration, const std::vector<int64_t>& arguments) {
  if (!RecordCall(object, declaration, arguments)) return;
  Host::State& state = CurrentState();
  if (state.backend) state.backend->MethodCalled(*object, method, arguments);
}

// One function per declaration, so a call knows what was called.
template <const char* kDeclaration, UiMethod kMethod>
void BooleanMethod(Object* object, uint8_t value) {
  Perform(object, kMethod, kDeclaration, {value});
}

template <const char* kDeclaration, UiMethod kMethod>
void RectangleMethod(Object* object, int64_t x, int64_t y, int64_t width, int64_t height, uint8_t value) {
  Perform(object, kMethod, kDeclaration, {x, y, width, height, value});
}

void InvalidateCell(Object* object, int64_t row, int64_t column) {
  Perform(object, UiMethod::kInvalidateCell, d::kInvalidateCell, {row, column});
}

// Shows the dialog: real windows run a modal loop, which calls the hook once
// the dialog is up and serves background tasks until it is closed; the
// in-memory host calls the hook in its place. The pressed button is a new
// object the caller must release. A dialog the host does not know (a
// misuse, recorded) gets its button without being shown.
Object* ShowAndPress(const Object* dialog, const Object* parent) {
  Host::State& state = CurrentState();
  std::function<void()> modalLoop;
  {
    Lock lock(state.mutex);
    modalLoop = state.faults.onShowModal;
  }
  if (state.backend) {
    auto serveTasks = [] { return Host::Current().RunTaskTurn(); };
    if (dialog != nullptr) state.backend->RunModal(*dialog, parent, modalLoop, serveTasks);
  } else if (modalLoop) {
    modalLoop();
  }
  Lock lock(state.mutex);
  Object* button = state.AddObject("MessageDialogButton", "pressed button");
  button->libraryReferences = 1;
  button->createdForPlugin = true;
  return button;
}

Object* ShowModal(Object* dialog) {
  bool known = RecordCall(dialog, d::kShowModal, {});
  return ShowAndPress(known ? dialog : nullptr, nullptr);
}

Object* ShowModalWithin(Object* dialog, Object* parent) {
  bool known = RecordCall(dialog, d::kShowModalWithin, {}, parent);
  return ShowAndPress(known ? dialog : nullptr, parent);
}

template <typename Function>
void* Address(Function* function) {
  return reinterpret_cast<void*>(function);
}

struct MethodRow {
  const char* className;  // found on the class and everything below it
  const char* declaration;
  void* function;
};

const MethodRow kMethods[] = {
    {"RectControl", d::kRefresh, Address(BooleanMethod<d::kRefresh, UiMethod::kRefresh>)},
    {"RectControl", d::kInvalidate, Address(BooleanMethod<d::kInvalidate, UiMethod::kInvalidate>)},
    {"RectControl", d::kInvalidateRect, Address(RectangleMethod<d::kInvalidateRect, UiMethod::kInvalidateRect>)},
    {"Listbox", d::kInvalidateCell, Address(InvalidateCell)},
    {"Window", d::kRefresh, Address(BooleanMethod<d::kRefresh, UiMethod::kRefresh>)},
    {"Window", d::kRefreshRect, Address(RectangleMethod<d::kRefreshRect, UiMethod::kRefreshRect>)},
    {"Window", d::kInvalidate, Address(BooleanMethod<d::kInvalidate, UiMethod::kInvalidate>)},
    {"Window", d::kInvalidateRect, Address(RectangleMethod<d::kInvalidateRect, UiMethod::kInvalidateRect>)},
    {"MessageDialog", d::kShowModal, Address(ShowModal)},
    {"MessageDialog", d::kShowModalWithin, Address(ShowModalWithin)},
};

// ---- property sets

// Records the set on a user-interface object, then keeps the value if the
// class has the property.
template <typename Value>
uint8_t SetProperty(Host::State& state, Object* object, const char* name, PropertyType type, const Value& value,
                    std::map<std::string, Value>& values, const std::string& shown) {
  if (object->cls->userInterface) RecordEffect(state, object, name, shown);
  if (!HasProperty(object->cls, name, type)) return 0;
  values[name] = value;
  return state.faults.trueAnswer;
}

}  // namespace

void InstallUserInterfaceMethods(Host::State& state) {
  for (const MethodRow& row : kMethods)
    state.ui.methods[state.classes.at(row.className).get()][row.declaration] = row.function;
}

namespace entry {

Object* getControlWindow(Object* control) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(control, "getControlWindow")) return nullptr;
  state.AuditThread(control, "window look-up");
  return control->window;  // borrowed: the plug-in does not release it
}

uint8_t REALGetPropValueInteger(Object* object, const char* name, int64_t* value) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALGetPropValueInteger")) return 0;
  state.AuditThread(object, std::string("reading ") + name);
  if (state.faults.integerReadsFail) return 0;
  if (std::strcmp(name, "ControlCount") == 0) {
    auto read = state.faults.controlCountReads.find(object);
    if (read != state.faults.controlCountReads.end()) {
      if (read->second == ControlCountRead::kFails) return 0;
      if (read->second == ControlCountRead::kSucceedsWithoutValue) return state.faults.trueAnswer;
    }
  }
  auto found = object->integers.find(name);
  if (found == object->integers.end()) return 0;
  *value = found->second;
  return state.faults.trueAnswer;
}

// The sets the host accepted go on to the real windows, if any, outside the
// host's lock.
uint8_t REALSetPropValueInteger(Object* object, const char* name, int64_t value) {
  Host::State& state = CurrentState();
  uint8_t answer;
  {
    Lock lock(state.mutex);
    if (!state.KnownObject(object, "REALSetPropValueInteger")) return 0;
    answer = SetProperty(state, object, name, PropertyType::kInteger, value, object->integers, std::to_string(value));
    if (!answer) return 0;
  }
  if (state.backend) state.backend->IntegerSet(*object, name, value);
  return answer;
}

uint8_t REALSetPropValueBoolean(Object* object, const char* name, uint8_t value) {
  Host::State& state = CurrentState();
  uint8_t answer;
  {
    Lock lock(state.mutex);
    if (!state.KnownObject(object, "REALSetPropValueBoolean")) return 0;
    answer = SetProperty(state, object, name, PropertyType::kBoolean, value, object->booleans, std::to_string(value));
    if (!answer) return 0;
  }
  if (state.backend) state.backend->BooleanSet(*object, name, value != 0);
  return answer;
}

uint8_t REALSetPropValueString(Object* object, const char* name, String* value) {
  Host::State& state = CurrentState();
  std::optional<std::string> text;
  uint8_t answer;
  {
    Lock lock(state.mutex);
    if (!state.KnownObject(object, "REALSetPropValueString")) return 0;
    if (value != nullptr && !state.KnownString(value, "REALSetPropValueString")) return 0;
    if (value != nullptr) text = value->bytes;
    answer = SetProperty(state, object, name, PropertyType::kString, text, object->strings,
                         text ? "\"" + *text + "\"" : "nil");
    if (!answer) return 0;
  }
  if (state.backend) state.backend->TextSet(*object, name, text);
  return answer;
}

void* REALLoadObjectMethod(Object* object, const char* declaration) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALLoadObjectMethod")) return nullptr;
  state.AuditThread(object, std::string("method lookup ") + declaration);
  for (const Class* c = object->cls; c != nullptr; c = c->parent) {
    if (state.faults.removedMethods.count({c->name, declaration}) != 0) continue;
    auto table = state.ui.methods.find(c);
    if (table == state.ui.methods.end()) continue;
    auto method = table->second.find(declaration);
    if (method != table->second.end()) return method->second;
  }
  return nullptr;
}

}  // namespace entry
}  // namespace simhost
