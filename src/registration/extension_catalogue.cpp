// The catalogue: every method a host program gets, class by class, and at
// the end the order they are registered in. Each is a plain function with
// the host's calling convention, one line made from an operation shape
// (marshalling/thread_safe_operations.h) with its trace name, the host member
// it acts on and its trace order; its class's table gives it the declaration
// the host program sees.
//
// The host calls a method with its target first, then the declared
// parameters: integers as signed 64-bit, booleans as one byte, text as a
// host string. The tables are static and writable because registration
// rewrites their flags and version fields in place; all flags start at 0.
//
// The declarations here are the library's own copies, written again
// elsewhere on purpose: the host's (the texts below) by the simulated host's
// member table and the tests' host methods, the program's (the tables') by
// the tests' operation rows. A host matches these texts exactly, so each
// side keeps its own, and a slip on either side fails a test instead of
// agreeing with itself.
#include "registration/extension_catalogue.h"

#include <iterator>
#include <optional>

#include "host/host_versions.h"
#include "host/startup_state.h"
#include "marshalling/delivery_counts.h"
#include "marshalling/request_merging.h"
#include "marshalling/thread_safe_operations.h"
#include "registration/registration_adapter.h"

namespace {

template <typename Function>
MethodDefinition Method(Function* function, const char* declaration) {
  MethodDefinition method = {};
  method.function = reinterpret_cast<HostFunction>(function);
  method.declaration = declaration;
  return method;
}

template <size_t N>
ClassExtensionDefinition Extension(const char* className, MethodDefinition (&methods)[N]) {
  ClassExtensionDefinition definition = {};
  definition.className = className;
  definition.methods = methods;
  definition.methodCount = N;
  return definition;
}

// The host methods the operations call, each at the start of a cache line:
// a host compares them with its own texts, and a vectorised comparison costs
// more or less by where a text starts, so an unrelated change to the
// constant data would otherwise move what a call costs.
alignas(64) constexpr char kRefresh[] = "Refresh(EraseBackground as boolean)";
alignas(64) constexpr char kInvalidate[] = "Invalidate(EraseBackground as boolean)";
alignas(64) constexpr char kInvalidateRect[] =
    "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
alignas(64) constexpr char kRefreshRect[] =
    "RefreshRect(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
alignas(64) constexpr char kInvalidateCell[] = "InvalidateCell ( Row as Integer,Column as Integer )";
alignas(64) constexpr char kShowModal[] = "ShowModal() As MessageDialogButton";
alignas(64) constexpr char kShowModalWithin[] = "ShowModalWithin(parent as window) As MessageDialogButton";

}  // namespace

// ---- TextArea, TextField and Label: one operation, each class its own table

extern "C" void SetTextThreadSafeKZR(HostObject control, HostString text) {
  SetStringProperty(Target::kControl, control, "Text", text);
}

namespace {
MethodDefinition g_textAreaMethods[] = {Method(SetTextThreadSafeKZR, "SetTextThreadSafeKZR(text as string)")};
MethodDefinition g_textFieldMethods[] = {Method(SetTextThreadSafeKZR, "SetTextThreadSafeKZR(text as string)")};
MethodDefinition g_labelMethods[] = {Method(SetTextThreadSafeKZR, "SetTextThreadSafeKZR(text as string)")};
}  // namespace

// ---- Window

extern "C" void WindowRefreshThreadSafeKZR(HostObject window, uint8_t eraseBackground) {
  BooleanMethodOperation("WindowRefreshThreadSafeKZR", Target::kWindow, window, kRefresh, eraseBackground);
}

extern "C" void WindowRefreshRectThreadSafeKZR(HostObject window, int64_t x, int64_t y, int64_t width, int64_t height,
                                               uint8_t eraseBackground) {
  RectangleMethodOperation("WindowRefreshRectThreadSafeKZR", Target::kWindow, window, kRefreshRect, x, y, width, height,
                           eraseBackground);
}

extern "C" void WindowInvalidateThreadSafeKZR(HostObject window, uint8_t eraseBackground) {
  BooleanMethodOperation("WindowInvalidateThreadSafeKZR", Target::kWindow, window, kInvalidate, eraseBackground);
}

extern "C" void WindowInvalidateRectThreadSafeKZR(HostObject window, int64_t x, int64_t y, int64_t width,
                                                  int64_t height, uint8_t eraseBackground) {
  RectangleMethodOperation("WindowInvalidateRectThreadSafeKZR", Target::kWindow, window, kInvalidateRect, x, y, width,
                           height, eraseBackground);
}

