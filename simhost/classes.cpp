// The host's class tree and the methods its user-interface classes offer,
// each found by its exact declaration text and recording every call.
#include <string>

#include "simhost/state.h"

namespace simhost {
namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr const char* kRefresh = "Refresh(EraseBackground as boolean)";
constexpr const char* kInvalidate = "Invalidate(EraseBackground as boolean)";
constexpr const char* kInvalidateRect =
    "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
constexpr const char* kRefreshRect =
    "RefreshRect(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
constexpr const char* kInvalidateCell = "InvalidateCell ( Row as Integer,Column as Integer )";
constexpr const char* kShowModal = "ShowModal() As MessageDialogButton";
constexpr const char* kShowModalWithin = "ShowModalWithin(parent as window) As MessageDialogButton";

std::string Join(const std::vector<int64_t>& values) {
  std::string text;
  for (int64_t value : values) text += (text.empty() ? "" : ", ") + std::to_string(value);
  return text;
}

void Record(Object* object, const char* declaration, std::vector<int64_t> arguments,
            const Object* objectArgument = nullptr) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, declaration)) return;
  bool main = state.OnMainThread();
  if (!main) state.offMainThread.push_back(std::string(declaration) + " called off the main thread");
  std::string value = Join(arguments);
  if (objectArgument != nullptr) value += "parent #" + std::to_string(objectArgument->id);
  state.effects.push_back({object, declaration, value, main});
  object->calls.push_back({declaration, std::move(arguments), objectArgument, main});
}

// One recording function per declaration, so a call knows what was called.
constexpr const char* kDeclarations[] = {kRefresh, kInvalidate, kInvalidateRect, kRefreshRect};

template <int kDeclaration>
void BooleanMethod(Object* object, uint8_t value) {
  Record(object, kDeclarations[kDeclaration], {value});
}

template <int kDeclaration>
void RectangleMethod(Object* object, int64_t x, int64_t y, int64_t width, int64_t height, uint8_t value) {
  Record(object, kDeclarations[kDeclaration], {x, y, width, height, value});
}

void InvalidateCell(Object* object, int64_t row, int64_t column) { Record(object, kInvalidateCell, {row, column}); }

// A dialog returns its pressed button as a new object the caller must release.
Object* PressedButton() {
  Host::State& state = CurrentState();
  std::function<void()> modalLoop;
  {
    Lock lock(state.mutex);
    modalLoop = state.showModalHook;
  }
  if (modalLoop) modalLoop();
  Lock lock(state.mutex);
  Object* button = state.AddObject("MessageDialogButton", "pressed button");
  button->libraryReferences = 1;
  button->createdForPlugin = true;
  return button;
}

Object* ShowModal(Object* dialog) {
  Record(dialog, kShowModal, {});
  return PressedButton();
}

Object* ShowModalWithin(Object* dialog, Object* parent) {
  Record(dialog, kShowModalWithin, {}, parent);
  return PressedButton();
}

template <typename Function>
void* Address(Function* function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

void InstallClasses(Host::State& state) {
  auto add = [&state](const char* name, const char* parent) {
    auto cls = std::make_unique<Class>();
    cls->name = name;
    cls->parent = parent ? state.classes.at(parent).get() : nullptr;
    state.classes[name] = std::move(cls);
  };
  add("Object", nullptr);
  add("RectControl", "Object");
  for (const char* control : {"Progressbar", "Label", "TextArea", "TextField", "Listbox"}) add(control, "RectControl");
  add("Window", "Object");
  add("MessageDialog", "Object");
  add("MessageDialogButton", "Object");
  add("RuntimeException", "Object");
  for (const char* exception :
       {"NilObjectException", "OutOfMemoryException", "OutOfBoundsException", "IllegalCastException"}) {
    add(exception, "RuntimeException");
  }

  state.methods[state.classes.at("RectControl").get()] = {
      {kRefresh, Address(BooleanMethod<0>)},
      {kInvalidate, Address(BooleanMethod<1>)},
      {kInvalidateRect, Address(RectangleMethod<2>)},
  };
  state.methods[state.classes.at("Listbox").get()] = {{kInvalidateCell, Address(InvalidateCell)}};
  state.methods[state.classes.at("Window").get()] = {
      {kRefresh, Address(BooleanMethod<0>)},
      {kRefreshRect, Address(RectangleMethod<3>)},
      {kInvalidate, Address(BooleanMethod<1>)},
      {kInvalidateRect, Address(RectangleMethod<2>)},
  };
  state.methods[state.classes.at("MessageDialog").get()] = {
      {kShowModal, Address(ShowModal)},
      {kShowModalWithin, Address(ShowModalWithin)},
  };
}

}  // namespace simhost
