// The members of the host's classes that the simulated host models, one row
// each in host_members.cpp: a property by its name and type, or a method by
// the declaration the plug-in looks it up with, its parameter types and what
// it answers; and, for every member of a user-interface class, how real
// windows show it.
//
// Everything else reads this table: the property setters and the method
// look-up (user_interface.cpp), the functions the plug-in calls for a
// method, made from the row's parameter types, and the Win32 backend, which
// applies a member, reads it back from Windows and puts a window in the
// opposite state by the row's way of showing it. A property set or method
// call the table does not list is a misuse, naming the class and member.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "simhost/host.h"

namespace simhost {

// How real windows show a member: the Win32 backend keeps, for each way,
// what it does to the window, how it reads it back and how it puts the
// window in the opposite state beforehand (win32_ui.cpp); beside each, the
// member's values it reads, in order. Members of classes without windows
// are not shown.
enum class Shown {
  kNotShown,
  kProgressPosition,      // the integer
  kProgressMaximum,       // the integer
  kProgressMinimum,       // the integer
  kWindowText,            // the text
  kEnabled,               // the boolean
  kVisible,               // the boolean
  kRedrawn,               // erase background
  kRectangleRedrawn,      // x, y, width, height, erase background
  kInvalidated,           // erase background
  kRectangleInvalidated,  // x, y, width, height, erase background
  kListRowInvalidated,    // row, then anything
  kModalDialog,           // shown by the dialog's own modal loop
};

// What a method answers. A pressed button is a new object the caller
// releases, made once the dialog has been shown modally (within the window
// given, if the method takes one).
enum class Answer { kNothing, kPressedButton };

inline constexpr size_t kMostParameters = 5;

struct HostMember {
  bool isMethod;
  const char* className;  // found on the class and everything below it
  const char* name;       // the property's name, or the method's declaration, exact to the letter
  std::array<ValueType, kMostParameters> parameters;  // a property: its type alone
  size_t parameterCount;
  Answer answer;
  Shown shown;
};

// The member of this name on the class or one of its ancestors; null if
// none.
const HostMember* FindMember(const Class* cls, std::string_view name);

// "Progressbar has no property Valu": what a use of a member the table does
// not list is recorded as.
std::string NoSuchMember(const Class* cls, bool isMethod, std::string_view name);

}  // namespace simhost