namespace {
MethodDefinition g_windowMethods[] = {
    Method(WindowRefreshThreadSafeKZR, "RefreshThreadSafeKZR(EraseBackground as boolean = true)"),
    Method(WindowRefreshRectThreadSafeKZR,
           "RefreshRectThreadSafeKZR(X As Integer, Y As Integer, Width As Integer, Height As Integer, "
           "EraseBackground as boolean = true)"),
    Method(WindowInvalidateThreadSafeKZR, "InvalidateThreadSafeKZR(EraseBackground as boolean = true)"),
    Method(WindowInvalidateRectThreadSafeKZR,
           "InvalidateRectThreadSafeKZR(X As Integer, Y As Integer, Width As Integer, Height As Integer, "
           "EraseBackground as boolean = true)"),
};
}  // namespace

// ---- Listbox

extern "C" void InvalidateCellThreadSafeKZR(HostObject listbox, int64_t row, int64_t column) {
  CellMethodOperation("InvalidateCellThreadSafeKZR", kInvalidateCell, listbox, row, column);
}

namespace {
MethodDefinition g_listboxMethods[] = {
    Method(InvalidateCellThreadSafeKZR, "InvalidateCellThreadSafeKZR(Row As Integer, Column As Integer)"),
};
}  // namespace

// ---- RectControl: every control

extern "C" void SetEnabledThreadSafeKZR(HostObject control, uint8_t value) {
  SetBooleanProperty("SetEnabledThreadSafeKZR", ThreadTraced::kNo, Target::kControl, control, "Enabled", value);
}

extern "C" void SetVisibleThreadSafeKZR(HostObject control, uint8_t value) {
  SetBooleanProperty("SetVisibleThreadSafeKZR", ThreadTraced::kYes, Target::kControl, control, "Visible", value);
}

extern "C" void RefreshThreadSafeKZR(HostObject control, uint8_t eraseBackground) {
  BooleanMethodOperation("RefreshThreadSafeKZR", Target::kControl, control, kRefresh, eraseBackground);
}

extern "C" void InvalidateThreadSafeKZR(HostObject control, uint8_t eraseBackground) {
  BooleanMethodOperation("InvalidateThreadSafeKZR", Target::kControl, control, kInvalidate, eraseBackground);
}

extern "C" void InvalidateThreadSafe2KZR(HostObject control, int64_t x, int64_t y, int64_t width, int64_t height,
                                         uint8_t eraseBackground) {
  RectangleMethodOperation("InvalidateThreadSafe2KZR", Target::kControl, control, kInvalidateRect, x, y, width, height,
                           eraseBackground);
}

namespace {
MethodDefinition g_rectControlMethods[] = {
    Method(SetEnabledThreadSafeKZR, "SetEnabledThreadSafeKZR(value as boolean)"),
    Method(SetVisibleThreadSafeKZR, "SetVisibleThreadSafeKZR(value as boolean)"),
    Method(RefreshThreadSafeKZR, "RefreshThreadSafeKZR(EraseBackground as boolean = true)"),
    Method(InvalidateThreadSafeKZR, "InvalidateThreadSafeKZR(EraseBackground as boolean = true)"),
    Method(InvalidateThreadSafe2KZR,
           "InvalidateThreadSafeKZR(X As Integer, Y As Integer, Width As Integer, Height As Integer, "
           "EraseBackground as boolean = true)"),
};
}  // namespace

// ---- Progressbar

extern "C" void SetValueThreadSafeKZR(HostObject control, int64_t value) {
  SetIntegerProperty("SetValueThreadSafeKZR", "value", Target::kControl, control, "Value", value);
}

extern "C" void SetMaximumThreadSafeKZR(HostObject control, int64_t value) {
  SetIntegerProperty("SetMaximumThreadSafeKZR", "Maximum", Target::kControl, control, "Maximum", value);
}

extern "C" void SetMinimumThreadSafeKZR(HostObject control, int64_t value) {
  SetIntegerProperty("SetMinimumThreadSafeKZR", "Minimum", Target::kControl, control, "Minimum", value);
}

namespace {
MethodDefinition g_progressbarMethods[] = {
    Method(SetValueThreadSafeKZR, "SetValueThreadSafeKZR(value as integer)"),
    Method(SetMaximumThreadSafeKZR, "SetMaximumThreadSafeKZR(maximum as integer)"),
    Method(SetMinimumThreadSafeKZR, "SetMinimumThreadSafeKZR(minimum as integer)"),
};
}  // namespace

// ---- Global methods. The dialogs' declarations already name their object
// with "extends", so they are registered here rather than as a class
// extension; the merging switch and the counts name no object at all.

extern "C" void ShowModalThreadSafeKZR(HostObject dialog) {
  DialogFunction("ShowModalThreadSafeKZR", kShowModal, dialog);
}

