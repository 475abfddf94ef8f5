// List views (the list-view common control, virtual: rows are asked for
// when drawn).
#include <string>

#include "ui/win32/backend.h"
#include "ui/win32/paint.h"
#include "ui/win32/text.h"

namespace qv::ui::win32 {

namespace {

// vsReport and any other value map to LVS_REPORT.
DWORD ViewBits(TViewStyle v)
{
  switch (v) {
    case vsIcon: return LVS_ICON;
    case vsSmallIcon: return LVS_SMALLICON;
    case vsList: return LVS_LIST;
    default: return LVS_REPORT;
  }
}

// Owner-data list view: rows are filled in from the ListView's items through LVN_GETDISPINFO, and
// the window is subclassed so labels lying over the cells are painted and get the mouse. The
// cached column key, count, image list and extended style keep SyncKind from resending what has
// not changed.
class ListViewPeer : public WindowPeer {
 public:
  using WindowPeer::WindowPeer;

 protected:
  ListView& Self() const { return static_cast<ListView&>(control_); }

  DWORD Styles() const
  {
    const ListView& lv = Self();
    DWORD style = ViewBits(lv.ViewStyle);
    if (!lv.ShowColumnHeaders) style |= LVS_NOCOLUMNHEADER;
    // Label editing only when not read-only; LVN_ENDLABELEDITW writes the new text to the item's
    // caption.
    if (!lv.ReadOnly) style |= LVS_EDITLABELS;
    return style;
  }

  CreateArgs Args() const override
  {
    return {WC_LISTVIEWW,
            WS_CHILD | WS_CLIPSIBLINGS | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_SINGLESEL | WS_TABSTOP | Styles(),
            WS_EX_CLIENTEDGE};
  }

  // Labels may lie over the cells: the list is drawn, then they are, and
  // the mouse over one goes to it.
  static LRESULT CALLBACK OverlayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
  {
    Control* c = ControlOfWindow(hwnd);
    auto* self = c ? static_cast<ListViewPeer*>(PeerOf(*c)) : nullptr;
    // A window on its way out has no control any more: the class's own
    // procedure cleans it up.
    if (!self) return CallWindowProcW(reinterpret_cast<WNDPROC>(GetClassLongPtrW(hwnd, GCLP_WNDPROC)), hwnd, msg, wp, lp);
    WNDPROC base = self->baseProc_;
    MouseRouter& mouse = self->backend_.Mouse();
    switch (msg) {
      case WM_PAINT: {
        // The list paints itself first, then PaintOver draws the child labels on top.
        LRESULT r = CallWindowProcW(base, hwnd, msg, wp, lp);
        PaintOver(self->backend_, hwnd, c);
        return r;
      }
      case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT && mouse.SetCursorFor(hwnd)) return TRUE;
        break;
      case WM_MOUSEMOVE:
      case WM_MOUSELEAVE:
        // Hover tracking only runs when there are labels over the list.
        if (!c->Children().empty()) mouse.Handle(hwnd, c, msg, lp);
        break;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_LBUTTONUP: {
        // Client pixels become control units through U before they are compared with control
        // positions.
        POINT pt{self->backend_.U(static_cast<short>(LOWORD(lp))), self->backend_.U(static_cast<short>(HIWORD(lp)))};
        // HitTest returns c itself when no label is under the point.
        bool onChild = HitTest(c, c, pt) != c;
        // Returning 0 keeps the list from selecting a row under a label; a release while the
        // router holds a press goes to it wherever the pointer is, so the label that took the
        // press gets the release.
        if (onChild || (msg == WM_LBUTTONUP && mouse.Pressing())) {
          mouse.Handle(hwnd, c, msg, lp);
          return 0;
        }
        break;
      }
      case WM_VSCROLL:
      case WM_MOUSEWHEEL:
      case WM_KEYDOWN:
      case WM_SIZE: {
        // The rows may have moved under the labels.
        LRESULT r = CallWindowProcW(base, hwnd, msg, wp, lp);
        // The list's own handling may leave the window with another control or none; the new top
        // row is reported only when it still belongs to c.
        if (ControlOfWindow(hwnd) == c) {
          static_cast<ListView*>(c)->ScrolledFromUser(static_cast<int>(SendMessageW(hwnd, LVM_GETTOPINDEX, 0, 0)));
        }
        return r;
      }
      default:
        break;
    }
    return CallWindowProcW(base, hwnd, msg, wp, lp);
  }

