// Push buttons and check boxes (the BUTTON class).
#include "ui/win32/backend.h"
#include "ui/win32/text.h"

namespace qv::ui::win32 {

namespace {

// Base of buttons and check boxes: keeps the caption last sent so SetWindowTextW runs only when it
// differs, and turns BN_CLICKED into a kClickMessage posted to the parent with the button's handle
// in lp.
class CaptionPeer : public WindowPeer {
 public:
  using WindowPeer::WindowPeer;

 protected:
  // Clearing textSet_ makes the next SyncKind send the caption even when it equals text_.
  void Reset() override { textSet_ = false; }
  void SyncKind() override
  {
    std::wstring text = Wide(control_.Caption());
    if (!textSet_ || text != text_) {
      text_ = text;
      textSet_ = true;
      SetWindowTextW(hwnd_, text.c_str());
    }
  }
  void Command(UINT code) override
  {
    // Posted, not handled here: the parent's HostMessage takes it later, checks the handle is
    // still a window and calls Clicked on that window's peer.
    if (code == BN_CLICKED) PostMessageW(GetParent(hwnd_), kClickMessage, 0, reinterpret_cast<LPARAM>(hwnd_));
  }

 private:
  std::wstring text_;
  bool textSet_ = false;
};

class ButtonPeer : public CaptionPeer {
 public:
  using CaptionPeer::CaptionPeer;

 protected:
  CreateArgs Args() const override { return {WC_BUTTONW, WS_CHILD | WS_CLIPSIBLINGS | BS_PUSHBUTTON | WS_TABSTOP, 0}; }
  void Clicked() override { control_.Click(); }
};

class CheckBoxPeer : public CaptionPeer {
 public:
  using CaptionPeer::CaptionPeer;

 protected:
  CreateArgs Args() const override
  {
    return {WC_BUTTONW, WS_CHILD | WS_CLIPSIBLINGS | BS_AUTOCHECKBOX | WS_TABSTOP, 0};
  }
  void Reset() override
  {
    CaptionPeer::Reset();
    // -1 matches neither 0 nor 1, so the next SyncKind always sends BM_SETCHECK.
    checked_ = -1;
  }
  void SyncKind() override
  {
    CaptionPeer::SyncKind();
    int checked = static_cast<CheckBox&>(control_).Checked() ? 1 : 0;
    if (checked != checked_) {
      checked_ = checked;
      SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
  void Clicked() override
  {
    // BS_AUTOCHECKBOX has already toggled the box before the click arrives; storing what it shows
    // in checked_ keeps the next SyncKind from sending the same state back.
    bool checked = SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    checked_ = checked ? 1 : 0;
    static_cast<CheckBox&>(control_).CheckedFromUser(checked);
  }
  // Check boxes take the colour of what they sit on.
  HBRUSH Colour(HDC dc, Control& host) override
  {
    COLORREF back = Rgb(host.Color(), GetSysColor(COLOR_BTNFACE));
    // The same colour is the text background and the returned brush, so the box and its caption
    // sit on one background.
    SetBkColor(dc, back);
    SetTextColor(dc, Rgb(control_.Font().Color, GetSysColor(COLOR_WINDOWTEXT)));
    return backend_.Brush(back);
  }

 private:
  int checked_ = -1;
};

}  // namespace

WindowPeer* NewButtonPeer(Win32Backend& backend, Control& control)
{
  return new ButtonPeer(backend, control);
}

WindowPeer* NewCheckBoxPeer(Win32Backend& backend, Control& control)
{
  return new CheckBoxPeer(backend, control);
}

}  // namespace qv::ui::win32