extern "C" void ShowModalWithinThreadSafeKZR(HostObject dialog, HostObject parent) {
  DialogFunctionWithParent("ShowModalWithinThreadSafeKZR", kShowModalWithin, dialog, parent);
}

// Any thread, any time; traced as the boolean setters trace their value.
extern "C" void SetMergingThreadSafeKZR(uint8_t value) {
  PELLIMORE_TRACE("SetMergingThreadSafeKZR");
  PELLIMORE_TRACE("value", AsTraceBoolean(value));
  SetMerging(value != 0);
}

// Whether merging is on, as the switch was last set; any thread.
extern "C" uint8_t MergingThreadSafeKZR() { return MergingIsOn() ? 1 : 0; }

// The process's counts of deferred calls and their requests: any thread,
// never a host call, nothing traced. Once drained, deferred - merged =
// delivered + dropped.
extern "C" int64_t CallsDeferredThreadSafeKZR() { return CallsDeferred(); }
extern "C" int64_t CallsMergedThreadSafeKZR() { return CallsMerged(); }
extern "C" int64_t CallsRefusedThreadSafeKZR() { return CallsRefused(); }
extern "C" int64_t RequestsDeliveredThreadSafeKZR() { return RequestsDelivered(); }
extern "C" int64_t RequestsDroppedThreadSafeKZR() { return RequestsDropped(); }
extern "C" int64_t RequestsPendingThreadSafeKZR() { return RequestsPending(); }
extern "C" int64_t MostRequestsPendingThreadSafeKZR() { return MostRequestsPending(); }
// In microseconds: of every change merging handed over, and of one in 64 of
// each thread's requests with jobs of their own.
extern "C" int64_t LongestWaitThreadSafeKZR() { return LongestWaitMicroseconds(); }

namespace {
MethodDefinition g_globalMethods[] = {
    Method(ShowModalThreadSafeKZR, "ShowModalThreadSafeKZR(extends theMessageDialog as MessageDialog)"),
    Method(ShowModalWithinThreadSafeKZR,
           "ShowModalWithinThreadSafeKZR(extends theMessageDialog as MessageDialog, parent as window)"),
    Method(SetMergingThreadSafeKZR, "SetMergingThreadSafeKZR(value as boolean)"),
    Method(MergingThreadSafeKZR, "MergingThreadSafeKZR() As Boolean"),
    Method(CallsDeferredThreadSafeKZR, "CallsDeferredThreadSafeKZR() As Integer"),
    Method(CallsMergedThreadSafeKZR, "CallsMergedThreadSafeKZR() As Integer"),
    Method(CallsRefusedThreadSafeKZR, "CallsRefusedThreadSafeKZR() As Integer"),
    Method(RequestsDeliveredThreadSafeKZR, "RequestsDeliveredThreadSafeKZR() As Integer"),
    Method(RequestsDroppedThreadSafeKZR, "RequestsDroppedThreadSafeKZR() As Integer"),
    Method(RequestsPendingThreadSafeKZR, "RequestsPendingThreadSafeKZR() As Integer"),
    Method(MostRequestsPendingThreadSafeKZR, "MostRequestsPendingThreadSafeKZR() As Integer"),
    Method(LongestWaitThreadSafeKZR, "LongestWaitThreadSafeKZR() As Integer"),
};

// What RegisterAll registers, in order, each with the last host version
// that goes without it (none: every host gets it): the class extensions,
// and the global methods where an entry names no class.
struct CatalogueEntry {
  ClassExtensionDefinition extension;
  std::optional<double> lastHostWithout;
};

CatalogueEntry g_catalogue[] = {
    {Extension("TextArea", g_textAreaMethods), kLastHostWithoutTextControls},
    {Extension("TextField", g_textFieldMethods), kLastHostWithoutTextControls},
    {Extension("Window", g_windowMethods), std::nullopt},
    {Extension("Listbox", g_listboxMethods), std::nullopt},
    {Extension("RectControl", g_rectControlMethods), std::nullopt},
    {Extension("Progressbar", g_progressbarMethods), std::nullopt},
    {ClassExtensionDefinition{}, std::nullopt},  // the global methods
    {Extension("Label", g_labelMethods), kLastHostWithoutLabel},
};

}  // namespace

void RegisterAll() {
  for (CatalogueEntry& entry : g_catalogue) {
    if (entry.lastHostWithout && !(HostVersion > *entry.lastHostWithout)) continue;
    if (entry.extension.className == nullptr) {
      RegisterGlobalMethods(g_globalMethods, std::size(g_globalMethods));
    } else {
      RegisterClassExtension(entry.extension);
    }
  }
}
