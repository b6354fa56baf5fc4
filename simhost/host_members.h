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

// How real windows show a member: every way, with the Win32 backend's three
// functions for it (win32_ui.cpp): what it does to the window, how it reads
// it back from Windows, and how it puts the window in the opposite state
// beforehand; beside each, the member's values it reads, in order. The ways
// are this one list, so a member can only name a way the backend has.
#define SIMHOST_WIN32_WAYS(WAY)                                                                                        \
  WAY(ProgressPosition, SetPosition, ShowsPosition, OtherPosition)                    /* the integer */                \
  WAY(ProgressMaximum, SetMaximum, ShowsMaximum, OtherMaximum)                        /* the integer */                \
  WAY(ProgressMinimum, SetMinimum, ShowsMinimum, OtherMinimum)                        /* the integer */                \
  WAY(WindowText, SetText, ShowsText, OtherText)                                      /* the text */                   \
  WAY(Enabled, SetEnabled, ShowsEnabled, OtherEnabled)                                /* the boolean */                \
  WAY(Visible, SetVisible, ShowsVisible, OtherVisible)                                /* the boolean */                \
  WAY(Redrawn, Redraw, Painted, Validate)                                             /* erase background */           \
  WAY(RectangleRedrawn, RedrawRectangle, Painted, Validate)                           /* x, y, width, height, erase */ \
  WAY(Invalidated, Invalidate, ShowsInvalidated, Validate)                            /* erase background */           \
  WAY(RectangleInvalidated, InvalidateRectangle, ShowsRectangleInvalidated, Validate) /* x, y, width, height, erase */ \
  WAY(ListRowInvalidated, InvalidateListRow, ShowsListRowInvalidated, Validate)       /* row, then anything */         \
  WAY(ModalDialog, ShownByItsModalLoop, ShowsDialog, NoDialogYet) /* by the dialog's own modal loop */

// A member's way of showing; kNotShown for members of classes without
// windows, and for what the plug-in only reads.
enum class Shown {
  kNotShown,
#define SIMHOST_SHOWN(name, apply, readBack, putOpposite) k##name,
  SIMHOST_WIN32_WAYS(SIMHOST_SHOWN)
#undef SIMHOST_SHOWN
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

// "Win32 has no way of showing Label Bold": what a member needs before real
// windows can show it; empty if it has its way.
std::string WithoutWin32Way(const Class* cls, std::string_view name);

// "Progressbar has no property Valu": what a use of a member the table does
// not list is recorded as.
std::string NoSuchMember(const Class* cls, bool isMethod, std::string_view name);

}  // namespace simhost
