// The declarations of the host methods the plug-in calls, as a host offers
// them to REALLoadObjectMethod: exact text, spaces and letter case included.
// Tests name a recorded method call by these.
// The tests' own copy: why each side keeps one is said atop
// src/registration/extension_catalogue.cpp.
#pragma once

namespace host_methods {

inline constexpr const char kRefresh[] = "Refresh(EraseBackground as boolean)";
inline constexpr const char kInvalidate[] = "Invalidate(EraseBackground as boolean)";
inline constexpr const char kInvalidateRect[] =
    "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
inline constexpr const char kRefreshRect[] =
    "RefreshRect(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
inline constexpr const char kInvalidateCell[] = "InvalidateCell ( Row as Integer,Column as Integer )";
inline constexpr const char kShowModal[] = "ShowModal() As MessageDialogButton";
inline constexpr const char kShowModalWithin[] = "ShowModalWithin(parent as window) As MessageDialogButton";

}  // namespace host_methods
