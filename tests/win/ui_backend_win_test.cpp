// The Windows backend of the form toolkit against real windows: a property
// changed after the native window exists must show in that window.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/forms.h"
#include "ui/win32/win32_backend.h"

namespace qv::ui {
namespace {

class HostForm : public Form {
 public:
  HostForm()
  {
    BorderStyle = bsNone;
    SetClientSize(400, 300);
  }
};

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
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

struct LateCase {
  const char* what;
  std::function<Control*(Form&)> make;  // the control as first created
  std::function<void(Control*)> change;  // the property changed afterwards
  std::function<bool(HWND)> shows;       // true when the window shows the change
};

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
  for (const LateCase& lc : LateCases()) {
    SCOPED_TRACE(lc.what);
    HostForm form;
    Control* c = lc.make(form);
    if (c->ControlKind() == Control::Kind::Memo) static_cast<Memo*>(c)->SetLines({"first", "second"});
    form.Handle();
    Application().ProcessMessages();
    HWND before = WindowOf(form, c);
    ASSERT_NE(before, nullptr);
    ASSERT_FALSE(lc.shows(before)) << "the window shows the change before it is made";
    RECT placed;
    GetWindowRect(before, &placed);

    lc.change(c);
    Application().ProcessMessages();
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

}  // namespace
}  // namespace qv::ui
