// The mouse over a host window: which windowless control is under it, hover
// enter and leave, press, release and click.
#pragma once
#include <windows.h>

#include "ui/controls.h"

namespace qv::ui::win32 {

class Win32Backend;

class MouseRouter {
 public:
  explicit MouseRouter(Win32Backend& backend) : backend_(backend) {}
  // Mouse messages of a host window; false for other messages.
  bool Handle(HWND hwnd, Control* host, UINT msg, LPARAM lp);
  // WM_SETCURSOR: true when the control under the mouse set the cursor.
  bool SetCursorFor(HWND hwnd);
  // A control goes away: forget it.
  void Forget(Control* c);
  // The system takes the mouse (a window drag): no press is pending.
  void CancelPress() { pressed_ = nullptr; }
  // A windowless control holds the press.
  bool Pressing() const { return pressed_ != nullptr; }

 private:
  void SetHover(HWND hwnd, Control* target);
  void TrackHover(HWND hwnd, Control* host, POINT pt);

  Win32Backend& backend_;
  Control* hover_ = nullptr;
  HWND hoverHost_ = nullptr;
  Control* pressed_ = nullptr;
};

// The topmost enabled windowless control under the point, or the deepest
// panel, or the host itself.
Control* HitTest(Control* parent, Control* host, POINT pt);

}  // namespace qv::ui::win32
