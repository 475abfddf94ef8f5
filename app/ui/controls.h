// A small form toolkit shaped like the LCL classes the windows are written
// against: components with an owner, controls with a parent, properties that
// a backend mirrors on screen, and events as std::function.
//
// Which events a change raises (the LCL's rule, one rule for every control):
// - OnClick, OnDblClick and the mouse events come from the user only (or a
//   test calling Click()); no property setter raises them.
// - A value's change event is raised when the value really changes, by the
//   program's setter as by the user: Edit and Memo text (SetText, SetLines,
//   Lines().Add/Clear) raise OnChange; CheckBox::SetChecked raises OnChange
//   (the user's toggle raises OnChange, then OnClick); ListView::SetItemIndex
//   raises OnSelectItem; TreeView::SetSelected raises OnChange.
// - Removing items (Clear, DeleteItem, DeleteChildren) raises no event, even
//   when it takes the selection with it.
// - Layout, captions, Visible, Enabled, pictures and styles raise nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::ui {

// Colours are COLORREF values (0x00BBGGRR); system colours carry the high bit.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clHotLight = 0x8000001A;  // COLOR_HOTLIGHT
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clNone = 0x1FFFFFFF;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TCursor { crDefault, crHandPoint };
enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
// The ssAuto styles show a bar only while the text does not fit.
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth, ssAutoHorizontal, ssAutoVertical, ssAutoBoth };
enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum TBevelCut { bvNone, bvLowered, bvRaised };

// Modal results and message-box answers (the Windows IDxxx values).
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int IDOK_ = 1;
inline constexpr int IDCANCEL_ = 2;
inline constexpr int IDABORT_ = 3;
inline constexpr int IDYES_ = 6;
inline constexpr int IDNO_ = 7;
// Message-box flags (the Windows MB_xxx values).
inline constexpr uint32_t MB_OK_ = 0x0;
inline constexpr uint32_t MB_OKCANCEL_ = 0x1;
inline constexpr uint32_t MB_YESNO_ = 0x4;
inline constexpr uint32_t MB_ICONERROR_ = 0x10;
inline constexpr uint32_t MB_ICONQUESTION_ = 0x20;
inline constexpr uint32_t MB_ICONWARNING_ = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION_ = 0x40;

struct TFont {
  TColor Color = clWindowText;
  int Height = 0;  // pixels; 0 = the default size
  bool Bold = false;
  bool Underline = false;
  std::string Name;
};

// What a picture shows. Pictures are drawn in code by the artwork module of
// the backend; the core only knows their kind, state, text and size.
struct TArt {
  int Kind = 0;
  int State = 0;
  std::string Text;
};

struct TPicture {
  int Width = 0;
  int Height = 0;
  TArt Art;
  // Or a native icon (HICON on Windows) drawn at the picture's size; the
  // image list it comes from keeps it alive.
  uintptr_t Icon = 0;
  // Or a picture file (jpg, bmp, gif, png) decoded by the system; Width and
  // Height are its size.
  std::string FileName;
  bool Empty() const { return Width <= 0 || Height <= 0; }
};

struct TPoint {
  int X = 0;
  int Y = 0;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

class Control;
class Form;
using TNotifyEvent = std::function<void(Control* Sender)>;
using TMouseEvent = std::function<void(Control* Sender, TMouseButton Button, int Shift, int X, int Y)>;
using TCloseEvent = std::function<void(Control* Sender, TCloseAction& Action)>;

// What changed, for the backend.
// Style: a property the native window may read only when it is made.
enum class Change { Created, Parent, Bounds, Visible, Enabled, Caption, Font, Color, Picture, Items, Style, Other, Destroyed };

// A plain-looking property (`ListView->RowSelect = false`) whose assignment
// tells the backend, so a change after the native window exists shows.
template <class T>
class TProperty {
 public:
  TProperty(Control* owner, T value) : owner_(owner), value_(value) {}
  TProperty(const TProperty&) = delete;
  TProperty& operator=(const TProperty&) = delete;
  TProperty& operator=(T value);
  operator T() const { return value_; }
  T operator->() const { return value_; }

 private:
  Control* owner_;
  T value_;
};

// Something with a name and an owner; the owner frees what it owns.
class Component {
 public:
  explicit Component(Component* owner = nullptr);
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  std::string Name;
  intptr_t Tag = 0;
  Component* Owner() const { return owner_; }
  const std::vector<Component*>& Components() const { return components_; }

  // Backend data.
  void* Peer = nullptr;

 private:
  Component* owner_ = nullptr;
  std::vector<Component*> components_;
};

class Control : public Component {
 public:
  explicit Control(Component* owner = nullptr);
  ~Control() override;

  enum class Kind { Form, Panel, Image, Label, Button, Edit, Memo, CheckBox, ProgressBar, ListView, TreeView, ScrollBox };
  virtual Kind ControlKind() const = 0;
  // Windowed controls get a native window of their own; the others are
  // drawn by their nearest windowed ancestor.
  virtual bool IsWindowed() const { return false; }
  virtual bool IsContainer() const { return false; }

  Control* Parent() const { return parent_; }
  void SetParent(Control* parent);
  const std::vector<Control*>& Children() const { return children_; }
  Form* ParentForm();

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  int ClientWidth() const { return width_; }
  int ClientHeight() const { return height_; }

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible with every ancestor visible.
  bool Showing() const;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  void SetFontColor(TColor color);
  void SetFontHeight(int height);
  void SetFontStyle(bool bold, bool underline);

  TColor Color() const { return color_; }
  void SetColor(TColor color);

  TCursor Cursor = crDefault;
  TProperty<bool> Transparent{this, true};

  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;

  // Raise the events (from the backend or a test); an exception from a
  // handler goes to the application's exception box.
  void Click();
  void DblClick();
  void MouseEnter();
  void MouseLeave();
  void MouseDown(TMouseButton button, int x, int y);
  void MouseUp(TMouseButton button, int x, int y);

  // Lays out the aligned children again.
  void Realign();
  // Width of the area aligned children share (less a scroll bar).
  virtual int AlignWidth() const { return width_; }
  // Height of that area (a scroll box grows it to fit its docked children).
  virtual int AlignHeight() const { return height_; }
  // Moves the control first among its parent's children (the bottom of the
  // z-order): of the controls docked to one edge it is laid out outermost.
  void SendToBack();
  // Position relative to the given ancestor (or the form when null).
  void OffsetIn(const Control* ancestor, int& x, int& y) const;

 protected:
  template <class T>
  friend class TProperty;
  void Changed(Change what);
  virtual void AdjustSize() {}

  bool autoSize_ = false;

 private:
  Control* parent_ = nullptr;
  std::vector<Control*> children_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  bool visible_ = true;
  bool enabled_ = true;
  std::string caption_;
  TFont font_;
  TColor color_ = clDefault;
  bool realigning_ = false;
};

template <class T>
TProperty<T>& TProperty<T>::operator=(T value)
{
  if (value == value_) return *this;
  value_ = value;
  owner_->Changed(Change::Style);
  return *this;
}

// Calls fn; an exception escaping it is shown in the exception box.
void SafeCall(const std::function<void()>& fn);

}  // namespace qv::ui
