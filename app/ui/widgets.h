// The concrete controls and non-visual components.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"

namespace qv::ui {

class Panel : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::Panel; }
  bool IsContainer() const override { return true; }
  TProperty<TBevelCut> BevelOuter{this, bvNone};
};

// A picture, drawn windowless on its parent.
class Image : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::Image; }
  const TPicture& Picture() const { return picture_; }
  void SetPicture(const TPicture& picture);
  // Picture.LoadFromFile: a jpg, bmp, gif or png file, decoded by the system.
  // Throws when the file cannot be read as a picture.
  void LoadFromFile(const std::string& fileName);
  // Fills the control (Stretch), or keeps the picture's proportions while
  // fitting it (Proportional: also shrinks a picture larger than the control).
  TProperty<bool> Stretch{this, false};
  TProperty<bool> Proportional{this, false};

 protected:
  void AdjustSize() override;

 private:
  TPicture picture_;
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// A text, drawn windowless on its parent.
class Label : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::Label; }
  TProperty<bool> WordWrap{this, false};
  TProperty<TAlignment> Alignment{this, taLeftJustify};
};

class Button : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::Button; }
  bool IsWindowed() const override { return true; }
};

// A one-line or multi-line text box. The text typed by the user is written
// back through TextFromUser.
class Edit : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::Edit; }
  bool IsWindowed() const override { return true; }
  const std::string& Text() const { return Caption(); }
  // Raises OnChange when the text changes.
  void SetText(const std::string& text);
  void TextFromUser(const std::string& text) { SetText(text); }
  TProperty<bool> ReadOnly{this, false};
  TNotifyEvent OnChange;
};

class Memo;
// Memo.Lines: the memo's text as lines.
class TMemoLines {
 public:
  explicit TMemoLines(Memo* memo) : memo_(memo) {}
  int Count() const;
  std::string operator[](int i) const;
  void Add(const std::string& line);
  void Clear();
  // The lines joined by CR LF, each ended by one.
  std::string Text() const;
  void SetText(const std::string& text);
  operator std::vector<std::string>() const;
  bool empty() const { return Count() == 0; }
  bool operator==(const std::vector<std::string>& other) const { return static_cast<std::vector<std::string>>(*this) == other; }

 private:
  Memo* memo_;
};

class Memo : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::Memo; }
  bool IsWindowed() const override { return true; }
  // The text, lines joined by CR LF.
  const std::string& Text() const { return Caption(); }
  // Raises OnChange when the text changes.
  void SetText(const std::string& text);
  TMemoLines Lines() { return TMemoLines(this); }
  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& lines);
  void Clear() { SetText(std::string()); }
  void TextFromUser(const std::string& text) { SetText(text); }
  TProperty<bool> ReadOnly{this, false};
  TProperty<bool> WordWrap{this, true};
  TProperty<TScrollStyle> ScrollBars{this, ssNone};
  TNotifyEvent OnChange;
};

class CheckBox : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::CheckBox; }
  bool IsWindowed() const override { return true; }
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  // The user toggled it: updates the state, then OnChange and OnClick.
  void CheckedFromUser(bool checked);
  TNotifyEvent OnChange;

 private:
  bool checked_ = false;
};

class ProgressBar : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::ProgressBar; }
  bool IsWindowed() const override { return true; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetRange(int min, int max);
  void SetPosition(int position);

 private:
  int min_ = 0, max_ = 100, position_ = 0;
};

// A container with a vertical scroll bar when its children do not fit.
class ScrollBox : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::ScrollBox; }
  bool IsWindowed() const override { return true; }
  bool IsContainer() const override { return true; }
  int AlignWidth() const override { return Width() - scrollBarWidth_; }
  // Docked children that do not fit stack in a taller scrolled area.
  int AlignHeight() const override;
  // The backend tells the width of the scroll bar it shows (0 = none).
  void SetScrollBarWidth(int width);

 private:
  int scrollBarWidth_ = 0;
};

// Small pictures for list and tree views.
class ImageList : public Component {
 public:
  explicit ImageList(Component* owner = nullptr) : Component(owner) {}
  ~ImageList() override;
  int Width = 16;
  int Height = 16;
  struct Entry {
    TPicture Picture;      // drawn in code
    uintptr_t Icon = 0;    // or a native icon handle (copied)
  };
  int Count() const { return static_cast<int>(entries_.size()); }
  const Entry& At(int i) const { return entries_[static_cast<size_t>(i)]; }
  // Image i as a picture of the list's size; empty when there is none.
  TPicture PictureOf(int i) const;
  int Add(const TPicture& picture);
  // Adds a copy of a native icon (HICON on Windows); -1 when it fails.
  int AddIcon(uintptr_t icon);
  void Clear();

