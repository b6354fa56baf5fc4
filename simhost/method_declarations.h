// The declarations of the host methods the simulated host offers, as the
// plug-in must look them up with REALLoadObjectMethod: exact text, spaces and
// letter case included. Tests name a recorded method call by these.
#pragma once

namespace simhost::declarations {

inline constexpr const char kRefresh[] = "Refresh(EraseBackground as boolean)";
inline constexpr const char kInvalidate[] = "Invalidate(EraseBackground as boolean)";
inline constexpr const char kInvalidateRect[] =
    "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
inline constexpr const char kRefreshRect[] =
    "RefreshRect(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
inline constexpr const char kInvalidateCell[] = "InvalidateCell ( Row as Integer,Column as Integer )";
inline constexpr const char kShowModal[] = "ShowModal() As MessageDialogButton";
inline constexpr const char kShowModalWithin[] = "ShowModalWithin(parent as window) As MessageDialogButton";

}  // namespace simhost::declarations