  void Reset() override
  {
    // Subclassed on each Reset; every message this procedure does not finish goes to the saved
    // baseProc_.
    baseProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ListViewPeer::OverlayProc)));
    columnsKey_.clear();
    // The sentinels match no real value, so the first SyncKind after a Reset sends the count,
    // image list and extended style; an empty key only matches a list with no columns.
    count_ = -1;
    images_ = nullptr;
    exStyle_ = static_cast<DWORD>(-1);
  }

  void SyncKind() override
  {
    ListView& lv = Self();
    // The list view takes these style bits at any time.
    SetStyle(LVS_TYPEMASK | LVS_NOCOLUMNHEADER | LVS_EDITLABELS, Styles());
    DWORD ex = (lv.RowSelect ? LVS_EX_FULLROWSELECT : 0) | LVS_EX_DOUBLEBUFFER;
    if (ex != exStyle_) {
      exStyle_ = ex;
      // Both bits are in the mask, so full-row select is cleared when RowSelect is off while
      // double buffering stays on.
      SendMessageW(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER, ex);
    }
    SyncColumns();
    HIMAGELIST images = backend_.ImagesOf(lv.SmallImages);
    if (images != images_) {
      images_ = images;
      SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    }
    // The rows of a hidden list wait until it shows: a count change costs
    // milliseconds under wine (the scroll bar is drawn at once), and the scan
    // list, hidden as the scan ends, need not pay for its last rows.
    if (!Shown()) return;
    if (lv.Count() != count_) {
      count_ = lv.Count();
      // LVSICF_NOSCROLL keeps the scroll position when the row count changes.
      SendMessageW(hwnd_, LVM_SETITEMCOUNT, count_, LVSICF_NOSCROLL);
    }
    // -1 when nothing is selected.
    int sel = static_cast<int>(SendMessageW(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (sel != lv.ItemIndex()) {
      internalChange_ = true;
      LVITEMW li{};
      li.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      li.state = 0;
      // Item -1 applies the state to all rows: selection and focus are cleared everywhere, then
      // set on ItemIndex when it is not -1; internalChange_ keeps the LVN_ITEMCHANGED this raises
      // from reaching SelectedFromUser.
      SendMessageW(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&li));
      if (lv.ItemIndex() >= 0) {
        li.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(hwnd_, LVM_SETITEMSTATE, lv.ItemIndex(), reinterpret_cast<LPARAM>(&li));
      }
      internalChange_ = false;
    }
    // Rows are asked for when drawn, so the whole list is repainted, without erasing, to show item
    // changes that left the count alone.
    InvalidateRect(hwnd_, nullptr, FALSE);
  }

  void SyncColumns()
  {
    std::string key;
    // A column "Name" of width 100 adds "Name\x01100\x02"; equal captions and widths give an equal
    // key and no rebuild.
    for (const auto& col : Self().Columns()) key += col.Caption + "\x01" + std::to_string(col.Width) + "\x02";
    if (key == columnsKey_) return;
    // LVM_DELETECOLUMN returns FALSE once there is no column 0 left, which ends the loop.
    while (SendMessageW(hwnd_, LVM_DELETECOLUMN, 0, 0)) {
    }
    int i = 0;
    for (const auto& col : Self().Columns()) {
      std::wstring text = Wide(col.Caption);
      LVCOLUMNW lc{};
      lc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      lc.pszText = text.data();
      // Column widths are in control units and scaled to pixels by S.
      lc.cx = backend_.S(col.Width);
      lc.iSubItem = i;
      SendMessageW(hwnd_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&lc));
      ++i;
    }
    columnsKey_ = key;
  }

  LRESULT DispInfo(NMLVDISPINFOW* di)
  {
    ListView& lv = Self();
    int i = di->item.iItem;
    // The list may ask for a row the control no longer has; such requests are answered with
    // nothing.
    if (i < 0 || i >= lv.Count()) return 0;
    TListItem* item = lv.Item(i);
    if (di->item.mask & LVIF_TEXT) {
      std::wstring w = Wide(item->CellText(di->item.iSubItem));
      // lstrcpynW stops at cchTextMax characters including the NUL, cutting longer cell text.
      lstrcpynW(di->item.pszText, w.c_str(), di->item.cchTextMax);
    }
    if (di->item.mask & LVIF_IMAGE) di->item.iImage = item->ImageIndex();
    return 0;
  }

  LRESULT CustomDraw(NMLVCUSTOMDRAW* cd)
  {
    ListView& lv = Self();
    if (!lv.OnCustomDraw) return CDRF_DODEFAULT;
    // The prepaint stages only ask for item and then subitem notifications; the handler runs just
    // at the subitem stage, once per cell.
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return CDRF_NOTIFYSUBITEMDRAW;
    if (cd->nmcd.dwDrawStage != (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) return CDRF_DODEFAULT;
    int i = static_cast<int>(cd->nmcd.dwItemSpec);
    if (i < 0 || i >= lv.Count()) return CDRF_DODEFAULT;
    TCustomDrawColors colors;
    TListItem* item = lv.Item(i);
    int sub = cd->iSubItem;
    // SafeCall wraps the handler; colours it leaves unset fall back through Rgb to the system
    // window colours.
    SafeCall([&] { lv.OnCustomDraw(&lv, item, sub, colors); });
    if (colors.SkipDefault) return CDRF_SKIPDEFAULT;
    cd->clrText = Rgb(colors.TextColor, GetSysColor(COLOR_WINDOWTEXT));
    cd->clrTextBk = Rgb(colors.BackColor, GetSysColor(COLOR_WINDOW));
    TFont f = lv.Font();
    f.Bold = colors.Bold;
    // CDRF_NEWFONT tells the list that a font, bold or not as the handler chose, was selected into
    // the DC.
    SelectObject(cd->nmcd.hdc, backend_.Font(f, true));
    return CDRF_NEWFONT;
  }

  LRESULT Notify(NMHDR* nm) override
  {
    ListView& lv = Self();
    switch (nm->code) {
      case LVN_GETDISPINFOW:
        return DispInfo(reinterpret_cast<NMLVDISPINFOW*>(nm));
      case LVN_ITEMCHANGED: {
        if (internalChange_) return 0;
        auto* iv = reinterpret_cast<NMLISTVIEW*>(nm);
        // Only changes of the selected bit are reported; focus-only changes are ignored.
        if (!((iv->uNewState ^ iv->uOldState) & LVIS_SELECTED)) return 0;
        lv.SelectedFromUser(
            static_cast<int>(SendMessageW(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)));
        return 0;
      }
      case LVN_ENDLABELEDITW: {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
        int i = di->item.iItem;
        // pszText is null when the edit was cancelled; FALSE rejects the label, TRUE takes the new
        // text.
        if (!di->item.pszText || i < 0 || i >= lv.Count()) return FALSE;
        lv.Item(i)->SetCaption(Utf8(di->item.pszText, lstrlenW(di->item.pszText)));
        return TRUE;
      }
      case NM_CLICK:
        lv.Click();
        return 0;
      case NM_DBLCLK:
        lv.DblClick();
        return 0;
      case NM_CUSTOMDRAW:
        return CustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(nm));
      default:
        return 0;
    }
  }

 private:
  WNDPROC baseProc_ = nullptr;
  std::string columnsKey_;
  int count_ = -1;
  HIMAGELIST images_ = nullptr;
  DWORD exStyle_ = static_cast<DWORD>(-1);
};

}  // namespace

bool Win32Backend::ItemRect(ListView& list, int item, int subItem, TRect& rect)
{
  WindowPeer* p = PeerOf(list);
  if (!p || !p->Hwnd() || item < 0 || item >= list.Count() || subItem < 0) return false;
  RECT r{};
  // LVM_GETSUBITEMRECT takes the subitem in top and the kind of rectangle in left.
  r.top = subItem;
  r.left = LVIR_BOUNDS;
  if (!SendMessageW(p->Hwnd(), LVM_GETSUBITEMRECT, item, reinterpret_cast<LPARAM>(&r))) return false;
  // For the first column the list gives the whole row.
  if (subItem == 0) r.right = r.left + static_cast<int>(SendMessageW(p->Hwnd(), LVM_GETCOLUMNWIDTH, 0, 0));
  // Pixels go back to control units with U.
  rect = TRect{U(r.left), U(r.top), U(r.right), U(r.bottom)};
  return true;
}

WindowPeer* NewListViewPeer(Win32Backend& backend, Control& control)
{
  return new ListViewPeer(backend, control);
}

}  // namespace qv::ui::win32
