// Scroll boxes: a host window of our own class that draws its windowless
// children and scrolls them vertically.
#include <algorithm>

#include "ui/win32/backend.h"

namespace qv::ui::win32 {

namespace {

class ScrollBoxPeer : public WindowPeer {
 public:
  using WindowPeer::WindowPeer;
  // OffsetInHost subtracts this, moving every child up by the scroll.
  int ScrollY() const override { return scrollY_; }

  void Scroll(UINT msg, WPARAM wp)
  {
    Control& box = control_;
    int pos = scrollY_;
    // Content of 500 in a 200 box can scroll 300; content shorter than the box cannot scroll.
    int maxPos = std::max(0, contentHeight_ - box.Height());
    if (msg == WM_MOUSEWHEEL) {
      // One notch of 120 scrolls 38 units; a smaller delta divides to zero.
      pos -= GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA * 38;
    } else {
      switch (LOWORD(wp)) {
        case SB_LINEUP: pos -= 20; break;
        case SB_LINEDOWN: pos += 20; break;
        case SB_PAGEUP: pos -= box.Height(); break;
        case SB_PAGEDOWN: pos += box.Height(); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: pos = HIWORD(wp); break;
        default: break;
      }
    }
    pos = std::max(0, std::min(pos, maxPos));
    if (pos == scrollY_) return;
    scrollY_ = pos;
    SetScrollPos(hwnd_, SB_VERT, pos, TRUE);
    // Windowed children move to their new offsets; the full invalidate redraws the windowless
    // ones.
    backend_.SyncChildren(box, &box);
    InvalidateRect(hwnd_, nullptr, FALSE);
  }

 protected:
  CreateArgs Args() const override
  {
    return {kScrollBoxClass, WS_CHILD | WS_CLIPSIBLINGS | WS_VSCROLL | WS_CLIPCHILDREN, 0};
  }
  void Reset() override { contentHeight_ = 0; }

  void SyncKind() override
  {
    Control& box = control_;
    int content = 0;
    for (Control* c : box.Children()) {
      if (c->Visible()) content = std::max(content, c->Top() + c->Height());
    }
    // The scroll bar's width, in 96 DPI units, is given to the control only while the content
    // overflows.
    static_cast<ScrollBox&>(box).SetScrollBarWidth(content > box.Height() ? backend_.U(GetSystemMetrics(SM_CXVSCROLL))
                                                                          : 0);
    int maxScroll = std::max(0, content - box.Height());
    // When the content shrinks, the scroll is pulled back so the view ends at the content's
    // bottom.
    if (scrollY_ > maxScroll) scrollY_ = maxScroll;
    if (content != contentHeight_) {
      contentHeight_ = content;
      // A range of 0 to content-1 with a page of the box height lets the thumb reach content minus
      // height.
      SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, content - 1),
                    static_cast<UINT>(box.Height()), scrollY_, 0};
      SetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
    }
    backend_.SyncChildren(box, &box);
    InvalidateRect(hwnd_, nullptr, FALSE);
  }

 private:
  int scrollY_ = 0;
  int contentHeight_ = 0;
};

}  // namespace

WindowPeer* NewScrollBoxPeer(Win32Backend& backend, Control& control)
{
  return new ScrollBoxPeer(backend, control);
}

LRESULT CALLBACK ScrollBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  Control* c = ControlOfWindow(hwnd);
  // Before the user data is set or after the peer is gone, the default procedure handles
  // everything.
  auto* p = c ? static_cast<ScrollBoxPeer*>(PeerOf(*c)) : nullptr;
  if (!p) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_VSCROLL || msg == WM_MOUSEWHEEL) {
    p->Scroll(msg, wp);
    return 0;
  }
  LRESULT r;
  if (HostMessage(p->Win(), hwnd, c, msg, wp, lp, r)) return r;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace qv::ui::win32
