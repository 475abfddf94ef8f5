// The Windows backend of the form toolkit against real windows: a property
// changed after the native window exists must show in that window.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "ui/artwork.h"
#include "ui/forms.h"
#include "ui/win32/artwork.h"
#include "ui/win32/backend.h"
#include "ui/win32/win32_backend.h"

namespace qv::ui {
namespace {

// A borderless 400 by 300 form that hosts each control under test. With no frame, client
// coordinates start at the form's own top-left.
class HostForm : public Form {
 public:
  HostForm()
  {
    BorderStyle = bsNone;
    SetClientSize(400, 300);
  }
};

// Installs the Win32 backend once per process; the static flag turns every later call from other
// tests into nothing.
void EnsureBackend()
{
  static bool installed = false;
  if (!installed) {
    win32::InstallWin32Backend();
    installed = true;
  }
}

// The child window that mirrors `c` (the backend keeps the control in the
// window's user data).
HWND WindowOf(Form& form, Control* c)
{
  // EnumChildWindows visits descendants at any depth, so controls inside panels are found too. The
  // Search travels through LPARAM, and the callback returns FALSE at the first window whose user
  // data equals the control pointer, which stops the walk. found stays nullptr when the control
  // has no window.
  struct Search {
    Control* control;
    HWND found;
  } s{c, nullptr};
  EnumChildWindows(
      reinterpret_cast<HWND>(form.Handle()),
      [](HWND h, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        if (GetWindowLongPtrW(h, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(s->control)) {
          s->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

LONG_PTR Style(HWND h)
{
  return GetWindowLongPtrW(h, GWL_STYLE);
}

std::string TextOf(HWND h)
{
  char buf[256] = {};
  // GetWindowTextA copies at most 255 characters plus the NUL; any longer text is cut.
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

// The test asserts that shows is false before change and true after it, so each make must start
// from the opposite of the state change sets.
struct LateCase {
  const char* what;
  std::function<Control*(Form&)> make;  // the control as first created
  std::function<void(Control*)> change;  // the property changed afterwards
  std::function<bool(HWND)> shows;       // true when the window shows the change
};

// new T(&form) makes the form the owner, and SetParent places the control on it. init runs after
// both, so anything it sets is in place before the test asks for the form's window.
template <class T>
T* Make(Form& form, const std::function<void(T*)>& init = nullptr)
{
  auto* c = new T(&form);
  c->SetBounds(10, 10, 200, 120);
  c->SetParent(&form);
  if (init) init(c);
  return c;
}

const std::vector<LateCase>& LateCases()
{
  // Properties that can go both ways come in pairs, the second starting from the opposite value
  // through Make's init. Memo WordWrap off is seen as ES_AUTOHSCROLL appearing. Row selection is
  // read from the extended style through LVM_GETEXTENDEDLISTVIEWSTYLE, not GWL_STYLE. The list and
  // tree ReadOnly off cases need the edit-labels style to be absent at first.
  static const std::vector<LateCase> cases = {
      {"edit ReadOnly on", [](Form& f) { return Make<Edit>(f); },
       [](Control* c) { static_cast<Edit*>(c)->ReadOnly = true; },
       [](HWND h) { return (Style(h) & ES_READONLY) != 0; }},
      {"edit ReadOnly off", [](Form& f) { return Make<Edit>(f, [](Edit* e) { e->ReadOnly = true; }); },
       [](Control* c) { static_cast<Edit*>(c)->ReadOnly = false; },
       [](HWND h) { return (Style(h) & ES_READONLY) == 0; }},
      {"memo ReadOnly on", [](Form& f) { return Make<Memo>(f); },
       [](Control* c) { static_cast<Memo*>(c)->ReadOnly = true; },
       [](HWND h) { return (Style(h) & ES_READONLY) != 0; }},
      {"memo WordWrap off", [](Form& f) { return Make<Memo>(f); },
       [](Control* c) { static_cast<Memo*>(c)->WordWrap = false; },
       [](HWND h) { return (Style(h) & ES_AUTOHSCROLL) != 0; }},
      {"memo WordWrap on", [](Form& f) { return Make<Memo>(f, [](Memo* m) { m->WordWrap = false; }); },
       [](Control* c) { static_cast<Memo*>(c)->WordWrap = true; },
       [](HWND h) { return (Style(h) & ES_AUTOHSCROLL) == 0; }},
      {"memo ScrollBars both", [](Form& f) { return Make<Memo>(f); },
       [](Control* c) { static_cast<Memo*>(c)->ScrollBars = ssBoth; },
       [](HWND h) { return (Style(h) & (WS_VSCROLL | WS_HSCROLL)) == (WS_VSCROLL | WS_HSCROLL); }},
      {"memo ScrollBars none", [](Form& f) { return Make<Memo>(f, [](Memo* m) { m->ScrollBars = ssVertical; }); },
       [](Control* c) { static_cast<Memo*>(c)->ScrollBars = ssNone; },
       [](HWND h) { return (Style(h) & (WS_VSCROLL | WS_HSCROLL)) == 0; }},
      {"list ShowColumnHeaders off", [](Form& f) { return Make<ListView>(f); },
       [](Control* c) { static_cast<ListView*>(c)->ShowColumnHeaders = false; },
       [](HWND h) { return (Style(h) & LVS_NOCOLUMNHEADER) != 0; }},
      {"list RowSelect off", [](Form& f) { return Make<ListView>(f); },
       [](Control* c) { static_cast<ListView*>(c)->RowSelect = false; },
       [](HWND h) { return (SendMessageW(h, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT) == 0; }},
      {"list RowSelect on", [](Form& f) { return Make<ListView>(f, [](ListView* l) { l->RowSelect = false; }); },
       [](Control* c) { static_cast<ListView*>(c)->RowSelect = true; },
       [](HWND h) { return (SendMessageW(h, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT) != 0; }},
      {"list ViewStyle list", [](Form& f) { return Make<ListView>(f); },
       [](Control* c) { static_cast<ListView*>(c)->ViewStyle = vsList; },
       [](HWND h) { return (Style(h) & LVS_TYPEMASK) == LVS_LIST; }},
      {"list ReadOnly off", [](Form& f) { return Make<ListView>(f); },
       [](Control* c) { static_cast<ListView*>(c)->ReadOnly = false; },
       [](HWND h) { return (Style(h) & LVS_EDITLABELS) != 0; }},
      {"tree ReadOnly off", [](Form& f) { return Make<TreeView>(f); },
       [](Control* c) { static_cast<TreeView*>(c)->ReadOnly = false; },
       [](HWND h) { return (Style(h) & TVS_EDITLABELS) != 0; }},
  };
  return cases;
}

TEST(UiWin32Backend, PropertiesChangedAfterTheWindowExistsTakeEffect)
{
  EnsureBackend();
  // Each case gets a fresh form, so a window rebuilt in one case cannot affect the next.
  for (const LateCase& lc : LateCases()) {
    SCOPED_TRACE(lc.what);
    HostForm form;
    Control* c = lc.make(form);
    // Memo lines are set before any window exists, so the check after the change can show the text
    // survived a window made again.
    if (c->ControlKind() == Control::Kind::Memo) static_cast<Memo*>(c)->SetLines({"first", "second"});
    // Handle() makes the form's window and its children; ProcessMessages then lets queued work
    // reach them before the child window is looked up.
    form.Handle();
    Application().ProcessMessages();
    HWND before = WindowOf(form, c);
    ASSERT_NE(before, nullptr);
    ASSERT_FALSE(lc.shows(before)) << "the window shows the change before it is made";
    RECT placed;
    // This is the screen rectangle before the change; a window made again must land in exactly
    // this place and be visible.
    GetWindowRect(before, &placed);

    lc.change(c);
    Application().ProcessMessages();
    // The window is looked up again because the backend may answer the change with a new window,
    // so after can differ from before.
    HWND after = WindowOf(form, c);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(lc.shows(after));
    // A window made again keeps what the control holds.
    if (c->ControlKind() == Control::Kind::Memo) {
      EXPECT_EQ(TextOf(after), "first\r\nsecond\r\n");
    }
    RECT r;
    GetWindowRect(after, &r);
    EXPECT_TRUE(EqualRect(&r, &placed));
    EXPECT_TRUE(Style(after) & WS_VISIBLE);
  }
}

TEST(UiWin32Backend, AnAutoScrollBarMemoShowsItsBarWhenTheLinesOutgrowItAndFollowsTheLastLine)
{
  EnsureBackend();
  HostForm form;
  // The memo starts read-only, unwrapped and with ssAutoBoth, holding one line, so neither bar
  // shows until the lines outgrow its 100-unit height.
  auto* memo = new Memo(&form);
  memo->SetBounds(10, 10, 300, 100);
  memo->SetParent(&form);
  memo->ReadOnly = true;
  memo->WordWrap = false;
  memo->ScrollBars = ssAutoBoth;
  memo->Lines().Add("Uninstallation report");
  form.ShowForm();
  Application().ProcessMessages();
  HWND before = WindowOf(form, memo);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(Style(before) & (WS_VSCROLL | WS_HSCROLL), 0);
  // Thirty lines are added with a pump after each, as a report grows line by line. The vertical
  // bar must appear and the view must follow the end.
  for (int i = 0; i < 30; ++i) {
    memo->Lines().Add("CLASS: line " + std::to_string(i));
    Application().ProcessMessages();
  }
  HWND after = WindowOf(form, memo);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(Style(after) & WS_VSCROLL, 0);
  EXPECT_EQ(Style(after) & WS_HSCROLL, 0);
  EXPECT_NE(Style(after) & ES_READONLY, 0);
  // More than 20 lines scrolled off the top shows that the view followed the last line.
  EXPECT_GT(SendMessageW(after, EM_GETFIRSTVISIBLELINE, 0, 0), 20);
  // One heading line plus 30 added lines is 31. The edit control counts the empty line after the
  // final line break as one more, which makes 32.
  EXPECT_EQ(SendMessageW(after, EM_GETLINECOUNT, 0, 0), 32);  // the last line is empty
  memo->Lines().Clear();
  Application().ProcessMessages();
  // Once the lines are cleared the bar goes away again. The window is looked up anew because it
  // may have been made again.
  EXPECT_EQ(Style(WindowOf(form, memo)) & WS_VSCROLL, 0);
  form.HideForm();
}

// A real click: the cursor goes to the point (controls ask where it is),
// then the press and release are posted to the window.
// Whether `upper` lies above `lower` among their siblings.
bool Above(HWND upper, HWND lower)
{
  // GW_HWNDNEXT steps to the sibling below in the z-order, so reaching lower while walking down
  // from upper means upper lies above it.
  for (HWND h = GetWindow(upper, GW_HWNDNEXT); h; h = GetWindow(h, GW_HWNDNEXT))
    if (h == lower) return true;
  return false;
}

TEST(UiWin32Backend, AHiddenControlGetsItsWindowWhenFirstShownInItsPlaceAmongItsSiblings)
{
  EnsureBackend();
  HostForm form;
  // first is made before the hidden panel and last after it, so their windows bracket the place
  // the list should take in the control order.
  auto* first = Make<Edit>(form);
  auto* page = new Panel(&form);
  page->SetBounds(0, 0, 300, 200);
  // The panel is hidden before it gets a parent, so when the form's windows are made, the list
  // inside it has nowhere visible to show.
  page->SetVisible(false);
  page->SetParent(&form);
  auto* list = new ListView(&form);
  list->SetBounds(10, 10, 200, 120);
  list->AddColumn("Name", 150);
  list->SetParent(page);
  list->AddItem()->SetCaption("a");
  list->AddItem()->SetCaption("b");
  auto* last = Make<Memo>(form);
  form.Handle();
  Application().ProcessMessages();
  ASSERT_NE(WindowOf(form, first), nullptr);
  ASSERT_NE(WindowOf(form, last), nullptr);
  EXPECT_EQ(WindowOf(form, list), nullptr) << "no window while it cannot be seen";

  page->SetVisible(true);
  // An item added after showing but before the pump must still reach the native list, which then
  // holds all three.
  list->AddItem()->SetCaption("c");
  Application().ProcessMessages();
  HWND made = WindowOf(form, list);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(Style(made) & WS_VISIBLE);
  EXPECT_EQ(SendMessageW(made, LVM_GETITEMCOUNT, 0, 0), 3);
  // The control order holds: later controls over earlier ones.
  EXPECT_TRUE(Above(WindowOf(form, last), made));
  EXPECT_TRUE(Above(made, WindowOf(form, first)));

  // Hiding the panel again keeps the same window and only clears WS_VISIBLE.
  page->SetVisible(false);
  Application().ProcessMessages();
  EXPECT_EQ(WindowOf(form, list), made) << "kept once made";
  EXPECT_FALSE(Style(made) & WS_VISIBLE);
}

// Clicks at `client` and handles messages until `done` holds (10 s at most),
// then once more: what the click posted last has run before the test looks.
void ClickAt(HWND hwnd, POINT client, const std::function<bool()>& done)
{
  // SetCursorPos takes screen coordinates, so the client point is converted first; the posted
  // messages carry client coordinates in LPARAM.
  POINT screen = client;
  ClientToScreen(hwnd, &screen);
  SetCursorPos(screen.x, screen.y);
  LPARAM at = MAKELPARAM(client.x, client.y);
  // PostMessageW queues the press and release without touching the real mouse buttons; the cursor
  // is moved only for controls that ask where it is.
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
  const DWORD start = GetTickCount();
  Application().ProcessMessages();
  // Between checks it waits up to 10 ms at a time for new input instead of spinning. The DWORD
  // subtraction of tick counts stays right across a wrap of GetTickCount.
  while (!done() && GetTickCount() - start < 10000) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    Application().ProcessMessages();
  }
  Application().ProcessMessages();
}

TEST(UiWin32Backend, APressOnAPictureOrLabelRaisesDownUpAndClickInOrder)
{
  EnsureBackend();
  HostForm form;
  std::vector<std::string> seen;
  // The label has no window of its own; its handlers record the position they report, which is
  // relative to the label.
  auto* label = new Label(&form);
  label->SetParent(&form);
  label->SetBounds(20, 20, 100, 20);
  label->OnMouseDown = [&](Control*, TMouseButton, int, int x, int y) {
    seen.push_back("down " + std::to_string(x) + "," + std::to_string(y));
  };
  label->OnMouseUp = [&](Control*, TMouseButton, int, int x, int y) {
    seen.push_back("up " + std::to_string(x) + "," + std::to_string(y));
  };
  label->OnClick = [&](Control*) { seen.push_back("click"); };
  form.ShowForm();
  Application().ProcessMessages();
  auto hwnd = reinterpret_cast<HWND>(form.Handle());
  HDC screen = GetDC(nullptr);
  // The toolkit works in 96-dpi units, so form point 30,25 becomes MulDiv(30, dpi, 96), MulDiv(25,
  // dpi, 96) pixels, for example 60,50 at 192 dpi.
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  POINT at{MulDiv(30, dpi, 96), MulDiv(25, dpi, 96)};
  ClickAt(hwnd, at, [&] { return seen.size() >= 3; });
  // The press at form point 30,25 lands at 10,5 inside a label placed at 20,20, so the events
  // report label coordinates in 96-dpi units, in the order down, up, click.
  EXPECT_EQ(seen, (std::vector<std::string>{"down 10,5", "up 10,5", "click"}));

  // A release handler that frees its control ends the press there.
  seen.clear();
  // This release handler deletes its own label. No click may follow, so the wait ends at two
  // events, and ClickAt's final pump would still record a late click.
  label->OnMouseUp = [&seen, label](Control*, TMouseButton, int, int, int) {
    seen.push_back("up");
    delete label;
  };
  ClickAt(hwnd, at, [&] { return seen.size() >= 2; });
  EXPECT_EQ(seen, (std::vector<std::string>{"down 10,5", "up"}));
  form.HideForm();
}

int TreeItemCount(HWND tree)
{
  return static_cast<int>(SendMessageW(tree, TVM_GETCOUNT, 0, 0));
}

TEST(UiWin32Backend, TreeClickSelectsTheNodeUnderTheMouseAndHiddenNodesKeepTheirIndex)
{
  EnsureBackend();
  HostForm form;
  auto* tv = new TreeView(&form);
  tv->SetBounds(10, 10, 250, 200);
  tv->SetParent(&form);
  // One expanded group with three children gives absolute indices 0 to 3: Group 0, A 1, B 2, C 3.
  TTreeNode* group = tv->Items().Add(nullptr, "Group");
  TTreeNode* a = tv->Items().AddChild(group, "A");
  TTreeNode* b = tv->Items().AddChild(group, "B");
  TTreeNode* c = tv->Items().AddChild(group, "C");
  group->Expand();
  std::vector<int> clicked;  // absolute index of the selected node in each OnClick
  // -1 records a click that came with nothing selected.
  tv->OnClick = [&](Control*) { clicked.push_back(tv->Selected() ? tv->Selected()->AbsoluteIndex() : -1); };
  form.ShowForm();
  Application().ProcessMessages();
  HWND tree = WindowOf(form, tv);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(TreeItemCount(tree), 4);

  // The native tree drops the hidden node's item; the model keeps its index.
  b->SetVisible(false);
  Application().ProcessMessages();
  EXPECT_EQ(TreeItemCount(tree), 3);
  // C keeps absolute index 3 even though the native tree now has only 3 items, where C is the
  // third.
  EXPECT_EQ(c->AbsoluteIndex(), 3);
  ASSERT_NE(c->Peer, nullptr);
  RECT r{};
  // Peer is cast to the node's native item handle, which TVM_GETITEMRECT needs in order to find
  // C's row.
  HTREEITEM item = static_cast<HTREEITEM>(c->Peer);
  std::memcpy(&r, &item, sizeof item);  // TVM_GETITEMRECT takes the item in the rectangle
  // wParam TRUE asks for the rectangle of the item's text only, so its centre lies on C's label.
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
  // The selection change and OnClick arrive through messages, so the click waits in a pumped loop
  // until OnClick has run.
  ClickAt(tree, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, [&] { return !clicked.empty(); });
  EXPECT_EQ(tv->Selected(), c);
  // The click reports 3, C's model index, not its native position among the shown items.
  EXPECT_EQ(clicked, (std::vector<int>{3}));
  EXPECT_EQ(a->AbsoluteIndex(), 1);
  form.HideForm();
}

TEST(UiWin32Backend, LabelsOverListCellsTakeTheirClicksAndCellsMatchTheWindow)
{
  EnsureBackend();
  HostForm form;
  auto* lv = new ListView(&form);
  lv->SetBounds(10, 10, 360, 200);
  lv->SetParent(&form);
  // The column widths are 120, 150 and 51, so the third cell is 51 units wide.
  lv->AddColumn("Time", 120);
  lv->AddColumn("Title", 150);
  lv->AddColumn("Click", 51);
  for (int i = 0; i < 3; ++i) {
    TListItem* it = lv->AddItem();
    it->SetCaption("row " + std::to_string(i));
    it->AddSubItem("title");
  }
  int listClicks = 0, linkClicks = 0;
  lv->OnClick = [&](Control*) { ++listClicks; };
  form.ShowForm();
  Application().ProcessMessages();
  HWND list = WindowOf(form, lv);
  ASSERT_NE(list, nullptr);

  // The cell rectangle is the window's, in the list's client area.
  TRect cell = lv->Item(1)->DisplayRectSubItem(2);
  RECT native{};
  // On input, LVM_GETSUBITEMRECT reads the subitem number from top and the kind of rectangle from
  // left; here that is subitem 2 of row 1, LVIR_BOUNDS.
  native.top = 2;
  native.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageW(list, LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&native)));
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // The model's rectangle is in 96-dpi units, so the native pixels are scaled back, e.g. at 144
  // dpi a native left of 405 gives 270.
  EXPECT_EQ(cell.Left, MulDiv(native.left, 96, dpi));
  EXPECT_EQ(cell.Top, MulDiv(native.top, 96, dpi));
  EXPECT_EQ(cell.Width(), 51);
  EXPECT_GT(cell.Top, 0);  // below the header

  // The label is parented to the list and laid over the cell; a press inside it must go to the
  // label and must not select the row.
  auto* link = new Label(&form);
  link->SetParent(lv);
  link->SetCaption("View");
  link->SetBounds(cell.Left, cell.Top, cell.Width(), cell.Height());
  link->OnClick = [&](Control*) { ++linkClicks; };
  Application().ProcessMessages();
  // The press lands 10 units in from the cell's left and 3 down, scaled to pixels, so it falls
  // inside the label. The wait ends at the first click of either kind.
  ClickAt(list, POINT{MulDiv(cell.Left + 10, dpi, 96), MulDiv(cell.Top + 3, dpi, 96)},
          [&] { return linkClicks + listClicks > 0; });
  EXPECT_EQ(linkClicks, 1);
  EXPECT_EQ(listClicks, 0);
  // No row is selected, which shows the list never saw the press.
  EXPECT_EQ(lv->ItemIndex(), -1);
  // Scrolling tells the list where its rows went.
  int scrolls = 0;
  lv->OnScroll = [&](Control*) { ++scrolls; };
  // Rows 3 to 29 make the rows outgrow the list's 200-unit height, so it can scroll.
  for (int i = 3; i < 30; ++i) lv->AddItem()->SetCaption("row " + std::to_string(i));
  Application().ProcessMessages();
  int firstTop = lv->Item(0)->DisplayRect().Top;
  // SendMessageW runs the scroll at once, so the counts are checked without a pump. One line down
  // puts row 1 where row 0 stood.
  SendMessageW(list, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(lv->TopIndex(), 1);
  EXPECT_EQ(lv->Item(1)->DisplayRect().Top, firstTop);
  SendMessageW(list, WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(lv->TopIndex(), 0);
  EXPECT_EQ(scrolls, 2);

  // Beside the label the list has the click and selects the row.
  ClickAt(list, POINT{MulDiv(cell.Left - 100, dpi, 96), MulDiv(cell.Top + 3, dpi, 96)},
          [&] { return linkClicks + listClicks > 1; });
  // 100 units left of the cell lies in an earlier column, outside the label, so this press reached
  // the list: one list click, row 1 selected, and the link count unchanged.
  EXPECT_EQ(linkClicks, 1);
  EXPECT_EQ(listClicks, 1);
  EXPECT_EQ(lv->ItemIndex(), 1);
  form.HideForm();
}

// The same 3 x 2 picture in each format the page accepts.
const std::vector<std::pair<std::string, std::string>>& PictureFiles()
{
  // Each entry pairs a file extension with the file's bytes. The length is passed to the
  // std::string constructor because the data hold NUL bytes that would end a plain C string.
  static const std::vector<std::pair<std::string, std::string>> files = {
    {".png", std::string(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02"
    "\x01\x03\x00\x00\x00\xa7\xba\xf4\x59\x00\x00\x00\x03\x50\x4c\x54\x45\xff\x00\x00\x19\xe2\x09\x37"
    "\x00\x00\x00\x0c\x49\x44\x41\x54\x08\xd7\x63\x60\x60\x60\x00\x00\x00\x04\x00\x01\x27\x34\x27\x0a"
    "\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        84)},
    {".gif", std::string(
    "\x47\x49\x46\x38\x39\x61\x03\x00\x02\x00\xf0\x00\x00\xff\x00\x00\x00\x00\x00\x21\xf9\x04\x00\x00"
    "\x00\x00\x00\x2c\x00\x00\x00\x00\x03\x00\x02\x00\x00\x02\x02\x84\x5f\x00\x3b",
        43)},
    {".jpg", std::string(
    "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43"
    "\x00\x03\x02\x02\x02\x02\x02\x03\x02\x02\x02\x03\x03\x03\x03\x04\x06\x04\x04\x04\x04\x04\x08\x06"
    "\x06\x05\x06\x09\x08\x0a\x0a\x09\x08\x09\x09\x0a\x0c\x0f\x0c\x0a\x0b\x0e\x0b\x09\x09\x0d\x11\x0d"
    "\x0e\x0f\x10\x10\x11\x10\x0a\x0c\x12\x13\x12\x10\x13\x0f\x10\x10\x10\xff\xdb\x00\x43\x01\x03\x03"
    "\x03\x04\x03\x04\x08\x04\x04\x08\x10\x0b\x09\x0b\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10"
    "\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10"
    "\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\xff\xc0\x00\x11\x08\x00\x02\x00\x03\x03"
    "\x01\x11\x00\x02\x11\x01\x03\x11\x01\xff\xc4\x00\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x08\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\xff\xc4\x00\x15\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x07\x09\xff\xc4\x00\x14\x11\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\x3a\x03\x15\x4d\xff\xd9",
        286)},
    {".bmp", std::string(
    "\x42\x4d\xa2\x00\x00\x00\x00\x00\x00\x00\x8a\x00\x00\x00\x7c\x00\x00\x00\x03\x00\x00\x00\x02\x00"
    "\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00\x18\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00\x00\x00\x00\x00\xff\x42\x47"
    "\x52\x73\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\xff"
    "\x00\x00\xff\x00\x00\x00\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00\x00",
        162)},
  };
  return files;
}

TEST(UiWin32Backend, PictureFilesDecodeWithTheSystemDecoder)
{
  EnsureBackend();
  // GetTempPathA's path ends in a backslash, so the file names are appended directly.
  char dir[MAX_PATH + 1] = {};
  GetTempPathA(MAX_PATH, dir);
  HostForm form;
  auto* img = new Image(&form);
  img->SetParent(&form);
  // With auto size on, loading gives the image the picture's size. The bounds are reset to 1 by 1
  // before each load, so the 3 by 2 result must come from the file.
  img->SetAutoSize(true);
  for (const auto& file : PictureFiles()) {
    SCOPED_TRACE(file.first);
    std::string path = std::string(dir) + "qvpic-" + std::to_string(GetCurrentProcessId()) + file.first;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, file.second.data(), static_cast<DWORD>(file.second.size()), &written, nullptr);
    CloseHandle(h);
    img->SetBounds(0, 0, 1, 1);
    img->LoadFromFile(path);
    EXPECT_EQ(img->Width(), 3);
    EXPECT_EQ(img->Height(), 2);
    DeleteFileA(path.c_str());
  }
  std::string text = std::string(dir) + "qvpic-" + std::to_string(GetCurrentProcessId()) + ".txt";
  HANDLE h = CreateFileA(text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  WriteFile(h, "not a picture", 13, nullptr, nullptr);
  CloseHandle(h);
  // Text that is no picture and a path that does not exist both throw std::runtime_error.
  EXPECT_THROW(img->LoadFromFile(text), std::runtime_error);
  EXPECT_THROW(img->LoadFromFile(text + ".missing"), std::runtime_error);
  DeleteFileA(text.c_str());
}

// GetPixel reads the window's client area through its device context, in physical pixels.
COLORREF PixelAt(HWND hwnd, int x, int y)
{
  HDC dc = GetDC(hwnd);
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(hwnd, dc);
  return c;
}

// Paints straight onto the window, past the toolkit: only a redraw of that
// place would take it away.
void DrawBlueMark(HWND hwnd, const RECT& mark)
{
  HDC dc = GetDC(hwnd);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &mark, blue);
  DeleteObject(blue);
  ReleaseDC(hwnd, dc);
}

// A panel without a bevel, filled with one colour, so any pixel inside it shows that colour
// exactly. TColor is written 0x00BBGGRR here, so 0x000000FF reads back as RGB(255, 0, 0).
Panel* ColourPanel(Form& form, TColor colour, int left, int top, int width, int height)
{
  auto* p = new Panel(&form);
  p->BevelOuter = bvNone;
  p->SetColor(colour);
  p->SetBounds(left, top, width, height);
  p->SetParent(&form);
  return p;
}

// Windowless controls are drawn by their form: a change draws again the
// place the control left and the one it took, and nothing else.
TEST(UiWin32Backend, AWindowlessChangeRedrawsWhereTheControlWasAndIsAndNothingElse)
{
  EnsureBackend();
  HostForm form;
  form.SetColor(0x00FFFFFF);
  Panel* red = ColourPanel(form, 0x000000FF, 10, 10, 50, 50);
  Panel* green = ColourPanel(form, 0x0000FF00, 200, 10, 50, 50);
  form.ShowForm();
  Application().ProcessMessages();
  auto hwnd = reinterpret_cast<HWND>(form.Handle());
  ASSERT_EQ(PixelAt(hwnd, 30, 30), RGB(255, 0, 0));
  ASSERT_EQ(PixelAt(hwnd, 220, 30), RGB(0, 255, 0));

  // A mark drawn on the window by hand outlives changes elsewhere.
  DrawBlueMark(hwnd, RECT{300, 200, 320, 220});

  red->SetBounds(100, 100, 50, 50);
  Application().ProcessMessages();
  EXPECT_EQ(PixelAt(hwnd, 30, 30), RGB(255, 255, 255)) << "the old place keeps a ghost";
  EXPECT_EQ(PixelAt(hwnd, 120, 120), RGB(255, 0, 0));
  green->SetVisible(false);
  Application().ProcessMessages();
  EXPECT_EQ(PixelAt(hwnd, 220, 30), RGB(255, 255, 255));
  // Deleting a windowless control must redraw the place it held, and nothing more.
  delete red;
  Application().ProcessMessages();
  EXPECT_EQ(PixelAt(hwnd, 120, 120), RGB(255, 255, 255));
  EXPECT_EQ(PixelAt(hwnd, 310, 210), RGB(0, 0, 255)) << "the whole window was drawn again";

  // A change of the form itself draws all of it.
  form.SetColor(0x00000000);
  Application().ProcessMessages();
  // The hand-drawn mark is gone, because a change of the form repaints its whole client area.
  EXPECT_EQ(PixelAt(hwnd, 310, 210), RGB(0, 0, 0));
  form.HideForm();
}

// Long work in a handler pumps between its steps: its drawing is held back
// at times but still moves while it runs, and the last step shows once the
// handler is over.
TEST(UiWin32Backend, LongWorkInAHandlerShowsProgressAndEndsUpToDate)
{
  EnsureBackend();
  HostForm form;
  form.SetColor(0x00FFFFFF);
  // A red bar 1 unit wide and 20 tall at y 10; drawnWidth reads row 20 to see how far it has been
  // drawn.
  Panel* bar = ColourPanel(form, 0x000000FF, 0, 10, 1, 20);
  int widthSeenMidway = 0;
  int widthSeenAfter = 0;
  // The bar grows with the time the work has spent, so the work lasts as
  // long and passes the look at 400 ms on any machine.
  auto widthAt = [](DWORD ms) { return std::min(390, 2 + static_cast<int>(ms * 388 / 600)); };
  // The bar's width as drawn on the window.
  auto drawnWidth = [&form] {
    // Scans row 20 leftwards from x 389; the first red pixel at x gives a width of x + 1, and 0
    // means no red at all.
    auto hwnd = reinterpret_cast<HWND>(form.Handle());
    for (int x = 389; x >= 0; --x) {
      if (PixelAt(hwnd, x, 20) == RGB(255, 0, 0)) return x + 1;
    }
    return 0;
  };
  // The work runs on WM_USER + 1 and the result is read on WM_USER + 2. widthAt gives 2 + 100 ×
  // 388 / 600 = 66 at 100 ms and 390 from 600 ms on, which ends the loop.
  form.OnMessage = [&](uint32_t msg, uintptr_t, intptr_t) {
    if (msg == WM_USER + 1) {
      // 600 ms of steps, each pumping as a scan does before each read.
      const DWORD start = GetTickCount();
      for (int w = 0; w < 390;) {
        const DWORD spent = GetTickCount() - start;
        w = widthAt(spent);
        bar->SetWidth(w);
        // Each step runs 25 pumps and then sleeps 1 ms, so paints and timers get their turn while
        // the work goes on.
        for (int i = 0; i < 25; ++i) Application().ProcessMessages();
        Sleep(1);
        // The midway look happens only once, at the first step past 400 ms.
        if (!widthSeenMidway && spent > 400) widthSeenMidway = drawnWidth();
      }
      // Posting lets the handler return first, so the last step's paint is still pending when
      // WM_USER + 2 is handled.
      form.Post(WM_USER + 2, 0, 0);
      return true;
    }
    if (msg == WM_USER + 2) {
      // Posted messages come before paints.
      UpdateWindow(reinterpret_cast<HWND>(form.Handle()));
      widthSeenAfter = drawnWidth();
      form.ModalResult = mrOk;
      return true;
    }
    return false;
  };
  // The message is posted before ShowModal, so the work starts from inside the modal loop, as a
  // handler's would.
  form.Post(WM_USER + 1, 0, 0);
  form.ShowModal();
  // Every step shows for the first 50 ms; later ones must still show, some
  // time behind.
  EXPECT_GT(widthSeenMidway, widthAt(100)) << "the drawing stopped while the work ran";
  // 390 means the last step had been drawn by the time the handler ended.
  EXPECT_EQ(widthSeenAfter, 390);
}

// A sync that changes many windowless controls tells their window all their
// places in one call (each call is a trip to the window server: a scan's
// result has hundreds of labels) and still draws only those places.
TEST(UiWin32Backend, ManyWindowlessChangesReachTheirWindowInOneCallAndDrawOnlyTheirPlaces)
{
  EnsureBackend();
  // A dynamic_cast to a reference throws std::bad_cast if the installed backend is of another
  // type, which stops the test before PlacesSent is read.
  auto& backend = dynamic_cast<win32::Win32Backend&>(*TheBackend());
  struct Case {
    const char* what;
    // change takes the pointer by reference, so the destroyed case can null it after deleting the
    // panel.
    std::function<void(Panel*&)> change;
    bool movedRight;  // the cell now stands 200 pixels to the right
  };
  const Case cases[] = {
      {"moved", [](Panel*& p) { p->SetLeft(p->Left() + 200); }, true},
      {"hidden", [](Panel*& p) { p->SetVisible(false); }, false},
      {"destroyed",
       [](Panel*& p) {
         delete p;
         p = nullptr;
       },
       false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    HostForm form;
    form.SetColor(0x00FFFFFF);
    std::vector<Panel*> cells;
    std::vector<POINT> centres;
    // 12 rows of 16 cells make 192 panels, each 8 by 8 on a 12-unit grid from 4,4. The centres sit
    // at 8 + 12 × col, 8 + 12 × row, so the last is at 188,140.
    for (int row = 0; row < 12; ++row) {
      for (int col = 0; col < 16; ++col) {
        cells.push_back(ColourPanel(form, 0x000000FF, 4 + col * 12, 4 + row * 12, 8, 8));
        centres.push_back(POINT{8 + col * 12, 8 + row * 12});
      }
    }
    form.ShowForm();
    Application().ProcessMessages();
    auto hwnd = reinterpret_cast<HWND>(form.Handle());
    ASSERT_EQ(PixelAt(hwnd, 8, 8), RGB(255, 0, 0));
    DrawBlueMark(hwnd, RECT{300, 250, 320, 270});

    // The counter is read before and after, so only this sync's calls count; at most one may be
    // made for all 192 changes.
    const unsigned before = backend.PlacesSent();
    for (Panel*& p : cells) tc.change(p);
    Application().ProcessMessages();
    EXPECT_LE(backend.PlacesSent() - before, 1u) << "one call per place";
    int ghosts = 0, missing = 0;
    for (POINT c : centres) {
      // A ghost is an old centre that is not back to the white form colour. In the moved case each
      // centre 200 pixels to the right must show red.
      if (PixelAt(hwnd, c.x, c.y) != RGB(255, 255, 255)) ++ghosts;
      if (tc.movedRight && PixelAt(hwnd, c.x + 200, c.y) != RGB(255, 0, 0)) ++missing;
    }
    EXPECT_EQ(ghosts, 0) << "old places still show the cells";
    EXPECT_EQ(missing, 0) << "new places not drawn";
    EXPECT_EQ(PixelAt(hwnd, 310, 260), RGB(0, 0, 255)) << "the whole window was drawn again";
    form.HideForm();
  }
}

ListView* ReportList(Control* parent, int rows)
{
  auto* lv = new ListView();
  lv->SetBounds(10, 10, 300, 200);
  lv->AddColumn("Device Name", 240);
  for (int i = 0; i < rows; ++i) lv->AddItem()->SetCaption("device " + std::to_string(i));
  // The rows are added before SetParent, so they already exist in the model when the list first
  // has a parent.
  lv->SetParent(parent);
  return lv;
}

int NativeCount(HWND list)
{
  return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

// The pixels of a list's vertical scroll bar as the screen shows them.
std::vector<COLORREF> BarPixels(HWND list)
{
  // GetScrollBarInfo gives screen coordinates. Subtracting the window rectangle's origin turns
  // them into coordinates for GetWindowDC, whose origin is the window's top-left, frame included.
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  std::vector<COLORREF> pixels;
  // An empty result means the list shows no vertical bar.
  if (!GetScrollBarInfo(list, OBJID_VSCROLL, &info) || (info.rgstate[0] & STATE_SYSTEM_INVISIBLE)) return pixels;
  RECT window;
  GetWindowRect(list, &window);
  HDC dc = GetWindowDC(list);
  const int x = (info.rcScrollBar.left + info.rcScrollBar.right) / 2 - window.left;
  // Reads one column of pixels straight down the middle of the bar.
  for (int y = info.rcScrollBar.top; y < info.rcScrollBar.bottom; ++y) pixels.push_back(GetPixel(dc, x, y - window.top));
  ReleaseDC(list, dc);
  return pixels;
}

// A hidden list takes its rows only when it shows again (under wine a count
// change draws the scroll bar at once, hidden or not), and then has them all.
TEST(UiWin32Backend, AListHiddenWhileItGrowsTakesItsRowsWhenShownAgain)
{
  EnsureBackend();
  for (bool throughPanel : {false, true}) {
    SCOPED_TRACE(throughPanel ? "its panel hidden" : "the list hidden");
    HostForm form;
    auto* panel = new Panel(&form);
    panel->SetBounds(0, 0, 400, 300);
    panel->SetParent(&form);
    ListView* lv = ReportList(panel, 3);
    // The two runs hide either the list itself or the panel holding it, and both must hold back
    // the native rows.
    Control* hidden = throughPanel ? static_cast<Control*>(panel) : lv;
    form.ShowForm();
    Application().ProcessMessages();
    HWND list = WindowOf(form, lv);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(NativeCount(list), 3);

    hidden->SetVisible(false);
    // 57 rows are added while the list is hidden, which makes 60 in the model.
    for (int i = 3; i < 60; ++i) lv->AddItem()->SetCaption("device " + std::to_string(i));
    Application().ProcessMessages();
    EXPECT_FALSE(IsWindowVisible(list));
    EXPECT_EQ(NativeCount(list), 3) << "the hidden list took its rows";

    hidden->SetVisible(true);
    Application().ProcessMessages();
    EXPECT_TRUE(IsWindowVisible(list));
    EXPECT_EQ(NativeCount(list), 60);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE;
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
    // nMax is the last row's index, so nMax + 1 is the number of rows the scroll bar covers.
    EXPECT_EQ(si.nMax + 1, 60);
    std::vector<COLORREF> bar = BarPixels(list);
    ASSERT_FALSE(bar.empty()) << "no scroll bar";
    // The bar is read, the frame is forced to repaint, and the bar is read again. If the screen
    // had shown a stale bar, the two reads would differ.
    RedrawWindow(list, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(bar, BarPixels(list)) << "the scroll bar on screen is not the list's";
    form.HideForm();
  }
}

// The pixels of a top-down 32-bit DIB.
std::vector<uint32_t> PixelsOf(HBITMAP bmp)
{
  DIBSECTION ds{};
  // Only a DIB section has bits to read, so a null handle, a plain bitmap or a failed GetObject
  // gives an empty vector. A top-down DIB has a negative height, hence std::abs.
  if (!bmp || GetObject(bmp, sizeof ds, &ds) != sizeof ds || !ds.dsBm.bmBits) return {};
  const auto* p = static_cast<const uint32_t*>(ds.dsBm.bmBits);
  return std::vector<uint32_t>(p, p + static_cast<size_t>(ds.dsBm.bmWidth) * std::abs(ds.dsBm.bmHeight));
}

// Large plain pictures are drawn small and spread out, or written straight
// into the bitmap; what shows must not change for it.
TEST(UiWin32Backend, LargePlainPicturesLookAsWhenDrawnWhole)
{
  EnsureBackend();
  win32::ArtCache cache;
  // The sizes mix large and small, odd and even, wide and tall, and each is checked against the
  // picture drawn whole.
  const std::pair<int, int> sizes[] = {{601, 472}, {550, 300}, {50, 50}, {49, 49}, {601, 51}, {51, 600}, {20, 20}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    TPicture pic = art::Picture(art::kPageBackground, size.first, size.second);
    // DrawWhole gives the reference bitmap, which is deleted as soon as its pixels are copied.
    HBITMAP whole = win32::DrawWhole(pic);
    std::vector<uint32_t> expected = PixelsOf(whole);
    DeleteObject(whole);
    ASSERT_EQ(expected.size(), static_cast<size_t>(size.first) * size.second);
    HBITMAP cached = cache.Bitmap(pic);
    // The pixels must match one for one, alpha included.
    EXPECT_TRUE(PixelsOf(cached) == expected);
    // Its corners are see-through, so it is blended, never copied.
    EXPECT_EQ(expected.front() >> 24, 0u);
    EXPECT_FALSE(cache.Opaque(cached));
  }
  // The window's frame is copied without blending: every pixel opaque.
  HBITMAP frame = cache.Bitmap(art::Picture(art::kWindowBackground, 860, 580));
  std::vector<uint32_t> px = PixelsOf(frame);
  ASSERT_EQ(px.size(), 860u * 580u);
  EXPECT_TRUE(cache.Opaque(frame));
  size_t seeThrough = 0;
  // The top byte of each pixel is its alpha, and any value below 0xFF counts as see-through.
  for (uint32_t p : px) seeThrough += (p >> 24) != 0xFF;
  EXPECT_EQ(seeThrough, 0u);
}

// The common controls are loaded when the first view is made, and a view's
// pictures still reach it through a native image list.
TEST(UiWin32Backend, AListGetsItsPicturesThroughTheLibraryLoadedForIt)
{
  EnsureBackend();
  HostForm form;
  auto* images = new ImageList(&form);
  // Two 16 by 16 pictures are added, and the row uses index 1, the second.
  images->Add(art::Picture(art::kSmallIcon, 16, 16, art::kIconRegText));
  images->Add(art::Picture(art::kSmallIcon, 16, 16, art::kIconDocument));
  auto* list = Make<ListView>(form, [images](ListView* l) { l->SmallImages = images; });
  list->AddColumn("Name", 120);
  TListItem* row = list->AddItem();
  row->SetCaption("row");
  row->SetImageIndex(1);
  form.ShowForm();
  HWND h = WindowOf(form, list);
  ASSERT_NE(h, nullptr);
  // GetModuleHandleW finds comctl32.dll only once it is loaded, so a non-null result shows that
  // making the view loaded it. The count function is fetched through GetProcAddress, so the test
  // itself never links that library.
  HMODULE cc = GetModuleHandleW(L"comctl32.dll");
  ASSERT_NE(cc, nullptr);
  auto count = reinterpret_cast<int(WINAPI*)(HIMAGELIST)>(
      reinterpret_cast<void*>(GetProcAddress(cc, "ImageList_GetImageCount")));
  ASSERT_NE(count, nullptr);
  auto native = reinterpret_cast<HIMAGELIST>(SendMessageW(h, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  ASSERT_NE(native, nullptr);
  // Both added pictures reached the native small image list.
  EXPECT_EQ(count(native), 2);
  form.HideForm();
}

}  // namespace
}  // namespace qv::ui
