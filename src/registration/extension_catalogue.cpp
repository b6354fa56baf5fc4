// The catalogue tables. They are static and writable because registration
// rewrites their flags and version fields in place; all flags start at 0.
//
// The declarations here, and the host-method declarations the operations
// look up (thread_safe_operations.cpp), are the library's own copies: the
// tests' operation rows and the simulated host write every one of them
// again, on purpose. A host matches these texts exactly, so each side keeps
// its own, and a slip on either side fails a test instead of agreeing with
// itself.
#include "registration/extension_catalogue.h"

#include <iterator>

#include "host/host_versions.h"
#include "host/startup_state.h"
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

MethodDefinition g_progressbarMethods[] = {
    Method(SetValueThreadSafeKZR, "SetValueThreadSafeKZR(value as integer)"),
    Method(SetMaximumThreadSafeKZR, "SetMaximumThreadSafeKZR(maximum as integer)"),
    Method(SetMinimumThreadSafeKZR, "SetMinimumThreadSafeKZR(minimum as integer)"),
};

// Label, TextArea and TextField share one operation, each in its own table.
MethodDefinition g_labelMethods[] = {Method(SetTextThreadSafeKZR, "SetTextThreadSafeKZR(text as string)")};
MethodDefinition g_textAreaMethods[] = {Method(SetTextThreadSafeKZR, "SetTextThreadSafeKZR(text as string)")};
MethodDefinition g_textFieldMethods[] = {Method(SetTextThreadSafeKZR, "SetTextThreadSafeKZR(text as string)")};

MethodDefinition g_rectControlMethods[] = {
    Method(SetEnabledThreadSafeKZR, "SetEnabledThreadSafeKZR(value as boolean)"),
    Method(SetVisibleThreadSafeKZR, "SetVisibleThreadSafeKZR(value as boolean)"),
    Method(RefreshThreadSafeKZR, "RefreshThreadSafeKZR(EraseBackground as boolean = true)"),
    Method(InvalidateThreadSafeKZR, "InvalidateThreadSafeKZR(EraseBackground as boolean = true)"),
    Method(InvalidateThreadSafe2KZR,
           "InvalidateThreadSafeKZR(X As Integer, Y As Integer, Width As Integer, Height As Integer, "
           "EraseBackground as boolean = true)"),
};

MethodDefinition g_listboxMethods[] = {
    Method(InvalidateCellThreadSafeKZR, "InvalidateCellThreadSafeKZR(Row As Integer, Column As Integer)"),
};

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

// The dialogs' declarations already name their object with "extends", so
// they are registered as global methods rather than as a class extension;
// the merging switch and the counts name no object at all.
MethodDefinition g_globalMethods[] = {
    Method(ShowModalThreadSafeKZR, "ShowModalThreadSafeKZR(extends theMessageDialog as MessageDialog)"),
    Method(ShowModalWithinThreadSafeKZR,
           "ShowModalWithinThreadSafeKZR(extends theMessageDialog as MessageDialog, parent as window)"),
    Method(SetMergingThreadSafeKZR, "SetMergingThreadSafeKZR(value as boolean)"),
    Method(CallsDeferredThreadSafeKZR, "CallsDeferredThreadSafeKZR() As Integer"),
    Method(CallsMergedThreadSafeKZR, "CallsMergedThreadSafeKZR() As Integer"),
    Method(CallsRefusedThreadSafeKZR, "CallsRefusedThreadSafeKZR() As Integer"),
    Method(RequestsDeliveredThreadSafeKZR, "RequestsDeliveredThreadSafeKZR() As Integer"),
    Method(RequestsDroppedThreadSafeKZR, "RequestsDroppedThreadSafeKZR() As Integer"),
    Method(RequestsPendingThreadSafeKZR, "RequestsPendingThreadSafeKZR() As Integer"),
    Method(MostRequestsPendingThreadSafeKZR, "MostRequestsPendingThreadSafeKZR() As Integer"),
    Method(LongestWaitThreadSafeKZR, "LongestWaitThreadSafeKZR() As Integer"),
};

ClassExtensionDefinition g_progressbarExtension = Extension("Progressbar", g_progressbarMethods);
ClassExtensionDefinition g_labelExtension = Extension("Label", g_labelMethods);
ClassExtensionDefinition g_textAreaExtension = Extension("TextArea", g_textAreaMethods);
ClassExtensionDefinition g_textFieldExtension = Extension("TextField", g_textFieldMethods);
ClassExtensionDefinition g_rectControlExtension = Extension("RectControl", g_rectControlMethods);
ClassExtensionDefinition g_listboxExtension = Extension("Listbox", g_listboxMethods);
ClassExtensionDefinition g_windowExtension = Extension("Window", g_windowMethods);

}  // namespace

void RegisterAll() {
  if (HostVersion > kLastHostWithoutTextControls) {
    RegisterClassExtension(g_textAreaExtension);
    RegisterClassExtension(g_textFieldExtension);
  }
  RegisterClassExtension(g_windowExtension);
  RegisterClassExtension(g_listboxExtension);
  RegisterClassExtension(g_rectControlExtension);
  RegisterClassExtension(g_progressbarExtension);
  RegisterGlobalMethods(g_globalMethods, std::size(g_globalMethods));
  if (HostVersion > kLastHostWithoutLabel) RegisterClassExtension(g_labelExtension);
}
