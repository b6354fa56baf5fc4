// The user interface of the simulated host: the properties and methods of
// controls, windows and dialogs, as the member table (host_members.cpp)
// lists them.
//
// Property values and method calls are kept on the Object. Every property
// set and method call on a user-interface object is also recorded as an
// Effect, in the order the host saw them, and any touch of one (a set, a
// call, a method lookup) off the main thread is recorded for the audit. A
// member the table does not list for the object's class is recorded as a
// misuse and does nothing.
#include <cstring>
#include <string>

#include "simhost/entry_points.h"
#include "simhost/host_members.h"
#include "simhost/state.h"

namespace simhost {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Records a property set or method call on a user-interface object.
void RecordEffect(Host::State& state, const Object* target, const std::string& what, const std::vector<Value>& values) {
  std::string shown;
  for (const Value& value : values) shown += (shown.empty() ? "" : ", ") + value.Printed();
  state.ui.effects.push_back({target, target->id, target->label, what, std::move(shown), state.OnMainThread()});
}

// What a member received, read under the host's lock: a text's bytes (its
// handle must be a live one), an object's id. False, with the misuse
// recorded, if a handle is not one of the host's.
bool ReadReceived(Host::State& state, const std::vector<Argument>& received, const char* where,
                  std::vector<Value>& values) {
  for (const Argument& argument : received) {
    switch (argument.kind) {
      case Argument::Kind::kInteger:
        values.push_back(Value::Integer(argument.integer));
        break;
      case Argument::Kind::kBoolean:
        values.push_back(Value::Boolean(argument.boolean));
        break;
      case Argument::Kind::kText:
        if (argument.string != nullptr && !state.KnownString(argument.string, where)) return false;
        values.push_back(
            Value::Text(argument.string != nullptr ? std::optional(argument.string->bytes) : std::nullopt));
        break;
      case Argument::Kind::kObject:
        if (argument.object != nullptr && !state.KnownObject(argument.object, where)) return false;
        values.push_back(Value::Of(argument.object));
        break;
    }
  }
  return true;
}

const char* TypeName(ValueType type) {
  switch (type) {
    case ValueType::kInteger:
      return "integer";
    case ValueType::kBoolean:
      return "boolean";
    case ValueType::kText:
      return "string";
    case ValueType::kObject:
      return "object";
  }
  return "";
}

// The member of the object's class by this name and kind, or null with the
// misuse recorded.
const HostMember* MemberOf(Host::State& state, const Object* object, bool isMethod, std::string_view name) {
  const HostMember* member = FindMember(object->cls, name);
  if (member == nullptr || member->isMethod != isMethod) {
    state.misuse.push_back(NoSuchMember(object->cls, isMethod, name));
    return nullptr;
  }
  return member;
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

// Sets the property, if the object's class has it with this type: the value
// is kept on the object and, for a user-interface object, recorded; the
// real windows, if any, are told outside the host's lock.
uint8_t SetProperty(const char* where, Object* object, const char* name, const Argument& received) {
  Host::State& state = CurrentState();
  const HostMember* member = nullptr;
  std::vector<Value> values;
  uint8_t answer = 0;
  {
    Lock lock(state.mutex);
    answer = state.faults.trueAnswer;
    if (!state.KnownObject(object, where)) return 0;
    state.AuditThread(object, name);
    if (!ReadReceived(state, {received}, where, values)) return 0;
    member = MemberOf(state, object, false, name);
    if (member == nullptr) return 0;
    if (member->parameters[0] != values[0].type) {
      state.misuse.push_back(object->cls->name + " has no " + TypeName(values[0].type) + " property " + name +
                             " (it is of type " + TypeName(member->parameters[0]) + ")");
      return 0;
    }
    if (object->cls->userInterface) RecordEffect(state, object, name, values);
    const Value& value = values[0];
    switch (value.type) {
      case ValueType::kInteger:
        object->integers[name] = value.integer;
        break;
      case ValueType::kBoolean:
        object->booleans[name] = static_cast<uint8_t>(value.integer);
        break;
      case ValueType::kText:
        object->strings[name] = value.text;
        break;
      case ValueType::kObject:
        break;
    }
  }
  if (state.backend && object->cls->userInterface) state.backend->MemberApplied(*object, *member, values);
  std::function<void(Object*, const char*)> handler;
  {
    Lock lock(state.mutex);
    handler = state.faults.onPropertySet;
  }
  if (handler) handler(object, name);
  return answer;
}

}  // namespace

Object* CallHostMethod(const HostMember& method, Object* object, const std::vector<Argument>& received) {
  Host::State& state = CurrentState();
  const bool answersButton = method.answer == Answer::kPressedButton;
  std::vector<Value> values;
  const Object* parent = nullptr;
  {
    Lock lock(state.mutex);
    bool known = state.KnownObject(object, method.name) && ReadReceived(state, received, method.name, values);
    if (known) {
      state.AuditThread(object, method.name);
      if (!object->Is(method.className)) {
        // A function looked up on one class, called on an object of another.
        state.misuse.push_back(NoSuchMember(object->cls, true, method.name));
        known = false;
      }
    }
    if (!known) {
      if (!answersButton) return nullptr;
      object = nullptr;
    } else {
      RecordEffect(state, object, method.name, values);
      object->calls.push_back({method.name, values, state.OnMainThread()});
    }
  }
  if (answersButton) {
    for (const Value& value : values) {
      if (value.type == ValueType::kObject && value.object != nullptr) parent = value.object;
    }
    return ShowAndPress(object, parent);
  }
  if (state.backend) state.backend->MemberApplied(*object, method, values);
  return nullptr;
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
  const HostMember* member = MemberOf(state, object, false, name);
  if (member == nullptr) return 0;
  if (member->parameters[0] != ValueType::kInteger) {
    state.misuse.push_back(object->cls->name + " has no integer property " + name);
    return 0;
  }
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

uint8_t REALSetPropValueInteger(Object* object, const char* name, int64_t value) {
  return SetProperty("REALSetPropValueInteger", object, name, Argument::Integer(value));
}

uint8_t REALSetPropValueBoolean(Object* object, const char* name, uint8_t value) {
  return SetProperty("REALSetPropValueBoolean", object, name, Argument::Boolean(value));
}

uint8_t REALSetPropValueString(Object* object, const char* name, String* value) {
  return SetProperty("REALSetPropValueString", object, name, Argument::Text(value));
}

// A declaration the table lists for the class but a fault removed is missing
// as on an older host; one the table does not list is a misuse.
void* REALLoadObjectMethod(Object* object, const char* declaration) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALLoadObjectMethod")) return nullptr;
  state.AuditThread(object, std::string("method lookup ") + declaration);
  bool removed = false;
  for (const Class* c = object->cls; c != nullptr; c = c->parent) {
    const HostMember* method = FindMember(c, declaration);
    if (method == nullptr || !method->isMethod || c->name != method->className) continue;
    if (state.faults.removedMethods.count({c->name, declaration}) != 0) {
      removed = true;
      continue;
    }
    return MethodFunctionOf(*method);
  }
  if (!removed) state.misuse.push_back(NoSuchMember(object->cls, true, declaration));
  return nullptr;
}

}  // namespace entry
}  // namespace simhost
