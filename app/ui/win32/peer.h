// A native window that mirrors one control. Each kind of common control has
// a peer class of its own (its own file): what window it makes, how every
// property reaches the window (at any time, not only at creation), and what
// its command, notification and colour messages mean.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include "ui/forms.h"

namespace qv::ui::win32 {

class Win32Backend;

class WindowPeer {
 public:
  WindowPeer(Win32Backend& backend, Control& control) : backend_(backend), control_(control) {}
  virtual ~WindowPeer();
  WindowPeer(const WindowPeer&) = delete;
  WindowPeer& operator=(const WindowPeer&) = delete;

  HWND Hwnd() const { return hwnd_; }
  Control& Owner() const { return control_; }
  Win32Backend& Win() const { return backend_; }

  // Makes the native window as a child of `parent`.
  void Create(HWND parent);
  // Brings the window in line with the control; `host` is the windowed
  // ancestor the position is relative to.
  void Sync(Control* host);
  void ItemsChanged() { itemsDirty_ = true; }

  // WM_COMMAND from the window.
  virtual void Command(UINT) {}
  // A click posted back by the host after the button let go of the mouse.
  virtual void Clicked() {}
  // WM_NOTIFY from the window.
  virtual LRESULT Notify(NMHDR*) { return 0; }
  // WM_CTLCOLORxxx: the brush, or null for the default colours.
  virtual HBRUSH Colour(HDC, Control&) { return nullptr; }
  // How far a host has scrolled its content (scroll boxes).
  virtual int ScrollY() const { return 0; }

 protected:
  struct CreateArgs {
    const wchar_t* cls;
    DWORD style;
    DWORD exStyle;
  };
  // The window class and the styles as the control's properties ask now.
  virtual CreateArgs Args() const = 0;
  // Style bits Windows reads only at creation: when they differ from the
  // window's, the window is made again.
  virtual DWORD FixedStyles() const { return 0; }
  // The kind's own properties; runs after position, state and font.
  virtual void SyncKind() {}
  // After the window was made (again): forget what was sent to the old one.
  virtual void Reset() {}
  // Sets or clears style bits Windows reads at any time.
  void SetStyle(DWORD mask, DWORD bits);
  // In SyncKind: the window is on screen once this sync is over.
  bool Shown() const { return showing_; }

  Win32Backend& backend_;
  Control& control_;
  HWND hwnd_ = nullptr;
  bool itemsDirty_ = true;
  // Set while the program changes the window, so its notifications are not
  // taken for the user's.
  bool internalChange_ = false;

 private:
  void Recreate();
  DWORD createdStyle_ = 0;
  RECT rect_{-1, -1, -1, -1};
  bool shown_ = false;
  bool showing_ = false;
  bool enabled_ = true;
  HFONT font_ = nullptr;
};

WindowPeer* PeerOf(const Component& c);

// The peers of the common controls (null for windowless kinds).
WindowPeer* NewPeer(Win32Backend& backend, Control& control);
WindowPeer* NewButtonPeer(Win32Backend& backend, Control& control);
WindowPeer* NewCheckBoxPeer(Win32Backend& backend, Control& control);
WindowPeer* NewEditPeer(Win32Backend& backend, Control& control);
WindowPeer* NewMemoPeer(Win32Backend& backend, Control& control);
WindowPeer* NewProgressBarPeer(Win32Backend& backend, Control& control);
WindowPeer* NewListViewPeer(Win32Backend& backend, Control& control);
WindowPeer* NewTreeViewPeer(Win32Backend& backend, Control& control);
WindowPeer* NewScrollBoxPeer(Win32Backend& backend, Control& control);

// --- Where a control sits -------------------------------------------------

// The windowed ancestor that draws or holds `c` (never `c` itself).
Control* HostOf(Control* c);
// Position of `c` in its host's client area (96 DPI units).
POINT OffsetInHost(Control* c, Control* host);
// Visible up to (not including) its host window.
bool ShownInHost(Control* c, Control* host);
bool EnabledUpTo(Control* c);
Control* ControlOfWindow(HWND hwnd);

}  // namespace qv::ui::win32