 private:
  std::vector<Entry> entries_;
};

class ListView;
class TListItem {
 public:
  TListItem(ListView* owner) : owner_(owner) {}
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  const std::vector<std::string>& SubItems() const { return subItems_; }
  void AddSubItem(const std::string& text);
  void SetSubItem(int index, const std::string& text);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int index);
  // What the list shows in a cell (0 = the caption, i = sub-item i - 1). A
  // cell holds one line: a line break (CR LF, CR or LF) or any other control
  // character shows as one blank, line breaks at the end as nothing. The
  // item keeps its texts as they were set.
  std::string CellText(int column) const;
  intptr_t Data = 0;
  int Index() const;
  // The row's rectangle and a cell's rectangle (sub-item 0 = the caption
  // column) in the list's client area; the top left of the row.
  TRect DisplayRect() const;
  TRect DisplayRectSubItem(int subItem) const;
  TPoint Position() const;

 private:
  void Changed();
  ListView* owner_;
  std::string caption_;
  std::vector<std::string> subItems_;
  int imageIndex_ = -1;
};

struct TListColumn {
  std::string Caption;
  int Width = 50;
};

// Colours a custom-draw hook may set for one row or cell.
struct TCustomDrawColors {
  TColor TextColor = clDefault;
  TColor BackColor = clDefault;
  bool Bold = false;
  // The list leaves the cell undrawn (something else covers it).
  bool SkipDefault = false;
};
// Item, sub-item index (0 = the caption column), colours to set.
using TCustomDrawEvent = std::function<void(ListView* Sender, TListItem* Item, int SubItem, TCustomDrawColors& Colors)>;

class ListView : public Control {
 public:
  using Control::Control;
  Kind ControlKind() const override { return Kind::ListView; }
  bool IsWindowed() const override { return true; }

  TProperty<TViewStyle> ViewStyle{this, vsReport};
  // False lets the user edit the captions in place.
  TProperty<bool> ReadOnly{this, true};
  TProperty<bool> RowSelect{this, true};
  TProperty<bool> ShowColumnHeaders{this, true};
  TProperty<ImageList*> SmallImages{this, nullptr};

  void AddColumn(const std::string& caption, int width);
  const std::vector<TListColumn>& Columns() const { return columns_; }
  void SetColumnWidth(int index, int width);

  int Count() const { return static_cast<int>(items_.size()); }
  TListItem* Item(int i) const { return items_[static_cast<size_t>(i)].get(); }
  TListItem* AddItem();
  // A new item at `index` (clamped to 0 .. Count()).
  TListItem* InsertItem(int index);
  void DeleteItem(int index);
  void Clear();
  void BeginUpdate();
  void EndUpdate();

  // -1 when nothing is selected.
  int ItemIndex() const { return selected_; }
  // Raises OnSelectItem when the selection changes.
  void SetItemIndex(int index);
  TListItem* Selected() const { return selected_ >= 0 && selected_ < Count() ? Item(selected_) : nullptr; }
  void SelectedFromUser(int index);
  // The first row shown; labels placed over cells follow it through
  // OnScroll (the user scrolled the rows).
  int TopIndex() const { return topIndex_; }
  void ScrolledFromUser(int topIndex);
  TNotifyEvent OnScroll;

  TCustomDrawEvent OnCustomDraw;
  TNotifyEvent OnSelectItem;

  // Rows as laid out when no window tells better (the headless backend):
  // the header, then rows of RowHeight.
  static constexpr int kHeaderHeight = 20;
  static constexpr int kRowHeight = 17;

  void ItemsChanged();

 private:
  std::vector<TListColumn> columns_;
  std::vector<std::unique_ptr<TListItem>> items_;
  int selected_ = -1;
  int topIndex_ = 0;
  int updating_ = 0;
};

