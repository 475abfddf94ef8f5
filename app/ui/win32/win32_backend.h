// The Windows backend: forms are top-level windows, pictures, labels and
// panels are drawn windowless by the nearest windowed ancestor (form or
// scroll box), the rest are common controls.
#pragma once

namespace qv::ui::win32 {

// Starts GDI+ and the common controls and installs the backend.
void InstallWin32Backend();
// Stops GDI+ (after every form is gone).
void UninstallWin32Backend();

}  // namespace qv::ui::win32
