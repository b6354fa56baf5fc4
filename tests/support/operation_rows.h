// The thread-safe operations as a host program sees them, one row each: what
// to call on which classes, what the host then records, what a nil target
// raises and traces, and how and on which host versions the method is
// registered.
//
// Every test that walks the operations takes them from here, and so does
// everything that varies by operation, class or argument shape: the
// operation scenarios and the catalogue on every host version
// (operations_test.cpp), the registration records and their order
// (registration_test.cpp, startup_test.cpp), the registration groups and
// block counts of the sweeps, one request of each kind (the allocation
// sweep, the out-of-memory and no-background-task cases), the soak run, and
// the scenarios on real Win32 windows. A new operation is one more row here.
// Where an operation is worth calling both with its trailing boolean given
// and left to its declared default, it has a row for each.
//
// The rows are in the order the plug-in registers their classes (and the
// global methods), and within a class in the order of its methods: the
// expected registration order is read from them.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "simhost/host.h"
#include "support/declarations.h"
#include "support/host_methods.h"

// An argument as a row states it; the text and the parent window are the
// scene's own objects.
struct RowArgument {
  enum class Kind { kInteger, kBoolean, kText, kParentWindow } kind;
  int64_t value = 0;
};

inline RowArgument Int(int64_t value) { return {RowArgument::Kind::kInteger, value}; }
inline RowArgument Bool(uint8_t value) { return {RowArgument::Kind::kBoolean, value}; }
inline RowArgument Text() { return {RowArgument::Kind::kText, 0}; }
inline RowArgument ParentWindow() { return {RowArgument::Kind::kParentWindow, 0}; }

// The text every row passes, as the host records it once set.
inline constexpr const char kRowText[] = "hello";
// Where a recorded value names the parent window, by its host id.
inline constexpr const char kParentMark[] = "{window}";

struct OperationRow {
  std::string name;                    // for the test's name
  std::vector<const char*> classes;    // of the objects to call it on; the first is the main target
  const char* method;                  // as the host program calls it
  std::vector<RowArgument> arguments;  // trailing defaults left out where the host fills them in
  // The effect, as the host records it: a property name and its value, or a
  // method declaration and its arguments (booleans as the byte received).
  const char* effect;
  std::string value;
  const char* nilMessage;
  std::vector<std::string> nilTrace;  // without the "KZR Debug: " prefix
  struct Registration {
    const char* on;                 // the class extension it belongs to; null for a global method
    const char* declaration;        // as a class-extension host receives it
    const char* moduleDeclaration;  // as a module host receives it
    // The last host version that does not register the method; nothing if
    // every version does.
    std::optional<double> lastVersionWithout;
  } registration;
};

// Test parameters print as their names.
inline void PrintTo(const OperationRow& row, std::ostream* out) { *out << row.name; }

inline bool RegisteredOn(const OperationRow& row, double hostVersion) {
  return !row.registration.lastVersionWithout || hostVersion > *row.registration.lastVersionWithout;
}

