/*
 * Implements the component ownership tree and the control parent tree, with property setters that
 * pass each change to the installed backend and a docking layout. Ownership and parenthood are
 * kept in separate vectors: an owner deletes what it owns, while a parent deletes only children
 * that are unowned or owned by itself and detaches the rest. Most setters compare with the stored
 * value, store it, notify the backend through Changed, and call Realign when size, alignment or
 * visibility affect docking. Event raisers run handlers through SafeCall, so a throwing handler
 * reaches the application's exception box instead of the caller.
 */
#include "ui/controls.h"

#include <algorithm>

#include "ui/backend.h"
#include "ui/forms.h"

namespace qv::ui {

namespace {
// Null until InstallBackend; every backend notification in this file is skipped while it is null.
Backend* gBackend = nullptr;

template <class T>
void EraseOne(std::vector<T*>& list, T* item)
{
  // Removes only the first match; a missing item is ignored.
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}
}  // namespace

Backend* TheBackend()
{
  return gBackend;
}

void InstallBackend(Backend* backend)
{
  gBackend = backend;
}

void SafeCall(const std::function<void()>& fn)
{
  try {
    fn();
  } catch (...) {
    // HandleException may end the program on Abort; otherwise SafeCall returns normally and the
    // caller carries on.
    Application().HandleException(std::current_exception());
  }
}

// --- Component -------------------------------------------------------------

Component::Component(Component* owner) : owner_(owner)
{
  // Registers with the owner, whose destructor then frees this component.
  if (owner_) owner_->components_.push_back(this);
}

Component::~Component()
{
  // Owned components go first, newest first.
  while (!components_.empty()) delete components_.back();
  // Each child's destructor erases itself from this list through this line, which is what lets the
  // owner's delete loop terminate.
  if (owner_) EraseOne(owner_->components_, this);
}

// --- Control ---------------------------------------------------------------

Control::Control(Component* owner) : Component(owner) {}

Control::~Control()
{
  // Components owned by this control go in ~Component; the children that
  // nobody owns go with their parent, as the parent's window would take them.
  while (!children_.empty()) {
    // Deleting the child shrinks children_, because the child's destructor erases itself from this
    // parent's list.
    Control* child = children_.back();
    // A child owned by another component is only detached, so its owner still frees it; a control
    // owned by a form but parented to a panel survives the panel.
    if (child->Owner() == nullptr || child->Owner() == this) {
      delete child;
    } else {
      child->parent_ = nullptr;
      children_.pop_back();
    }
  }
  if (parent_) {
    EraseOne(parent_->children_, this);
    parent_ = nullptr;
  }
  // Reported after the children and the parent link are gone, so the backend sees a detached
  // control.
  if (Backend* b = TheBackend()) b->ControlDestroyed(*this);
}

void Control::Changed(Change what)
{
  if (Backend* b = TheBackend()) b->ControlChanged(*this, what);
}

void Control::SetParent(Control* parent)
{
  if (parent == parent_) return;
  Control* old = parent_;
  if (old) EraseOne(old->children_, this);
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
  // The backend hears of the new parent before the old and new parents lay out their children
  // again.
  Changed(Change::Parent);
  if (old) old->Realign();
  if (parent_) parent_->Realign();
}

void Control::SendToBack()
{
  if (!parent_) return;
  auto& list = parent_->children_;
  auto it = std::find(list.begin(), list.end(), this);
  // Already first, or not found: nothing to move and no realign.
  if (it == list.end() || it == list.begin()) return;
  list.erase(it);
  list.insert(list.begin(), this);
  parent_->Realign();
}

Form* Control::ParentForm()
{
  Control* c = this;
  while (c->parent_) c = c->parent_;
  // Null when the topmost ancestor is not a form, such as a panel not yet placed on a form.
  return c->ControlKind() == Kind::Form ? static_cast<Form*>(c) : nullptr;
}

void Control::SetBounds(int left, int top, int width, int height)
{
  // Negative sizes clamp to 0, so SetBounds(0, 0, -5, 10) stores width 0 and compares that against
  // the old width.
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  // Only a size change lays out this control's own children again; a move alone does not.
  bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Changed(Change::Bounds);
  if (resized) Realign();
  // During the parent's own Realign, this call returns at once through the parent's realigning_
  // guard.
  if (parent_ && align_ != alNone) parent_->Realign();
}

void Control::SetAlign(TAlign align)
{
  if (align == align_) return;
  align_ = align;
  if (parent_) parent_->Realign();
}

void Control::SetVisible(bool visible)
{
  if (visible == visible_) return;
  visible_ = visible;
  Changed(Change::Visible);
  // Realign skips hidden docked children, so the parent redoes its layout to give or take their
  // space.
  if (parent_ && align_ != alNone) parent_->Realign();
}

bool Control::Showing() const
{
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

void Control::SetEnabled(bool enabled)
{
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Changed(Change::Enabled);
}

void Control::SetCaption(const std::string& caption)
{
  if (caption == caption_) return;
  caption_ = caption;
  Changed(Change::Caption);
}

void Control::SetFont(const TFont& font)
{
  // No equality check here, so every call notifies the backend.
  font_ = font;
  Changed(Change::Font);
}

void Control::SetFontColor(TColor color)
{
  font_.Color = color;
  Changed(Change::Font);
}

void Control::SetFontHeight(int height)
{
  font_.Height = height;
  Changed(Change::Font);
}

void Control::SetFontStyle(bool bold, bool underline)
{
  font_.Bold = bold;
  font_.Underline = underline;
  Changed(Change::Font);
}

void Control::SetColor(TColor color)
{
  color_ = color;
  Changed(Change::Color);
}

void Control::SetAutoSize(bool autoSize)
{
  autoSize_ = autoSize;
  // Turning AutoSize off keeps the current size; turning it on sizes the control at once.
  if (autoSize_) AdjustSize();
}

void Control::Click()
{
  if (OnClick) SafeCall([this] { OnClick(this); });
}

void Control::DblClick()
{
  if (OnDblClick) SafeCall([this] { OnDblClick(this); });
}

void Control::MouseEnter()
{
  if (OnMouseEnter) SafeCall([this] { OnMouseEnter(this); });
}

void Control::MouseLeave()
{
  if (OnMouseLeave) SafeCall([this] { OnMouseLeave(this); });
}

void Control::MouseDown(TMouseButton button, int x, int y)
{
  // The Shift argument is always 0.
  if (OnMouseDown) SafeCall([=] { OnMouseDown(this, button, 0, x, y); });
}

void Control::MouseUp(TMouseButton button, int x, int y)
{
  if (OnMouseUp) SafeCall([=] { OnMouseUp(this, button, 0, x, y); });
}

void Control::OffsetIn(const Control* ancestor, int& x, int& y) const
{
  x = 0;
  y = 0;
  for (const Control* c = this; c && c != ancestor; c = c->parent_) {
    // Stops at a form even if the ancestor lies beyond it, and the form's own position is never
    // added; with a null ancestor the walk ends at the form or the root.
    if (c->ControlKind() == Kind::Form) break;
    x += c->left_;
    y += c->top_;
  }
}

// Aligned children take the client area in the order top, bottom, left,
// right; client-aligned ones get what is left.
void Control::Realign()
{
  // Placing a docked child calls SetBounds, which calls this Realign again; that nested call
  // returns here.
  if (realigning_) return;
  realigning_ = true;
  // l, t, r, b bound the free area, which shrinks as each docked child takes a strip.
  int l = 0, t = 0, r = AlignWidth(), b = AlignHeight();
  // Leftovers below zero clamp to 0 when the docked strips exceed the parent.
  auto place = [](Control* c, int x, int y, int w, int h) { c->SetBounds(x, y, std::max(w, 0), std::max(h, 0)); };
  // In a 200x100 parent, a 20-high alTop child gets (0,0,200,20) and t becomes 20. A 30-wide
  // alLeft child then gets (0,20,30,80) and l becomes 30. An alClient child gets the rest,
  // (30,20,170,80). Within a pass, earlier children sit outermost.
  for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
    for (Control* c : children_) {
      if (c->align_ != pass || !c->visible_) continue;
      switch (pass) {
        case alTop:
          place(c, l, t, r - l, c->height_);
          t += c->height_;
          break;
        case alBottom:
          place(c, l, b - c->height_, r - l, c->height_);
          b -= c->height_;
          break;
        case alLeft:
          place(c, l, t, c->width_, b - t);
          l += c->width_;
          break;
        case alRight:
          place(c, r - c->width_, t, c->width_, b - t);
          r -= c->width_;
          break;
        case alClient:
          place(c, l, t, r - l, b - t);
          break;
        default:
          break;
      }
    }
  }
  realigning_ = false;
  Changed(Change::Other);
}

}  // namespace qv::ui