class TreeView;
class TTreeNode {
 public:
  TTreeNode(TreeView* owner, TTreeNode* parent) : owner_(owner), parent_(parent) {}
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int index);
  int SelectedIndex() const { return selectedIndex_; }
  void SetSelectedIndex(int index);
  // A hidden node (and its subtree) is not shown.
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Expanded() const { return expanded_; }
  void SetExpanded(bool expanded);
  void Expand() { SetExpanded(true); }
  intptr_t Data = 0;
  TTreeNode* Parent() const { return parent_; }
  int Count() const { return static_cast<int>(children_.size()); }
  TTreeNode* Child(int i) const { return children_[static_cast<size_t>(i)].get(); }
  TTreeNode* AddChild(const std::string& text);
  // Removes the subtree below (the selection too when it was there).
  void DeleteChildren();
  int Level() const;
  // Position in the tree's flat order (each node before its children,
  // hidden nodes counted): the index stays while nodes are only appended
  // or hidden.
  int AbsoluteIndex() const;

  void* Peer = nullptr;  // backend data
  void ExpandedFromUser(bool expanded) { expanded_ = expanded; }

 private:
  friend class TreeView;
  void Changed();
  TreeView* owner_;
  TTreeNode* parent_;
  std::vector<std::unique_ptr<TTreeNode>> children_;
  std::string text_;
  int imageIndex_ = -1;
  int selectedIndex_ = -1;
  bool visible_ = true;
  bool expanded_ = false;
};

// TreeView.Items: every node in flat order.
class TTreeNodes {
 public:
  explicit TTreeNodes(TreeView* tree) : tree_(tree) {}
  // Every node, hidden ones too.
  int Count() const;
  // The node at an absolute index; null when out of range.
  TTreeNode* Item(int absoluteIndex) const;
  TTreeNode* operator[](int absoluteIndex) const { return Item(absoluteIndex); }
  // A new last node beside `sibling` (top level when null).
  TTreeNode* Add(TTreeNode* sibling, const std::string& text);
  // A new last child of `parent` (top level when null).
  TTreeNode* AddChild(TTreeNode* parent, const std::string& text);
  void Clear();

 private:
  TreeView* tree_;
};

class TreeView : public Control {
 public:
  explicit TreeView(Component* owner = nullptr);
  Kind ControlKind() const override { return Kind::TreeView; }
  bool IsWindowed() const override { return true; }

  TProperty<ImageList*> Images{this, nullptr};
  // False lets the user edit the node texts in place.
  TProperty<bool> ReadOnly{this, true};
  TProperty<bool> ShowButtons{this, true};
  TProperty<bool> ShowLines{this, true};
  TProperty<bool> ShowRoot{this, true};
  // The selection is not shown while the tree has no focus.
  TProperty<bool> HideSelection{this, true};
  // Node texts cut off by the edge show whole in a tip.
  TProperty<bool> ToolTips{this, true};

  TTreeNodes Items() { return TTreeNodes(this); }

  TTreeNode* Root() { return &root_; }
  // Top-level nodes.
  int Count() const { return root_.Count(); }
  TTreeNode* TopItem(int i) const { return root_.Child(i); }
  TTreeNode* Add(const std::string& text) { return root_.AddChild(text); }
  TTreeNode* AddChild(TTreeNode* parent, const std::string& text);
  void Clear();
  void BeginUpdate();
  void EndUpdate();

  TTreeNode* Selected() const { return selected_; }
  // Raises OnChange when the selection changes.
  void SetSelected(TTreeNode* node);
  void SelectedFromUser(TTreeNode* node);
  TNotifyEvent OnChange;

  void NodesChanged();
  // The subtree below `node` goes: drop the selection when it is in there.
  void ForgetSelectionBelow(TTreeNode* node);

 private:
  TTreeNode root_;
  TTreeNode* selected_ = nullptr;
  int updating_ = 0;
};

class Timer : public Component {
 public:
  explicit Timer(Component* owner = nullptr);
  ~Timer() override;
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  TNotifyEvent OnTimer;
  // One tick: runs OnTimer when enabled (exceptions go to the exception box).
  void Tick();

 private:
  void Changed();
  uint32_t interval_ = 1000;
  bool enabled_ = true;
};

class OpenDialog : public Component {
 public:
  explicit OpenDialog(Component* owner = nullptr) : Component(owner) {}
  std::string Title;
  std::string Filter;  // "Text|*.txt|All|*.*"
  std::string InitialDir;
  // The filter shown first (1-based); after Execute, the one chosen.
  int FilterIndex = 1;
  std::string FileName;
  // True when the user chose a file (then FileName holds it).
  bool Execute();
};

}  // namespace qv::ui