// A host version as part of a test's name: "v2012_5". The shortest text
// that reads back as the same double, so that the versions just beside a
// threshold get names of their own ("v2009_0400000000000001").
inline std::string VersionName(double version) {
  char digits[64];
  auto written = std::to_chars(digits, digits + sizeof digits, version);
  std::string name = "v" + std::string(digits, written.ptr);
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

inline bool Takes(const OperationRow& row, RowArgument::Kind kind) {
  for (const RowArgument& argument : row.arguments) {
    if (argument.kind == kind) return true;
  }
  return false;
}

// One argument of a row as the host program passes it: `text` for a text,
// `parentWindow` for a parent window.
inline simhost::Argument HostArgument(const RowArgument& argument, simhost::String* text,
                                      simhost::Object* parentWindow) {
  switch (argument.kind) {
    case RowArgument::Kind::kInteger:
      return simhost::Argument::Integer(argument.value);
    case RowArgument::Kind::kBoolean:
      return simhost::Argument::Boolean(static_cast<uint8_t>(argument.value));
    case RowArgument::Kind::kText:
      return simhost::Argument::Text(text);
    case RowArgument::Kind::kParentWindow:
      return simhost::Argument::Obj(parentWindow);
  }
  return simhost::Argument::Integer(argument.value);
}

// The row's arguments as the host program passes them.
inline std::vector<simhost::Argument> HostArguments(const OperationRow& row, simhost::String* text,
                                                    simhost::Object* parentWindow) {
  std::vector<simhost::Argument> arguments;
  for (const RowArgument& argument : row.arguments) arguments.push_back(HostArgument(argument, text, parentWindow));
  return arguments;
}

// A row whose effect is a property set (a name) rather than a method call
// (a declaration).
inline bool IsPropertyRow(const OperationRow& row) { return std::string(row.effect).find('(') == std::string::npos; }

inline bool IsDialog(const OperationRow& row) { return std::string(row.classes.front()) == "MessageDialog"; }
inline bool IsWindow(const OperationRow& row) { return std::string(row.classes.front()) == "Window"; }
inline bool TakesParent(const OperationRow& row) { return Takes(row, RowArgument::Kind::kParentWindow); }
inline bool TakesText(const OperationRow& row) { return Takes(row, RowArgument::Kind::kText); }

// The objects of one scenario. A control lives in `window`; a window target
// is `window` itself, kept alive by a label in it. A dialog belongs to no
// window, and `window` (its parent, where it takes one) holds no control, so
// a validity test would find it dead: dialogs are not tested.
struct Scene {
  simhost::Object* window = nullptr;
  simhost::Object* target = nullptr;
  simhost::String* text = nullptr;
};

// The scene for calling the row on an object of `className`, one of the
// row's classes.
inline Scene MakeScene(simhost::Host& host, const OperationRow& row, const char* className) {
  Scene scene;
  scene.window = host.NewWindow();
  scene.text = host.NewString(kRowText);
  if (IsDialog(row)) {
    scene.target = host.NewDialog();
  } else if (IsWindow(row)) {
    host.NewControl("Label", scene.window, "keeps the window alive");
    scene.target = scene.window;
  } else {
    scene.target = host.NewControl(className, scene.window, "target");
    // The program's variable on the control, so it may still call it once
    // the window has closed.
    host.Hold(scene.target);
  }
  // A text the program keeps, for more than one call.
  host.Hold(scene.text);
  return scene;
}

// The value the host records, with the parent window's id filled in.
inline std::string ExpectedValue(const OperationRow& row, const simhost::Object* parentWindow) {
  std::string value = row.value;
  const std::string mark = kParentMark;
  size_t at = value.find(mark);
  if (at != std::string::npos) value.replace(at, mark.size(), "#" + std::to_string(parentWindow->id));
  return value;
}

inline const std::vector<OperationRow>& OperationRows() {
  using namespace host_methods;
  // One row a line group, as a table reads.
  // clang-format off
  static const std::vector<OperationRow> rows = {
      // The text setters trace no name before the nil test.
      {"TextAreaSetText", {"TextArea"}, "SetTextThreadSafeKZR", {Text()}, "Text", "\"hello\"", "control is nil",
       {"control is nil"},
       {"TextArea", "SetTextThreadSafeKZR(text as string)",
        "SetTextThreadSafeKZR(extends ref as TextArea, text as string)", 2009.04}},
      {"TextFieldSetText", {"TextField"}, "SetTextThreadSafeKZR", {Text()}, "Text", "\"hello\"", "control is nil",
       {"control is nil"},
       {"TextField", "SetTextThreadSafeKZR(text as string)",
        "SetTextThreadSafeKZR(extends ref as TextField, text as string)", 2009.04}},
      {"WindowRefresh", {"Window"}, "RefreshThreadSafeKZR", {Bool(0)}, kRefresh, "0", "window is nil",
       {"WindowRefreshThreadSafeKZR", "window is nil"},
       {"Window", "RefreshThreadSafeKZR(EraseBackground as boolean = true)",
        "RefreshThreadSafeKZR(extends ref as Window, EraseBackground as boolean = true)", std::nullopt}},
      {"WindowRefreshByDefault", {"Window"}, "RefreshThreadSafeKZR", {}, kRefresh, "1", "window is nil",
       {"WindowRefreshThreadSafeKZR", "window is nil"},
       {"Window", "RefreshThreadSafeKZR(EraseBackground as boolean = true)",
        "RefreshThreadSafeKZR(extends ref as Window, EraseBackground as boolean = true)", std::nullopt}},
      {"WindowRefreshRect", {"Window"}, "RefreshRectThreadSafeKZR", {Int(5), Int(6), Int(70), Int(80), Bool(0)},
       kRefreshRect, "5, 6, 70, 80, 0", "window is nil", {"WindowRefreshRectThreadSafeKZR", "window is nil"},
       {"Window", "RefreshRectThreadSafeKZR(X As Integer, Y As Integer, Width As Integer, Height As Integer, "
        "EraseBackground as boolean = true)",
        "RefreshRectThreadSafeKZR(extends ref as Window, X As Integer, Y As Integer, Width As Integer, "
        "Height As Integer, EraseBackground as boolean = true)", std::nullopt}},
      {"WindowInvalidate", {"Window"}, "InvalidateThreadSafeKZR", {Bool(0)}, kInvalidate, "0", "window is nil",
       {"WindowInvalidateThreadSafeKZR", "window is nil"},
       {"Window", "InvalidateThreadSafeKZR(EraseBackground as boolean = true)",
        "InvalidateThreadSafeKZR(extends ref as Window, EraseBackground as boolean = true)", std::nullopt}},
      {"WindowInvalidateByDefault", {"Window"}, "InvalidateThreadSafeKZR", {}, kInvalidate, "1", "window is nil",
       {"WindowInvalidateThreadSafeKZR", "window is nil"},
       {"Window", "InvalidateThreadSafeKZR(EraseBackground as boolean = true)",
        "InvalidateThreadSafeKZR(extends ref as Window, EraseBackground as boolean = true)", std::nullopt}},
      {"WindowInvalidateRect", {"Window"}, "InvalidateRectThreadSafeKZR", {Int(9), Int(8), Int(7), Int(6)},
       kInvalidateRect, "9, 8, 7, 6, 1", "window is nil", {"WindowInvalidateRectThreadSafeKZR", "window is nil"},
       {"Window", "InvalidateRectThreadSafeKZR(X As Integer, Y As Integer, Width As Integer, Height As Integer, "
        "EraseBackground as boolean = true)",
        "InvalidateRectThreadSafeKZR(extends ref as Window, X As Integer, Y As Integer, Width As Integer, "
        "Height As Integer, EraseBackground as boolean = true)", std::nullopt}},
      {"ListboxInvalidateCell", {"Listbox"}, "InvalidateCellThreadSafeKZR", {Int(5), Int(7)}, kInvalidateCell,
       "5, 7", "control is nil", {"InvalidateCellThreadSafeKZR", "control is nil"},
       {"Listbox", "InvalidateCellThreadSafeKZR(Row As Integer, Column As Integer)",
        "InvalidateCellThreadSafeKZR(extends ref as Listbox, Row As Integer, Column As Integer)", std::nullopt}},
      // A boolean property receives 0 or 1 whatever byte was passed.
      {"RectControlSetEnabled", {"Label", "Progressbar", "Listbox"}, "SetEnabledThreadSafeKZR", {Bool(2)},
       "Enabled", "1", "control is nil", {"SetEnabledThreadSafeKZR", "control is nil"},
       {"RectControl", "SetEnabledThreadSafeKZR(value as boolean)",
        "SetEnabledThreadSafeKZR(extends ref as RectControl, value as boolean)", std::nullopt}},
      {"RectControlSetVisible", {"Progressbar", "Label", "Listbox"}, "SetVisibleThreadSafeKZR", {Bool(0)},
       "Visible", "0", "control is nil", {"SetVisibleThreadSafeKZR", "control is nil"},
       {"RectControl", "SetVisibleThreadSafeKZR(value as boolean)",
        "SetVisibleThreadSafeKZR(extends ref as RectControl, value as boolean)", std::nullopt}},
      {"RectControlRefresh", {"TextField", "Progressbar", "Label", "Listbox"}, "RefreshThreadSafeKZR", {Bool(0)},
       kRefresh, "0", "control is nil", {"RefreshThreadSafeKZR", "control is nil"},
       {"RectControl", "RefreshThreadSafeKZR(EraseBackground as boolean = true)",
        "RefreshThreadSafeKZR(extends ref as RectControl, EraseBackground as boolean = true)", std::nullopt}},
      // EraseBackground left to its declared default, true.
      {"RectControlRefreshByDefault", {"TextField", "Progressbar", "Label", "Listbox"}, "RefreshThreadSafeKZR", {},
       kRefresh, "1", "control is nil", {"RefreshThreadSafeKZR", "control is nil"},
       {"RectControl", "RefreshThreadSafeKZR(EraseBackground as boolean = true)",
        "RefreshThreadSafeKZR(extends ref as RectControl, EraseBackground as boolean = true)", std::nullopt}},
      {"RectControlInvalidate", {"Label", "Progressbar", "Listbox"}, "InvalidateThreadSafeKZR", {Bool(0)},
       kInvalidate, "0", "control is nil", {"InvalidateThreadSafeKZR", "control is nil"},
       {"RectControl", "InvalidateThreadSafeKZR(EraseBackground as boolean = true)",
        "InvalidateThreadSafeKZR(extends ref as RectControl, EraseBackground as boolean = true)", std::nullopt}},
      {"RectControlInvalidateByDefault", {"Label", "Progressbar", "Listbox"}, "InvalidateThreadSafeKZR", {},
       kInvalidate, "1", "control is nil", {"InvalidateThreadSafeKZR", "control is nil"},
       {"RectControl", "InvalidateThreadSafeKZR(EraseBackground as boolean = true)",
        "InvalidateThreadSafeKZR(extends ref as RectControl, EraseBackground as boolean = true)", std::nullopt}},
      // A host method receives the boolean byte unchanged.
      {"RectControlInvalidateRect", {"Progressbar", "Label", "Listbox"}, "InvalidateThreadSafeKZR",
       {Int(1), Int(2), Int(30), Int(40), Bool(2)}, kInvalidateRect, "1, 2, 30, 40, 2", "control is nil",
       {"InvalidateThreadSafe2KZR", "control is nil"},
       {"RectControl", "InvalidateThreadSafeKZR(X As Integer, Y As Integer, Width As Integer, Height As Integer, "
        "EraseBackground as boolean = true)",
        "InvalidateThreadSafeKZR(extends ref as RectControl, X As Integer, Y As Integer, Width As Integer, "
        "Height As Integer, EraseBackground as boolean = true)", std::nullopt}},
      {"RectControlInvalidateRectByDefault", {"Progressbar", "Label", "Listbox"}, "InvalidateThreadSafeKZR",
       {Int(1), Int(2), Int(30), Int(40)}, kInvalidateRect, "1, 2, 30, 40, 1", "control is nil",
       {"InvalidateThreadSafe2KZR", "control is nil"},
       {"RectControl", "InvalidateThreadSafeKZR(X As Integer, Y As Integer, Width As Integer, Height As Integer, "
        "EraseBackground as boolean = true)",
        "InvalidateThreadSafeKZR(extends ref as RectControl, X As Integer, Y As Integer, Width As Integer, "
        "Height As Integer, EraseBackground as boolean = true)", std::nullopt}},
      {"ProgressbarSetValue", {"Progressbar"}, "SetValueThreadSafeKZR", {Int(42)}, "Value", "42", "control is nil",
       {"SetValueThreadSafeKZR", "value 42", "control is nil"},
       {"Progressbar", "SetValueThreadSafeKZR(value as integer)",
        "SetValueThreadSafeKZR(extends ref as Progressbar, value as integer)", std::nullopt}},
      {"ProgressbarSetMaximum", {"Progressbar"}, "SetMaximumThreadSafeKZR", {Int(250)}, "Maximum", "250",
       "control is nil", {"SetMaximumThreadSafeKZR", "Maximum 250", "control is nil"},
       {"Progressbar", "SetMaximumThreadSafeKZR(maximum as integer)",
        "SetMaximumThreadSafeKZR(extends ref as Progressbar, maximum as integer)", std::nullopt}},
      {"ProgressbarSetMinimum", {"Progressbar"}, "SetMinimumThreadSafeKZR", {Int(-7)}, "Minimum", "-7",
       "control is nil", {"SetMinimumThreadSafeKZR", "Minimum -7", "control is nil"},
       {"Progressbar", "SetMinimumThreadSafeKZR(minimum as integer)",
        "SetMinimumThreadSafeKZR(extends ref as Progressbar, minimum as integer)", std::nullopt}},
      {"DialogShowModal", {"MessageDialog"}, "ShowModalThreadSafeKZR", {}, kShowModal, "", "MessageDialog is nil",
       {"ShowModalThreadSafeKZR", "dialog is nil"},
       {nullptr, "ShowModalThreadSafeKZR(extends theMessageDialog as MessageDialog)",
        "ShowModalThreadSafeKZR(extends theMessageDialog as MessageDialog)", std::nullopt}},
      {"DialogShowModalWithin", {"MessageDialog"}, "ShowModalWithinThreadSafeKZR", {ParentWindow()},
       kShowModalWithin, "{window}", "MessageDialog is nil", {"ShowModalWithinThreadSafeKZR", "dialog is nil"},
       {nullptr, "ShowModalWithinThreadSafeKZR(extends theMessageDialog as MessageDialog, parent as window)",
        "ShowModalWithinThreadSafeKZR(extends theMessageDialog as MessageDialog, parent as window)", std::nullopt}},
      {"LabelSetText", {"Label"}, "SetTextThreadSafeKZR", {Text()}, "Text", "\"hello\"", "control is nil",
       {"control is nil"},
       {"Label", "SetTextThreadSafeKZR(text as string)",
        "SetTextThreadSafeKZR(extends ref as Label, text as string)", 2010.03}},
  };
  // clang-format on
  return rows;
}

// The global methods that name no object, in the order the plug-in
// registers them, after the dialogs: the merging switch and the counts. A
// host program calls them without a target; each count answers an Integer.
struct GlobalFunctionRow {
  const char* name;         // as the host program calls it
  const char* declaration;  // on every path alike: there is no object to add
  bool answersInteger;
  bool takesBoolean = false;  // the switch's one argument
};

inline const std::vector<GlobalFunctionRow>& GlobalFunctionRows() {
  static const std::vector<GlobalFunctionRow> rows = {
      {"SetMergingThreadSafeKZR", "SetMergingThreadSafeKZR(value as boolean)", false, true},
      {"MergingThreadSafeKZR", "MergingThreadSafeKZR() As Boolean", false},
      {"CallsDeferredThreadSafeKZR", "CallsDeferredThreadSafeKZR() As Integer", true},
      {"CallsMergedThreadSafeKZR", "CallsMergedThreadSafeKZR() As Integer", true},
      {"CallsRefusedThreadSafeKZR", "CallsRefusedThreadSafeKZR() As Integer", true},
      {"RequestsDeliveredThreadSafeKZR", "RequestsDeliveredThreadSafeKZR() As Integer", true},
      {"RequestsDroppedThreadSafeKZR", "RequestsDroppedThreadSafeKZR() As Integer", true},
      {"RequestsPendingThreadSafeKZR", "RequestsPendingThreadSafeKZR() As Integer", true},
      {"MostRequestsPendingThreadSafeKZR", "MostRequestsPendingThreadSafeKZR() As Integer", true},
      {"LongestWaitThreadSafeKZR", "LongestWaitThreadSafeKZR() As Integer", true},
  };
  return rows;
}

// Each registered method once, in the plug-in's order: rows that call one
// method with different arguments share its registration, and the global
// functions follow the last global method of the rows.
inline std::vector<OperationRow::Registration> RegisteredMethods() {
  auto key = [](const OperationRow::Registration& method) {
    return std::string(method.on != nullptr ? method.on : "") + "/" + method.declaration;
  };
  std::vector<OperationRow::Registration> methods;
  std::set<std::string> seen;
  size_t afterLastGlobal = 0;
  for (const OperationRow& row : OperationRows()) {
    if (!seen.insert(key(row.registration)).second) continue;
    methods.push_back(row.registration);
    if (row.registration.on == nullptr) afterLastGlobal = methods.size();
  }
  std::vector<OperationRow::Registration> functions;
  for (const GlobalFunctionRow& function : GlobalFunctionRows()) {
    functions.push_back({nullptr, function.declaration, function.declaration, std::nullopt});
  }
  methods.insert(methods.begin() + static_cast<std::ptrdiff_t>(afterLastGlobal), functions.begin(), functions.end());
  return methods;
}

// ---- derived from the rows

// The registration that makes a row reachable: its class extension (or that
// extension's generated module) by the class name, or the global methods.
inline constexpr const char kGlobals[] = "Globals";

inline std::string GroupOf(const OperationRow& row) {
  return row.registration.on != nullptr ? row.registration.on : kGlobals;
}

// Every group, in the order the plug-in registers them; on a host of
// `version`, only those with a method it registers there.
inline std::vector<std::string> RegistrationGroups(std::optional<double> version = std::nullopt) {
  std::vector<std::string> groups;
  for (const OperationRow& row : OperationRows()) {
    if (version && !RegisteredOn(row, *version)) continue;
    std::string group = GroupOf(row);
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  }
  return groups;
}

// Every host version at which a row's registration changes, with the
// doubles just below and just above it, besides `others`: a comparison
// written the wrong way round (or one step off) at any threshold a row
// names is then met by a version that tells.
inline std::vector<double> VersionsAroundEachThreshold(std::vector<double> others) {
  std::set<double> versions(others.begin(), others.end());
  for (const OperationRow& row : OperationRows()) {
    if (!row.registration.lastVersionWithout) continue;
    double threshold = *row.registration.lastVersionWithout;
    versions.insert({std::nextafter(threshold, 0.0), threshold, std::nextafter(threshold, 1e9)});
  }
  return {versions.begin(), versions.end()};
}

// What a deferred call of the row asks the main thread to do, as the host
// sees it done: a property set by its value's type, or a method call by its
// declaration's parameter and result types. The library makes one kind of
// request for each.
inline std::string RequestKindOf(const OperationRow& row) {
  if (IsPropertyRow(row)) {
    if (row.arguments.size() != 1) {
      std::cerr << row.name << ": a property row takes exactly its value\n";
      std::abort();
    }
    const char* types[] = {"integer", "boolean", "text", "window"};
    return std::string("set ") + types[static_cast<int>(row.arguments.front().kind)];
  }
  const Declaration declaration = ParseDeclaration(row.effect);
  std::string kind = "call (";
  for (const DeclaredParameter& parameter : declaration.parameters) {
    kind += (kind.back() == '(' ? "" : ", ") + parameter.type;
  }
  return kind + ")" + (declaration.result.empty() ? "" : " as " + declaration.result);
}

// The first row of each request kind, in the rows' order.
inline std::vector<OperationRow> OneRowPerRequestKind() {
  std::vector<OperationRow> rows;
  std::set<std::string> seen;
  for (const OperationRow& row : OperationRows()) {
    if (seen.insert(RequestKindOf(row)).second) rows.push_back(row);
  }
  return rows;
}

// A row and one of its classes.
struct RowOnClass {
  OperationRow row;
  const char* className;
};

inline void PrintTo(const RowOnClass& c, std::ostream* out) { *out << c.row.name << " on " << c.className; }

// Every row on each of its classes.
inline std::vector<RowOnClass> EveryRowOnEveryClass() {
  std::vector<RowOnClass> cases;
  for (const OperationRow& row : OperationRows()) {
    for (const char* className : row.classes) cases.push_back({row, className});
  }
  return cases;
}

inline std::string RowOnClassName(const RowOnClass& c) { return c.row.name + "_" + c.className; }

// The rows that take integers, each integer moved beyond 32 bits, away from
// zero by a different multiple of 2^32 for each argument: a value cut to 32
// bits anywhere on its way to the host (or two of them swapped) shows in
// what the host records.
inline std::vector<OperationRow> RowsWithValuesBeyond32Bits() {
  std::vector<OperationRow> wide;
  for (const OperationRow& row : OperationRows()) {
    if (!Takes(row, RowArgument::Kind::kInteger)) continue;
    OperationRow widened = row;
    widened.name += "Beyond32Bits";
    std::string value;
    std::string rest = row.value;  // the recorded values, integers first in order
    int64_t step = 0;
    for (RowArgument& argument : widened.arguments) {
      if (argument.kind != RowArgument::Kind::kInteger) continue;
      const std::string given = std::to_string(argument.value);
      step += int64_t{1} << 32;
      argument.value += argument.value < 0 ? -step : step;
      size_t end = rest.find(',');
      if (rest.substr(0, end) != given) {
        std::cerr << row.name << ": the recorded value does not start with the integer " << given << "\n";
        std::abort();
      }
      value += (value.empty() ? "" : ", ") + std::to_string(argument.value);
      rest = end == std::string::npos ? "" : rest.substr(end + 2);
      // An argument traced before the nil test is traced as given.
      for (std::string& line : widened.nilTrace) {
        if (line.size() > given.size() &&
            line.compare(line.size() - given.size() - 1, std::string::npos, " " + given) == 0) {
          line = line.substr(0, line.size() - given.size()) + std::to_string(argument.value);
        }
      }
    }
    widened.value = rest.empty() ? value : value + ", " + rest;
    wide.push_back(widened);
  }
  return wide;
}
