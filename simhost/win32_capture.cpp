// Window capture by BitBlt from each window's device context. PrintWindow
// would be the usual way, but Wine draws only the window's background with
// it; the window's own device context holds what its controls painted.
#include "simhost/win32_capture.h"

#include <cstdio>
#include <memory>

namespace simhost {
namespace {

// The bounding rectangle of the windows on screen.
RECT Bounds(const std::vector<HWND>& windows) {
  RECT bounds = {};
  for (HWND window : windows) {
    RECT frame;
    if (!GetWindowRect(window, &frame)) continue;
    if (IsRectEmpty(&bounds)) {
      bounds = frame;
    } else {
      UnionRect(&bounds, &bounds, &frame);
    }
  }
  return bounds;
}

bool WriteBmp(const std::string& path, const BITMAPINFOHEADER& header, const void* pixels, DWORD size) {
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + size;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  return out != nullptr && std::fwrite(&file, sizeof(file), 1, out.get()) == 1 &&
         std::fwrite(&header, sizeof(header), 1, out.get()) == 1 && std::fwrite(pixels, size, 1, out.get()) == 1;
}

}  // namespace

bool CaptureWindows(const std::vector<HWND>& windows, const std::string& path) {
  RECT bounds = Bounds(windows);
  int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  if (width <= 0 || height <= 0) return false;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* pixels = nullptr;
  HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (picture == nullptr) {
    DeleteDC(memory);
    return false;
  }
  HGDIOBJ previous = SelectObject(memory, picture);
  RECT all = {0, 0, width, height};
  FillRect(memory, &all, GetSysColorBrush(COLOR_APPWORKSPACE));
  for (HWND window : windows) {
    RECT frame;
    if (!GetWindowRect(window, &frame)) continue;
    HDC source = GetWindowDC(window);
    BitBlt(memory, frame.left - bounds.left, frame.top - bounds.top, frame.right - frame.left, frame.bottom - frame.top,
           source, 0, 0, SRCCOPY);
    ReleaseDC(window, source);
  }
  GdiFlush();
  DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;  // rows are padded to four bytes
  bool written = WriteBmp(path, info.bmiHeader, pixels, stride * static_cast<DWORD>(height));
  SelectObject(memory, previous);
  DeleteObject(picture);
  DeleteDC(memory);
  return written;
}

}  // namespace simhost
