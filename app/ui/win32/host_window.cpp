// The windows of our own classes that host controls: forms and scroll
// boxes share painting, the mouse and the messages of their child windows.
#include "ui/win32/backend.h"
#include "ui/win32/paint.h"
#include "ui/win32/text.h"

namespace qv::ui::win32 {

const wchar_t kFormClass[] = L"QuorvalindeForm";
const wchar_t kScrollBoxClass[] = L"QuorvalindeScrollBox";

// Borderless forms are pop-ups; the others get a caption, system menu and minimise box, and
// neither kind gets a sizing frame or maximise box.
WindowPeer::CreateArgs FormPeer::Args() const
{
  auto& form = static_cast<Form&>(control_);
  DWORD style = WS_CLIPCHILDREN;
  if (form.BorderStyle == bsNone) {
    style |= WS_POPUP;
  } else {
    style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  }
  return {kFormClass, style, 0};
}

void FormPeer::CreateForm(HWND owner)
{
  CreateArgs a = Args();
  // A form with no owner gets WS_EX_APPWINDOW, which gives it a taskbar button.
  if (!owner) a.exStyle |= WS_EX_APPWINDOW;
  RECT r{0, 0, backend_.S(control_.Width()), backend_.S(control_.Height())};
  // The client area is the control's size scaled by S; AdjustWindowRectEx grows it to the outer
  // size with caption and borders.
  AdjustWindowRectEx(&r, a.style, FALSE, a.exStyle);
  hwnd_ = CreateWindowExW(a.exStyle, a.cls, Wide(control_.Caption()).c_str(), a.style, CW_USEDEFAULT, CW_USEDEFAULT,
                          r.right - r.left, r.bottom - r.top, owner, nullptr, backend_.Instance(), nullptr);
  // Set only after CreateWindowExW returns, so messages sent while the window is being made come
  // before the control is attached.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&control_));
}

// True means the message was handled and result holds its value; false leaves it to the caller, as
// FormProc does with DefWindowProcW.
bool HostMessage(Win32Backend& backend, HWND hwnd, Control* host, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
  result = 0;
  switch (msg) {
    case WM_PAINT:
      PaintHost(backend, hwnd, host);
      return true;
    case WM_ERASEBKGND:
      // A nonzero result tells Windows the background is done; PaintHost draws the whole window.
      result = 1;
      return true;
    case WM_SETCURSOR:
      if (LOWORD(lp) == HTCLIENT && backend.Mouse().SetCursorFor(hwnd)) {
        result = TRUE;
        return true;
      }
      return false;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      Control* c = ControlOfWindow(nm->hwndFrom);
      WindowPeer* p = c ? PeerOf(*c) : nullptr;
      if (p) result = p->Notify(nm);
      return true;
    }
    case WM_COMMAND: {
      // lp is zero for commands from menus and accelerators, which have no child window.
      Control* c = lp ? ControlOfWindow(reinterpret_cast<HWND>(lp)) : nullptr;
      if (WindowPeer* p = c ? PeerOf(*c) : nullptr) p->Command(HIWORD(wp));
      return true;
    }
    case kClickMessage: {
      auto child = reinterpret_cast<HWND>(lp);
      // The message was posted, so the button may be gone by the time it arrives; IsWindow guards
      // that.
      Control* c = IsWindow(child) ? ControlOfWindow(child) : nullptr;
      if (WindowPeer* p = c ? PeerOf(*c) : nullptr) p->Clicked();
      return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      Control* c = ControlOfWindow(reinterpret_cast<HWND>(lp));
      WindowPeer* p = c ? PeerOf(*c) : nullptr;
      HBRUSH brush = p ? p->Colour(reinterpret_cast<HDC>(wp), *host) : nullptr;
      // Without a brush the message falls to default handling, which picks the colours.
      if (!brush) return false;
      result = reinterpret_cast<LRESULT>(brush);
      return true;
    }
    default:
      // Any other message goes to the mouse router, which returns false for those that are not its
      // own.
      return backend.Mouse().Handle(hwnd, host, msg, lp);
  }
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  Control* c = ControlOfWindow(hwnd);
  WindowPeer* p = c ? PeerOf(*c) : nullptr;
  if (!p) return DefWindowProcW(hwnd, msg, wp, lp);
  auto* form = static_cast<Form*>(c);
  if (msg == kSyncMessage) {
    p->Win().Sync(*form);
    return 0;
  }
  if (msg == WM_CLOSE) {
    form->Close();
    return 0;
  }
  // Private messages from WM_USER up to the start of the registered range go to the form first,
  // except kClickMessage, which HostMessage needs.
  if (msg >= WM_USER && msg < 0xC000 && msg != kClickMessage) {
    if (form->HandleMessage(msg, wp, lp)) return 0;
  }
  LRESULT r;
  if (HostMessage(p->Win(), hwnd, c, msg, wp, lp, r)) return r;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace qv::ui::win32
