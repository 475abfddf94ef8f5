/*
 * Implements the concrete controls and components declared in widgets.h. Setters store the new
 * state, usually return early when nothing changes, and then call Changed with a change kind so
 * the backend can update the control. User events go out through SafeCall. A Memo keeps its text
 * as its caption, and TMemoLines is a view that splits and rejoins that text through Memo.
 * ListView and TreeView own their items and nodes through unique_ptr, and each edit reports back
 * to the owner's ItemsChanged or NodesChanged. A BeginUpdate/EndUpdate counter silences those
 * reports until the last EndUpdate.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <stdexcept>

#include "ui/backend.h"

namespace qv::ui {

// --- Image ------------------------------------------------------------------

void Image::SetPicture(const TPicture& picture)
{
  picture_ = picture;
  Changed(Change::Picture);
  // AdjustSize runs after the picture is stored so it reads the new size; an empty picture leaves
  // the bounds as they were.
  if (autoSize_) AdjustSize();
}

void Image::LoadFromFile(const std::string& fileName)
{
  TPicture picture;
  Backend* b = TheBackend();
  // A missing backend and a failed decode raise the same exception, and in both cases SetPicture
  // is never reached, so the old picture stays.
  if (!b || !b->LoadPicture(fileName, picture)) throw std::runtime_error("Unknown picture format: " + fileName);
  SetPicture(picture);
}

void Image::AdjustSize()
{
  // Only the size follows the picture; the position is kept through Left() and Top().
  if (!picture_.Empty()) SetBounds(Left(), Top(), picture_.Width, picture_.Height);
}

// --- Edit, Memo -------------------------------------------------------------

void Edit::SetText(const std::string& text)
{
  // Text equal to the current caption returns early, so OnChange fires only on a real change;
  // TextFromUser passes through this same guard.
  if (text == Caption()) return;
  SetCaption(text);
  if (OnChange) SafeCall([this] { OnChange(this); });
}

void Memo::SetText(const std::string& text)
{
  // Same guard as Edit::SetText: OnChange fires only when the caption really changes.
  if (text == Caption()) return;
  SetCaption(text);
  if (OnChange) SafeCall([this] { OnChange(this); });
}

int TMemoLines::Count() const
{
  // The cast to const Memo selects the const Lines() overload, which returns a vector; the
  // non-const overload would build another TMemoLines.
  return static_cast<int>(static_cast<const Memo*>(memo_)->Lines().size());
}

std::string TMemoLines::operator[](int i) const
{
  // Each access splits the whole text again, and an index out of range yields an empty string.
  std::vector<std::string> lines = *this;
  return i >= 0 && i < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(i)] : std::string();
}

void TMemoLines::Add(const std::string& line)
{
  std::string text = memo_->Text();
  // A CR LF is inserted only when the text does not already end in LF. "a" becomes "a\r\n" plus
  // the new line plus "\r\n", while "a\r\n" gets only the new line and its CR LF.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  // Goes through Memo::SetText, so OnChange fires for each added line.
  memo_->SetText(text + line + "\r\n");
}

void TMemoLines::Clear()
{
  memo_->SetText(std::string());
}

std::string TMemoLines::Text() const
{
  std::string text;
  // Every line, the last one included, gets its own CR LF, so an empty memo gives "" and the lines
  // {"a"} give "a\r\n".
  for (const auto& line : static_cast<const Memo*>(memo_)->Lines()) text += line + "\r\n";
  return text;
}

void TMemoLines::SetText(const std::string& text)
{
  // The text is stored exactly as given; line ends are only interpreted when Lines() splits it.
  memo_->SetText(text);
}

TMemoLines::operator std::vector<std::string>() const
{
  return static_cast<const Memo*>(memo_)->Lines();
}

std::vector<std::string> Memo::Lines() const
{
  std::vector<std::string> lines;
  const std::string& t = Caption();
  // An empty caption yields no lines, not one empty line.
  if (t.empty()) return lines;
  size_t start = 0;
  // The loop allows start == size so that text ending in a line break stops cleanly without adding
  // an extra empty line. For example, "a\r\nb\n\nc" gives "a", "b", "", "c", and "a\r\n" gives
  // only "a".
  while (start <= t.size()) {
    size_t end = t.find('\n', start);
    if (end == std::string::npos) {
      if (start < t.size()) lines.push_back(t.substr(start));
      break;
    }
    // A CR is stripped only directly before an LF; a lone CR stays inside the line.
    size_t stop = (end > start && t[end - 1] == '\r') ? end - 1 : end;
    lines.push_back(t.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

void Memo::SetLines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  // Each line is followed by CR LF, so Lines() gives back the same vector when no element holds a
  // line break. For example, {"a", ""} becomes "a\r\n\r\n", which splits back to "a" and "".
  SetText(text);
}

// --- CheckBox, ProgressBar ------------------------------------------------

void CheckBox::SetChecked(bool checked)
{
  if (checked == checked_) return;
  checked_ = checked;
  // The state is updated and Changed runs before OnChange, so the handler reads the new value.
  Changed(Change::Other);
  if (OnChange) SafeCall([this] { OnChange(this); });
}

void CheckBox::CheckedFromUser(bool checked)
{
  // SetChecked raises OnChange only on a real change, but Click runs on every user toggle.
  SetChecked(checked);
  Click();
}

void ProgressBar::SetRange(int min, int max)
{
  min_ = min;
  // A reversed range collapses to min: SetRange(10, 5) gives 10..10 and forces the position to 10.
  max_ = max < min ? min : max;
  if (position_ < min_) position_ = min_;
  if (position_ > max_) position_ = max_;
  // Notifies even when min, max and position are unchanged.
  Changed(Change::Other);
}

void ProgressBar::SetPosition(int position)
{
  // The value is clamped before it is compared, so with range 0..100 at position 100,
  // SetPosition(150) does nothing.
  if (position < min_) position = min_;
  if (position > max_) position = max_;
  if (position == position_) return;
  position_ = position;
  Changed(Change::Other);
}

void ScrollBox::SetScrollBarWidth(int width)
{
  if (width == scrollBarWidth_) return;
  scrollBarWidth_ = width;
  // AlignWidth subtracts the scroll bar width, so the children must be laid out again.
  Realign();
}

int ScrollBox::AlignHeight() const
{
  int docked = 0;
  for (Control* c : Children()) {
    // Only visible children docked to the top or bottom add up; other alignments do not stretch
    // the scrolled area.
    if (c->Visible() && (c->Align() == alTop || c->Align() == alBottom)) docked += c->Height();
  }
  // Never less than the box itself. With a height of 200 and two docked children of 150, the
  // result is 300.
  return std::max(Height(), docked);
}

// --- ImageList ----------------------------------------------------------------

TPicture ImageList::PictureOf(int i) const
{
  // An out-of-range index gives an empty picture rather than failing.
  if (i < 0 || i >= Count()) return TPicture();
  const Entry& e = At(i);
  // A non-zero Icon marks an icon entry, which is returned as a picture of the list's size
  // carrying the handle; otherwise the stored picture is returned as it is.
  if (!e.Icon) return e.Picture;
  TPicture p;
  p.Width = Width;
  p.Height = Height;
  p.Icon = e.Icon;
  return p;
}

ImageList::~ImageList()
{
  Clear();
  // Clear destroys the copied icons and reports ImageListChanged before the backend hears the list
  // is destroyed.
  if (Backend* b = TheBackend()) b->ImageListDestroyed(*this);
}

int ImageList::Add(const TPicture& picture)
{
  Entry e;
  e.Picture = picture;
  entries_.push_back(e);
  if (Backend* b = TheBackend()) b->ImageListChanged(*this);
  return Count() - 1;
}

int ImageList::AddIcon(uintptr_t icon)
{
  Backend* b = TheBackend();
  uintptr_t copy = b ? b->CopyIcon(icon) : 0;
  // With a backend, a failed copy adds nothing and returns -1. Without a backend, an entry with
  // Icon 0 is appended, and PictureOf treats it as a plain default picture.
  if (!copy && b) return -1;
  Entry e;
  e.Icon = copy;
  entries_.push_back(e);
  if (b) b->ImageListChanged(*this);
  return Count() - 1;
}

void ImageList::Clear()
{
  Backend* b = TheBackend();
  for (auto& e : entries_) {
    // Only the handle copies held by the list are destroyed; the icon passed to AddIcon was never
    // stored.
    if (e.Icon && b) b->DestroyIcon(e.Icon);
  }
  entries_.clear();
  if (b) b->ImageListChanged(*this);
}

// --- ListView -----------------------------------------------------------------

void TListItem::Changed()
{
  // Every item edit goes through the owner's ItemsChanged, so BeginUpdate also batches edits made
  // on single items.
  owner_->ItemsChanged();
}

void TListItem::SetCaption(const std::string& caption)
{
  caption_ = caption;
  Changed();
}

void TListItem::AddSubItem(const std::string& text)
{
  subItems_.push_back(text);
  Changed();
}

void TListItem::SetSubItem(int index, const std::string& text)
{
  if (index < 0) return;
  // Gaps are filled with empty strings: SetSubItem(3, "x") on an item with no sub-items gives "",
  // "", "", "x".
  if (static_cast<size_t>(index) >= subItems_.size()) subItems_.resize(static_cast<size_t>(index) + 1);
  subItems_[static_cast<size_t>(index)] = text;
  Changed();
}

namespace {

bool IsControl(char c)
{
  // Covers the C0 range and DEL; the unsigned cast keeps bytes of 0x80 and above (UTF-8 sequences)
  // as they are.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

std::string OneLine(const std::string& text)
{
  size_t end = text.size();
  // Trailing CR and LF characters are dropped entirely instead of becoming blanks.
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n'))
    --end;
  std::string line;
  line.reserve(end);
  for (size_t i = 0; i < end; ++i) {
    // The CR of a CR LF pair is skipped so the pair becomes one blank. For example, "a\r\nb\rc\n"
    // shows as "a b c".
    if (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n')
      ++i;
    line += IsControl(text[i]) ? ' ' : text[i];
  }
  return line;
}

}  // namespace

std::string TListItem::CellText(int column) const
{
  if (column < 0)
    return std::string();
  const size_t sub = static_cast<size_t>(column);
  // Column 0 is the caption and column k is subItems_[k - 1]; sub - 1 is evaluated only when sub >
  // 0, and columns past the sub-items show empty.
  return OneLine(sub == 0 ? caption_ : sub - 1 < subItems_.size() ? subItems_[sub - 1] : std::string());
}

void TListItem::SetImageIndex(int index)
{
  imageIndex_ = index;
  Changed();
}

int TListItem::Index() const
{
  // A linear search, so each call costs O(Count); it returns -1 when the owner no longer holds
  // this item.
  for (int i = 0; i < owner_->Count(); ++i) {
    if (owner_->Item(i) == this) return i;
  }
  return -1;
}

TRect TListItem::DisplayRectSubItem(int subItem) const
{
  TRect r;
  int i = Index();
  Backend* b = TheBackend();
  // A rectangle from the backend takes precedence; the fixed layout below is used only when the
  // backend gives none.
  if (b && b->ItemRect(*owner_, i, subItem, r)) return r;
  // Example: with headers shown, TopIndex 2 and item 5, top = 20 + 3 * 17 = 71; rows above
  // TopIndex get a negative top.
  int top = (owner_->ShowColumnHeaders ? ListView::kHeaderHeight : 0) + (i - owner_->TopIndex()) * ListView::kRowHeight;
  int left = 0;
  const auto& cols = owner_->Columns();
  // Left is the sum of the preceding column widths, and a sub-item beyond the last column gets
  // width 0. With columns 100, 80 and 60, sub-item 2 spans 180..240.
  for (int c = 0; c < subItem && c < static_cast<int>(cols.size()); ++c) left += cols[static_cast<size_t>(c)].Width;
  int width = subItem < static_cast<int>(cols.size()) ? cols[static_cast<size_t>(subItem)].Width : 0;
  return TRect{left, top, left + width, top + ListView::kRowHeight};
}

TRect TListItem::DisplayRect() const
{
  TRect r = DisplayRectSubItem(0);
  int count = static_cast<int>(owner_->Columns().size());
  // With several columns the row runs from the first cell's left edge to the last cell's right
  // edge.
  if (count > 1) r.Right = DisplayRectSubItem(count - 1).Right;
  return r;
}

TPoint TListItem::Position() const
{
  TRect r = DisplayRectSubItem(0);
  return TPoint{r.Left, r.Top};
}

void ListView::AddColumn(const std::string& caption, int width)
{
  columns_.push_back({caption, width});
  Changed(Change::Other);
}

void ListView::SetColumnWidth(int index, int width)
{
  if (index < 0 || static_cast<size_t>(index) >= columns_.size()) return;
  columns_[static_cast<size_t>(index)].Width = width;
  Changed(Change::Other);
}

TListItem* ListView::AddItem()
{
  items_.push_back(std::make_unique<TListItem>(this));
  ItemsChanged();
  // The list keeps ownership; the pointer stays valid until the item is deleted or the list is
  // cleared.
  return items_.back().get();
}

TListItem* ListView::InsertItem(int index)
{
  // The insert index is clamped to 0..Count().
  index = std::max(0, std::min(index, Count()));
  auto it = items_.insert(items_.begin() + index, std::make_unique<TListItem>(this));
  // Shifts the selection so it stays on the same item: with item 2 selected, inserting at 2 moves
  // the selection to 3.
  if (selected_ >= index) ++selected_;
  ItemsChanged();
  return it->get();
}

void ListView::DeleteItem(int index)
{
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  // Deleting the selected item clears the selection without raising OnSelectItem; deleting a row
  // above it moves the index down by one.
  if (selected_ == index) {
    selected_ = -1;
  } else if (selected_ > index) {
    --selected_;
  }
  ItemsChanged();
}

void ListView::Clear()
{
  items_.clear();
  // Clear also resets the selection and the scroll position, without raising OnSelectItem.
  selected_ = -1;
  topIndex_ = 0;
  ItemsChanged();
}

void ListView::BeginUpdate()
{
  ++updating_;
}

void ListView::EndUpdate()
{
  // Calls nest; an unmatched EndUpdate is ignored, and only the outermost EndUpdate sends the
  // single pending notification.
  if (updating_ > 0 && --updating_ == 0) ItemsChanged();
}

void ListView::ItemsChanged()
{
  // While updating, changes are dropped rather than queued; the one call from EndUpdate covers all
  // of them.
  if (updating_ == 0) Changed(Change::Items);
}

void ListView::SetItemIndex(int index)
{
  // Any index outside -1..Count()-1 is turned into -1, which deselects.
  if (index < -1 || index >= Count()) index = -1;
  if (index == selected_) return;
  selected_ = index;
  // Calls Changed directly rather than ItemsChanged, so a selection change is reported even inside
  // BeginUpdate.
  Changed(Change::Items);
  if (OnSelectItem) SafeCall([this] { OnSelectItem(this); });
}

void ListView::SelectedFromUser(int index)
{
  SetItemIndex(index);
}

void ListView::ScrolledFromUser(int topIndex)
{
  if (topIndex == topIndex_) return;
  // Only records the new top row and raises OnScroll; Changed is not called.
  topIndex_ = topIndex;
  if (OnScroll) SafeCall([this] { OnScroll(this); });
}

// --- TreeView -----------------------------------------------------------------

void TTreeNode::Changed()
{
  // A node without an owner skips the notification.
  if (owner_) owner_->NodesChanged();
}

void TTreeNode::SetText(const std::string& text)
{
  text_ = text;
  Changed();
}

void TTreeNode::SetImageIndex(int index)
{
  imageIndex_ = index;
  Changed();
}

void TTreeNode::SetSelectedIndex(int index)
{
  selectedIndex_ = index;
  Changed();
}

void TTreeNode::SetVisible(bool visible)
{
  // Only the visibility setter skips unchanged values; the other node setters always notify.
  if (visible == visible_) return;
  visible_ = visible;
  Changed();
}

void TTreeNode::SetExpanded(bool expanded)
{
  expanded_ = expanded;
  Changed();
}

TTreeNode* TTreeNode::AddChild(const std::string& text)
{
  children_.push_back(std::make_unique<TTreeNode>(owner_, this));
  TTreeNode* node = children_.back().get();
  // The text is set directly on the new node, so the parent's Changed below is the only
  // notification.
  node->text_ = text;
  Changed();
  return node;
}

void TTreeNode::DeleteChildren()
{
  // The selection is checked while the subtree still exists, because ForgetSelectionBelow walks
  // the parents of the selected node.
  if (owner_) owner_->ForgetSelectionBelow(this);
  children_.clear();
  Changed();
}

namespace {

// Walks the nodes in flat order; stops when fn returns true.
template <class Fn>
bool WalkNodes(const TTreeNode* parent, Fn&& fn)
{
  for (int i = 0; i < parent->Count(); ++i) {
    TTreeNode* n = parent->Child(i);
    // Pre-order: fn sees each node before its subtree, and a true result from any depth stops the
    // whole walk.
    if (fn(n) || WalkNodes(n, fn)) return true;
  }
  return false;
}

const TTreeNode* RootOf(const TTreeNode* n)
{
  while (n->Parent()) n = n->Parent();
  return n;
}

}  // namespace

int TTreeNode::AbsoluteIndex() const
{
  // Under the root, top-level A with children A1 and A2 followed by B gives A = 0, A1 = 1, A2 = 2,
  // B = 3; the root itself gets -1.
  int index = -1, at = 0;
  WalkNodes(RootOf(this), [&](TTreeNode* n) {
    if (n == this) {
      index = at;
      return true;
    }
    ++at;
    return false;
  });
  return index;
}

int TTreeNodes::Count() const
{
  int count = 0;
  // A full walk on every call, so Count costs O(nodes).
  WalkNodes(tree_->Root(), [&](TTreeNode*) {
    ++count;
    return false;
  });
  return count;
}

TTreeNode* TTreeNodes::Item(int absoluteIndex) const
{
  TTreeNode* found = nullptr;
  int at = 0;
  if (absoluteIndex < 0) return nullptr;
  WalkNodes(tree_->Root(), [&](TTreeNode* n) {
    // Compares first and then increments, so index 0 is the first node visited; the walk stops
    // once the node is found.
    if (at++ == absoluteIndex) found = n;
    return found != nullptr;
  });
  return found;
}

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, const std::string& text)
{
  // A null sibling or a top-level sibling both give a null parent, which TreeView::AddChild turns
  // into the root.
  TTreeNode* parent = sibling ? sibling->Parent() : nullptr;
  return tree_->AddChild(parent, text);
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const std::string& text)
{
  return tree_->AddChild(parent, text);
}

void TTreeNodes::Clear()
{
  tree_->Clear();
}

void TreeView::ForgetSelectionBelow(TTreeNode* node)
{
  for (TTreeNode* n = selected_; n; n = n->Parent()) {
    // Clears the selection only when the selected node or one of its ancestors is a direct child
    // of node. If node itself is selected, it stays selected.
    if (n->Parent() == node) {
      selected_ = nullptr;
      return;
    }
  }
}

int TTreeNode::Level() const
{
  int level = -1;  // the hidden root is level -1
  // The root has no parent and gets -1, and top-level nodes get 0.
  for (const TTreeNode* n = parent_; n; n = n->parent_) ++level;
  return level;
}

// The hidden root belongs to this tree and has no parent, which is what ends the parent walks.
TreeView::TreeView(Component* owner) : Control(owner), root_(this, nullptr) {}

TTreeNode* TreeView::AddChild(TTreeNode* parent, const std::string& text)
{
  return (parent ? parent : &root_)->AddChild(text);
}

void TreeView::Clear()
{
  selected_ = nullptr;
  // Drops the selection first, then clears the root's children directly; OnChange is not raised.
  root_.children_.clear();
  NodesChanged();
}

void TreeView::BeginUpdate()
{
  ++updating_;
}

void TreeView::EndUpdate()
{
  // Nests like ListView::EndUpdate, with one NodesChanged after the outermost call.
  if (updating_ > 0 && --updating_ == 0) NodesChanged();
}

void TreeView::NodesChanged()
{
  if (updating_ == 0) Changed(Change::Items);
}

void TreeView::SetSelected(TTreeNode* node)
{
  if (node == selected_) return;
  selected_ = node;
  // As in ListView, this bypasses the update counter so the selection change always reaches the
  // backend.
  Changed(Change::Items);
  if (OnChange) SafeCall([this] { OnChange(this); });
}

void TreeView::SelectedFromUser(TTreeNode* node)
{
  SetSelected(node);
}

// --- Timer, OpenDialog -------------------------------------------------------

Timer::Timer(Component* owner) : Component(owner)
{
  // Registers the default state with the backend right away: enabled, with a 1000 ms interval.
  Changed();
}

Timer::~Timer()
{
  if (Backend* b = TheBackend()) b->TimerDestroyed(*this);
}

void Timer::Changed()
{
  if (Backend* b = TheBackend()) b->TimerChanged(*this);
}

void Timer::SetInterval(uint32_t ms)
{
  // Unchanged values are not sent to the backend again.
  if (ms == interval_) return;
  interval_ = ms;
  Changed();
}

void Timer::SetEnabled(bool enabled)
{
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Changed();
}

void Timer::Tick()
{
  // A tick that arrives while the timer is disabled is ignored, and OnTimer receives nullptr as
  // its sender.
  if (enabled_ && OnTimer) SafeCall([this] { OnTimer(nullptr); });
}

bool OpenDialog::Execute()
{
  Backend* b = TheBackend();
  // Without a backend the dialog reports no choice and FileName stays as it was.
  return b ? b->ExecuteOpenDialog(*this) : false;
}

}  // namespace qv::ui
