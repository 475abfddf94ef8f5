// Painting of a host window (form or scroll box): its background and the
// windowless controls on it (pictures, labels, panels), double-buffered at
// 96 DPI and scaled to the screen.
#pragma once
#include <windows.h>

#include "ui/forms.h"

namespace qv::ui::win32 {

class Win32Backend;

void PaintHost(Win32Backend& backend, HWND hwnd, Control* host);
// Draws the windowless children of a common control over what the control
// drew itself (labels placed over list cells).
void PaintOver(Win32Backend& backend, HWND hwnd, Control* host);

// Where a picture of pw x ph lands in a box of w x h.
RECT PictureRect(int x, int y, int w, int h, int pw, int ph, bool stretch, bool proportional);

}  // namespace qv::ui::win32
