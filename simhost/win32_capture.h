// Capturing Win32 windows into a BMP file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace simhost {

// Copies each window, frame included, from its own device context into one
// picture that spans them all, at their places on screen (later windows over
// earlier ones), and writes it as a 24-bit BMP file. False if there is no
// window to capture or the file cannot be written.
bool CaptureWindows(const std::vector<HWND>& windows, const std::string& path);

}  // namespace simhost
