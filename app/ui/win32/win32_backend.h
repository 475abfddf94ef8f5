// The Windows backend: forms are top-level windows, pictures, labels and
// panels are drawn windowless by the nearest windowed ancestor (form or
// scroll box), the rest are common controls.
#pragma once
#include "ui/controls.h"

namespace qv::ui::win32 {

// What the application gives the backend.
struct Win32Settings {
  // The background of forms that have no colour of their own.
  TColor FormColor = clBtnFace;
};

// Starts GDI+ and the common controls and installs the backend.
void InstallWin32Backend(const Win32Settings& settings = Win32Settings());
// Frees the backend and stops GDI+ (after every form is gone).
void UninstallWin32Backend();

}  // namespace qv::ui::win32
