#include "ui/win32/peer.h"

#include "ui/win32/backend.h"
#include "ui/win32/common_controls.h"

namespace qv::ui::win32 {

WindowPeer* PeerOf(const Component& c)
{
  return static_cast<WindowPeer*>(c.Peer);
}

Control* ControlOfWindow(HWND hwnd)
{
  return reinterpret_cast<Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

Control* HostOf(Control* c)
{
  for (Control* p = c->Parent(); p; p = p->Parent()) {
    if (p->IsWindowed()) return p;
  }
  return nullptr;
}

POINT OffsetInHost(Control* c, Control* host)
{
  POINT pt{0, 0};
  for (Control* p = c; p && p != host; p = p->Parent()) {
    pt.x += p->Left();
    pt.y += p->Top();
  }
  if (host) {
    if (WindowPeer* hp = PeerOf(*host)) pt.y -= hp->ScrollY();
  }
  return pt;
}

bool ShownInHost(Control* c, Control* host)
{
  for (Control* p = c; p && p != host; p = p->Parent()) {
    if (!p->Visible()) return false;
  }
  return true;
}

bool EnabledUpTo(Control* c)
{
  for (Control* p = c; p; p = p->Parent()) {
    if (!p->Enabled()) return false;
  }
  return true;
}

WindowPeer* NewPeer(Win32Backend& backend, Control& control)
{
  switch (control.ControlKind()) {
    case Control::Kind::Button: return NewButtonPeer(backend, control);
    case Control::Kind::CheckBox: return NewCheckBoxPeer(backend, control);
    case Control::Kind::Edit: return NewEditPeer(backend, control);
    case Control::Kind::Memo: return NewMemoPeer(backend, control);
    case Control::Kind::ProgressBar: return NewProgressBarPeer(backend, control);
    case Control::Kind::ListView: return NewListViewPeer(backend, control);
    case Control::Kind::TreeView: return NewTreeViewPeer(backend, control);
    case Control::Kind::ScrollBox: return NewScrollBoxPeer(backend, control);
    default: return nullptr;
  }
}

WindowPeer::~WindowPeer()
{
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

void WindowPeer::Create(HWND parent)
{
  CreateArgs a = Args();
  // Buttons and edits too come from the library under the program's manifest.
  LoadCommonControls();
  hwnd_ = CreateWindowExW(a.exStyle, a.cls, L"", a.style, 0, 0, 0, 0, parent, nullptr, backend_.Instance(), nullptr);
  // Windows are made in the order of the controls, and a control made later
  // lies over its earlier siblings (a memo that slides over two views).
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  createdStyle_ = a.style;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&control_));
  rect_ = RECT{-1, -1, -1, -1};
  shown_ = false;
  enabled_ = true;
  font_ = nullptr;
  itemsDirty_ = true;
  Reset();
}

void WindowPeer::Recreate()
{
  HWND old = hwnd_;
  HWND parent = GetParent(old);
  HWND before = GetWindow(old, GW_HWNDPREV);
  SetWindowLongPtrW(old, GWLP_USERDATA, 0);
  Create(parent);
  // Keep the old window's place among its siblings.
  SetWindowPos(hwnd_, before ? before : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (GetFocus() == old) SetFocus(hwnd_);
  DestroyWindow(old);
}

void WindowPeer::SetStyle(DWORD mask, DWORD bits)
{
  auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
  DWORD want = (style & ~mask) | (bits & mask);
  if (want == style) return;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(want));
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void WindowPeer::Sync(Control* host)
{
  // Compared with what the window was made with: a control may set some of
  // these bits on itself.
  DWORD fixed = FixedStyles();
  if (fixed && (createdStyle_ & fixed) != (Args().style & fixed)) Recreate();
  Control& c = control_;
  POINT o = OffsetInHost(&c, host);
  RECT r{o.x, o.y, o.x + c.Width(), o.y + c.Height()};
  if (!EqualRect(&r, &rect_)) {
    rect_ = r;
    SetWindowPos(hwnd_, nullptr, backend_.S(r.left), backend_.S(r.top), backend_.S(c.Width()),
                 backend_.S(c.Height()), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  bool enabled = EnabledUpTo(&c);
  if (enabled != enabled_) {
    enabled_ = enabled;
    EnableWindow(hwnd_, enabled);
  }
  HFONT font = backend_.Font(c.Font(), true);
  if (font != font_) {
    font_ = font;
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  // A window leaves the screen before its content is brought up to date,
  // and comes back after: a kind may leave the content of a hidden window
  // for when it shows again (see Shown()).
  bool shown = ShownInHost(&c, host);
  if (!shown && shown_) {
    shown_ = false;
    ShowWindow(hwnd_, SW_HIDE);
  }
  showing_ = shown;
  SyncKind();
  if (shown && !shown_) {
    shown_ = true;
    ShowWindow(hwnd_, SW_SHOWNA);
  }
}

}  // namespace qv::ui::win32
