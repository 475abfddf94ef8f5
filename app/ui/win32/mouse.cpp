/*
 * Routes the mouse messages of a window to the windowless controls drawn in it. HitTest finds the
 * control under a point, and MouseRouter keeps the hovered control with its window, the control
 * that took a left press, and the hand cursor. Points arrive in pixels, are turned into units with
 * U, and each control gets them relative to itself. Forget drops a control from the hover and
 * press state.
 */
#include "ui/win32/mouse.h"

#include "ui/win32/backend.h"

namespace qv::ui::win32 {

Control* HitTest(Control* parent, Control* host, POINT pt)
{
  const auto& kids = parent->Children();
  // The last children are tested first, and the first one under the point wins.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    Control* c = *it;
    // Windowed controls have their own window and get its messages directly.
    if (!c->Visible() || c->IsWindowed() || !c->Enabled()) continue;
    POINT o = OffsetInHost(c, host);
    if (pt.x < o.x || pt.y < o.y || pt.x >= o.x + c->Width() || pt.y >= o.y + c->Height()) continue;
    // A container is searched in turn, and HitTest returns the container itself when none of its
    // children is under the point.
    if (c->IsContainer()) return HitTest(c, host, pt);
    return c;
  }
  return parent;
}

void MouseRouter::SetHover(HWND hwnd, Control* target)
{
  if (target == hover_) return;
  Control* old = hover_;
  hover_ = target;
  // hoverHost_ ties the hover to one window, so a WM_MOUSELEAVE from another host does not clear
  // it.
  hoverHost_ = target ? hwnd : nullptr;
  if (old) old->MouseLeave();
  // The old control's MouseLeave can change hover_, for example through Forget; MouseEnter then
  // goes only to a target that is still hovered.
  if (target && target == hover_) target->MouseEnter();
}

// Enter and leave handlers swap pictures; follow until the control under
// the mouse settles, as the next mouse move would.
void MouseRouter::TrackHover(HWND hwnd, Control* host, POINT pt)
{
  // At most four rounds, so handlers that keep changing what lies under the mouse cannot loop
  // forever.
  for (int i = 0; i < 4; ++i) {
    Control* hit = HitTest(host, host, pt);
    if (hit == hover_) break;
    SetHover(hwnd, hit);
  }
  // Asked for on every move so WM_MOUSELEAVE arrives when the pointer leaves hwnd.
  TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd, 0};
  TrackMouseEvent(&tme);
}

bool MouseRouter::Handle(HWND hwnd, Control* host, UINT msg, LPARAM lp)
{
  POINT pt{backend_.U(static_cast<short>(LOWORD(lp))), backend_.U(static_cast<short>(HIWORD(lp)))};
  auto local = [&](Control* c) {
    POINT o = c == host ? POINT{0, 0} : OffsetInHost(c, host);
    return POINT{pt.x - o.x, pt.y - o.y};
  };
  switch (msg) {
    case WM_MOUSEMOVE:
      TrackHover(hwnd, host, pt);
      return true;
    case WM_MOUSELEAVE:
      if (hoverHost_ == hwnd) SetHover(hwnd, nullptr);
      return true;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      TrackHover(hwnd, host, pt);
      Control* hit = HitTest(host, host, pt);
      POINT at = local(hit);
      TMouseButton b = msg == WM_RBUTTONDOWN ? mbRight : msg == WM_MBUTTONDOWN ? mbMiddle : mbLeft;
      if (b == mbLeft) {
        // Only a left press captures the mouse and is remembered; right and middle releases go to
        // whatever is hit when they come.
        pressed_ = hit;
        SetCapture(hwnd);
      }
      hit->MouseDown(b, at.x, at.y);
      // The double-click goes only to a control still held in pressed_ after its MouseDown.
      if (msg == WM_LBUTTONDBLCLK && pressed_ == hit) hit->DblClick();
      return true;
    }
    case WM_LBUTTONUP: {
      if (GetCapture() == hwnd) ReleaseCapture();
      // The control that took the press gets the release, as with capture.
      if (pressed_) {
        POINT at = local(pressed_);
        pressed_->MouseUp(mbLeft, at.x, at.y);
      }
      Control* pressed = pressed_;  // null when the handler freed it
      pressed_ = nullptr;
      Control* hit = HitTest(host, host, pt);
      // A click needs the release over the same control that took the press.
      if (pressed && pressed == hit) hit->Click();
      TrackHover(hwnd, host, pt);
      return true;
    }
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      Control* hit = HitTest(host, host, pt);
      POINT at = local(hit);
      hit->MouseUp(msg == WM_RBUTTONUP ? mbRight : mbMiddle, at.x, at.y);
      return true;
    }
    default:
      return false;
  }
}

bool MouseRouter::SetCursorFor(HWND hwnd)
{
  // The hand is the only cursor set here; otherwise false lets default handling choose.
  if (hover_ && hoverHost_ == hwnd && hover_->Cursor == crHandPoint) {
    SetCursor(LoadCursor(nullptr, IDC_HAND));
    return true;
  }
  return false;
}

void MouseRouter::Forget(Control* c)
{
  if (hover_ == c) {
    hover_ = nullptr;
    hoverHost_ = nullptr;
  }
  if (pressed_ == c) pressed_ = nullptr;
}

}  // namespace qv::ui::win32
