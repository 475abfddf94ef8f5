// One-line edits and memos (the EDIT class).
#include <algorithm>
#include <vector>

#include "ui/win32/backend.h"
#include "ui/win32/text.h"

namespace qv::ui::win32 {

namespace {

// Shared by edits and memos: text_ holds the window text last sent or read, the read-only state is
// kept in line through EM_SETREADONLY, and user edits go back to the control through TextFromUser;
// subclasses supply the read-only flag and how the caption becomes window text.
class TextPeer : public WindowPeer {
 public:
  using WindowPeer::WindowPeer;

 protected:
  virtual bool ReadOnly() const = 0;
  virtual std::wstring WindowTextOf(const std::string& text) const { return Wide(text); }
  virtual void TextFromUser(const std::string& text) = 0;

  void Reset() override { textSet_ = false; }
  void SyncKind() override
  {
    // ES_READONLY is changed through its message.
    bool readOnly = ReadOnly();
    // Compared with the window's current style bit so the message is sent only on a change.
    if (readOnly != ((GetWindowLongPtrW(hwnd_, GWL_STYLE) & ES_READONLY) != 0)) {
      SendMessageW(hwnd_, EM_SETREADONLY, readOnly, 0);
    }
    std::wstring text = WindowTextOf(control_.Caption());
    if (!textSet_ || text != text_) {
      // Our own update raises EN_CHANGE; internalChange_ makes Command ignore it so it is not
      // reported as a user edit.
      internalChange_ = true;
      // When the new text starts with the old one, only the tail goes in: old "a\r\n" and new
      // "a\r\nb\r\n" insert just "b\r\n" at the end; an empty old text always takes the full
      // SetWindowTextW path.
      if (textSet_ && !text_.empty() && text.compare(0, text_.size(), text_) == 0) {
        // Appended lines go in at the end, which also scrolls them into view.
        int end = GetWindowTextLengthW(hwnd_);
        SendMessageW(hwnd_, EM_SETSEL, end, end);
        SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str() + text_.size()));
      } else {
        SetWindowTextW(hwnd_, text.c_str());
      }
      internalChange_ = false;
      text_ = text;
      textSet_ = true;
    }
  }
  void Command(UINT code) override
  {
    if (code != EN_CHANGE || internalChange_) return;
    // text_ takes what the window now holds, so when the control reports the same text back the
    // next SyncKind changes nothing.
    text_ = WindowText(hwnd_);
    TextFromUser(Utf8(text_.data(), static_cast<int>(text_.size())));
  }

 private:
  std::wstring text_;
  bool textSet_ = false;
};

class EditPeer : public TextPeer {
 public:
  using TextPeer::TextPeer;

 protected:
  Edit& Self() const { return static_cast<Edit&>(control_); }
  CreateArgs Args() const override
  {
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | ES_AUTOHSCROLL | WS_TABSTOP;
    if (Self().ReadOnly) style |= ES_READONLY;
    return {WC_EDITW, style, WS_EX_CLIENTEDGE};
  }
  bool ReadOnly() const override { return Self().ReadOnly; }
  void TextFromUser(const std::string& text) override { Self().TextFromUser(text); }
};

class MemoPeer : public TextPeer {
 public:
  using TextPeer::TextPeer;

 protected:
  Memo& Self() const { return static_cast<Memo&>(control_); }
  CreateArgs Args() const override
  {
    const Memo& m = Self();
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_TABSTOP;
    if (!m.WordWrap) style |= ES_AUTOHSCROLL;
    if (m.ReadOnly) style |= ES_READONLY;
    TScrollStyle bars = m.ScrollBars;
    bool autoV = bars == ssAutoVertical || bars == ssAutoBoth;
    // No automatic horizontal bar with word wrap, whose lines are wrapped to the width.
    bool autoH = (bars == ssAutoHorizontal || bars == ssAutoBoth) && !m.WordWrap;
    SIZE need{0, 0};
    // Measured only when an auto bar is wanted and the window already exists; when first made need
    // stays {0, 0} and no auto bar is added.
    if ((autoV || autoH) && hwnd_) need = TextSize();
    // For example, under ssAutoVertical a memo of height 100 gets a vertical bar once its lines
    // need more than S(100) - 6 pixels.
    if (bars == ssVertical || bars == ssBoth || (autoV && need.cy > backend_.S(m.Height()) - 6)) style |= WS_VSCROLL;
    if (bars == ssHorizontal || bars == ssBoth || (autoH && need.cx > backend_.S(m.Width()) - 8)) style |= WS_HSCROLL;
    return {WC_EDITW, style, WS_EX_CLIENTEDGE};
  }

  // The room the memo's lines take in its font (screen pixels). The edit
  // control shows its bars only as made: an ssAuto memo is made again when
  // the need for a bar changes.
  SIZE TextSize() const
  {
    SIZE total{0, 0};
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, backend_.Font(control_.Font(), true));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // Width is that of the widest line; height is the line count times tmHeight, which leaves
    // wrapping out.
    std::vector<std::string> lines = static_cast<const Memo&>(control_).Lines();
    for (const auto& line : lines) {
      std::wstring w = Wide(line);
      SIZE sz{0, 0};
      GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &sz);
      total.cx = std::max(total.cx, sz.cx);
    }
    total.cy = static_cast<LONG>(lines.size()) * tm.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    return total;
  }
  // The edit control reads wrapping and its scroll bars when it is made.
  DWORD FixedStyles() const override { return ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL; }
  bool ReadOnly() const override { return Self().ReadOnly; }
  // WithCrLf is applied before the comparison in SyncKind, so text_ and the append check both work
  // on the converted text.
  std::wstring WindowTextOf(const std::string& text) const override { return WithCrLf(Wide(text)); }
  void TextFromUser(const std::string& text) override { Self().TextFromUser(text); }
};

}  // namespace

WindowPeer* NewEditPeer(Win32Backend& backend, Control& control)
{
  return new EditPeer(backend, control);
}

WindowPeer* NewMemoPeer(Win32Backend& backend, Control& control)
{
  return new MemoPeer(backend, control);
}

}  // namespace qv::ui::win32
