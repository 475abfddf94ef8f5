// Tree views (the tree-view common control). The nodes are inserted again
// when they change; a hidden node has no item (its subtree neither).
#include "ui/win32/backend.h"
#include "ui/win32/text.h"

namespace qv::ui::win32 {

namespace {

// Peer for a TreeView. Self() gives the control as a TreeView, SyncKind rebuilds the native items
// from the node tree when itemsDirty_ is set, and Notify turns control notifications into node and
// view calls. Each item's lParam holds its TTreeNode pointer, and each inserted node's Peer holds
// its HTREEITEM.
class TreeViewPeer : public WindowPeer {
 public:
  using WindowPeer::WindowPeer;

 protected:
  TreeView& Self() const { return static_cast<TreeView&>(control_); }

  // Mask that SyncKind passes to SetStyle. These bits follow the TreeView's properties on a live
  // window, with their values taken from Styles().
  static constexpr DWORD kLiveStyles = TVS_EDITLABELS | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;

  // Several properties are inverted: ReadOnly false allows label editing, HideSelection false
  // keeps the selection shown, and ToolTips false adds TVS_NOTOOLTIPS.
  DWORD Styles() const
  {
    const TreeView& tv = Self();
    DWORD style = 0;
    if (!tv.ReadOnly) style |= TVS_EDITLABELS;
    if (tv.ShowButtons) style |= TVS_HASBUTTONS;
    if (tv.ShowLines) style |= TVS_HASLINES;
    if (tv.ShowRoot) style |= TVS_LINESATROOT;
    if (!tv.HideSelection) style |= TVS_SHOWSELALWAYS;
    if (!tv.ToolTips) style |= TVS_NOTOOLTIPS;
    return style;
  }

  CreateArgs Args() const override
  {
    return {WC_TREEVIEWW, WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | Styles(), WS_EX_CLIENTEDGE};
  }
  // The tree makes its tip window when it is made.
  DWORD FixedStyles() const override { return TVS_NOTOOLTIPS; }

  // Forgets the cached list, so the next SyncKind sends a non-null image list again.
  void Reset() override { images_ = nullptr; }

  // Appends the children of parent under parentItem in order, depth first, storing each item
  // handle in the node's Peer. A hidden node has Peer cleared for its whole subtree, so no old
  // handle stays.
  void InsertNodes(TTreeNode* parent, HTREEITEM parentItem)
  {
    for (int i = 0; i < parent->Count(); ++i) {
      TTreeNode* n = parent->Child(i);
      n->Peer = nullptr;
      if (!n->Visible()) {
        ForgetItems(n);
        continue;
      }
      std::wstring text = Wide(n->Text());
      TVINSERTSTRUCTW ins{};
      ins.hParent = parentItem;
      ins.hInsertAfter = TVI_LAST;
      ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
      ins.item.pszText = text.data();
      ins.item.lParam = reinterpret_cast<LPARAM>(n);
      // A negative index means no image, and the selected image falls back to the normal one; for
      // example, 3 and -1 give 3 for both.
      ins.item.iImage = n->ImageIndex() >= 0 ? n->ImageIndex() : I_IMAGENONE;
      ins.item.iSelectedImage = n->SelectedIndex() >= 0 ? n->SelectedIndex() : ins.item.iImage;
      auto item = reinterpret_cast<HTREEITEM>(SendMessageW(hwnd_, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
      n->Peer = item;
      InsertNodes(n, item);
      if (n->Expanded()) SendMessageW(hwnd_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    }
  }

  TTreeNode* NodeOf(HTREEITEM item) const
  {
    TVITEMW ti{};
    ti.mask = TVIF_HANDLE | TVIF_PARAM;
    ti.hItem = item;
    if (!item || !SendMessageW(hwnd_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&ti))) return nullptr;
    return reinterpret_cast<TTreeNode*>(ti.lParam);
  }

  static void ForgetItems(TTreeNode* n)
  {
    n->Peer = nullptr;
    for (int i = 0; i < n->Count(); ++i) ForgetItems(n->Child(i));
  }

  void SyncKind() override
  {
    TreeView& tv = Self();
    SetStyle(kLiveStyles, Styles());
    HIMAGELIST images = backend_.ImagesOf(tv.Images);
    if (images != images_) {
      images_ = images;
      SendMessageW(hwnd_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    }
    if (!itemsDirty_) return;
    itemsDirty_ = false;
    // internalChange_ makes Notify ignore the selection and expansion notifications that the
    // rebuild causes, and redraw is off so deleting and reinserting show as one repaint.
    internalChange_ = true;
    SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
    SendMessageW(hwnd_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    InsertNodes(tv.Root(), TVI_ROOT);
    // Only a selected node that got an item, meaning it is visible with visible ancestors, is
    // reselected.
    if (tv.Selected() && tv.Selected()->Peer) {
      SendMessageW(hwnd_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(tv.Selected()->Peer));
    }
    SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
    internalChange_ = false;
  }

  LRESULT Notify(NMHDR* nm) override
  {
    TreeView& tv = Self();
    switch (nm->code) {
      case TVN_SELCHANGEDW: {
        if (internalChange_) return 0;
        auto* st = reinterpret_cast<NMTREEVIEWW*>(nm);
        tv.SelectedFromUser(reinterpret_cast<TTreeNode*>(st->itemNew.lParam));
        return 0;
      }
      case TVN_ITEMEXPANDEDW: {
        if (internalChange_) return 0;
        auto* st = reinterpret_cast<NMTREEVIEWW*>(nm);
        if (auto* n = reinterpret_cast<TTreeNode*>(st->itemNew.lParam)) n->ExpandedFromUser(st->action == TVE_EXPAND);
        return 0;
      }
      case TVN_ENDLABELEDITW: {
        auto* di = reinterpret_cast<NMTVDISPINFOW*>(nm);
        TTreeNode* n = NodeOf(di->item.hItem);
        // A null pszText means the edit was cancelled. Returning FALSE rejects the label, and TRUE
        // accepts it after the node text is set.
        if (!di->item.pszText || !n) return FALSE;
        n->SetText(Utf8(di->item.pszText, lstrlenW(di->item.pszText)));
        return TRUE;
      }
      case NM_CLICK: {
        // The tree selects on its own after the click; the handler must
        // already see the clicked node as the selected one.
        DWORD pos = GetMessagePos();
        TVHITTESTINFO ht{};
        // GetMessagePos packs screen coordinates, and the short casts keep negative ones on
        // monitors to the left of or above the primary.
        ht.pt = POINT{static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
        ScreenToClient(hwnd_, &ht.pt);
        auto item = reinterpret_cast<HTREEITEM>(SendMessageW(hwnd_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)));
        if (item && (ht.flags & TVHT_ONITEM)) {
          SendMessageW(hwnd_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        }
        tv.Click();
        return 0;
      }
      case NM_DBLCLK:
        tv.DblClick();
        return 0;
      default:
        return 0;
    }
  }

 private:
  HIMAGELIST images_ = nullptr;
};

}  // namespace

WindowPeer* NewTreeViewPeer(Win32Backend& backend, Control& control)
{
  return new TreeViewPeer(backend, control);
}

}  // namespace qv::ui::win32
