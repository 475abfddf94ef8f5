// The form toolkit on the headless backend: layout, events, the exception
// box, boxes, timers and modal shows.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/forms.h"
#include "ui/nogui/nogui.h"
#include "ui/widgets.h"

namespace qv::ui {
namespace {

// Fixes the form's client area at 400 by 300 so that every layout position in these tests can be
// worked out exactly.
class TestForm : public Form {
 public:
  TestForm() { SetClientSize(400, 300); }
};

// Aligned children take space in the order they are parented. Top takes the first 40 rows across
// the full 400 width. Bottom takes the last 30, so it starts at 300 - 30 = 270. Left fills the
// band in between: from 40, with height 300 - 40 - 30 = 230 and width 50. Client gets what is
// left: left 50, width 400 - 50 = 350, height 230.
TEST(UiLayout, AlignedChildrenShareTheClientAreaInOrder)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  // The owner passed to the constructor and the parent set below are two separate links; only the
  // parent puts the panel into the form's alignment.
  auto* top = new Panel(&form);
  top->SetBounds(0, 0, 10, 40);
  top->SetAlign(alTop);
  top->SetParent(&form);
  auto* bottom = new Panel(&form);
  bottom->SetBounds(0, 0, 10, 30);
  bottom->SetAlign(alBottom);
  bottom->SetParent(&form);
  auto* left = new Panel(&form);
  left->SetBounds(0, 0, 50, 10);
  left->SetAlign(alLeft);
  left->SetParent(&form);
  auto* client = new Panel(&form);
  client->SetAlign(alClient);
  client->SetParent(&form);

  EXPECT_EQ(top->Top(), 0);
  EXPECT_EQ(top->Width(), 400);
  EXPECT_EQ(bottom->Top(), 270);
  EXPECT_EQ(left->Top(), 40);
  EXPECT_EQ(left->Height(), 230);
  EXPECT_EQ(client->Left(), 50);
  EXPECT_EQ(client->Top(), 40);
  EXPECT_EQ(client->Width(), 350);
  EXPECT_EQ(client->Height(), 230);

  // A hidden aligned control gives its room back; resizing the parent
  // realigns the children.
  top->SetVisible(false);
  // With top hidden, the band starts at 0 and is 300 - 30 = 270 high. Widening the form to 500
  // then gives client 500 - 50 = 450.
  EXPECT_EQ(client->Top(), 0);
  EXPECT_EQ(client->Height(), 270);
  form.SetClientSize(500, 300);
  EXPECT_EQ(client->Width(), 450);
}

// Each row is aligned to the top at height 38, so the rows stack at 0, 38 and 76 and take the
// box's full width of 300.
TEST(UiLayout, StackedTopRowsInAScrollBoxAndAutoSizedPictures)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* box = new ScrollBox(&form);
  box->SetBounds(0, 0, 300, 100);
  box->SetParent(&form);
  Panel* rows[3];
  for (auto& row : rows) {
    row = new Panel();  // no owner: freed with its parent
    row->SetParent(box);
    row->SetAlign(alTop);
    row->SetHeight(38);
  }
  EXPECT_EQ(rows[0]->Top(), 0);
  EXPECT_EQ(rows[1]->Top(), 38);
  EXPECT_EQ(rows[2]->Top(), 76);
  EXPECT_EQ(rows[2]->Width(), 300);
  // A shown scroll bar narrows the rows.
  box->SetScrollBarWidth(17);
  EXPECT_EQ(rows[0]->Width(), 283);
  box->SetScrollBarWidth(0);
  EXPECT_EQ(rows[0]->Width(), 300);

  // The image is never parented, so its size comes only from auto-size, which copies the picture's
  // width and height.
  auto* img = new Image(&form);
  img->SetAutoSize(true);
  TPicture p;
  p.Width = 255;
  p.Height = 105;
  img->SetPicture(p);
  EXPECT_EQ(img->Width(), 255);
  EXPECT_EQ(img->Height(), 105);
}

// Showing is true only when the control is visible and so is every ancestor, which is why the form
// is made visible first. Hiding the panel leaves the label's own Visible flag true.
TEST(UiEvents, ShowingNeedsEveryAncestorVisible)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  form.SetVisible(true);
  auto* panel = new Panel(&form);
  panel->SetParent(&form);
  auto* label = new Label(&form);
  label->SetParent(panel);
  EXPECT_TRUE(label->Showing());
  panel->Hide();
  EXPECT_TRUE(label->Visible());
  EXPECT_FALSE(label->Showing());
}

// Pairs the answer scripted for the exception box with whether the program is then expected to
// halt.
struct ExceptionCase {
  int answer;
  bool halted;
};

class UiExceptionBox : public ::testing::TestWithParam<ExceptionCase> {};

// The label has no parent; Click still runs OnClick. The thrown exception is caught inside Click
// and shown in an exception box with its message and the warning line. The box takes the scripted
// answer: OK carries on, while Abort halts the backend and marks the application terminated.
TEST_P(UiExceptionBox, AHandlerExceptionShowsTheBoxAndAbortEndsTheProgram)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* label = new Label(&form);
  label->OnClick = [](Control*) { throw std::runtime_error("\"zz\" is an invalid integer"); };
  // The answer has to be queued before Click, because the box is shown and answered during that
  // call.
  gui->Answers.push_back(GetParam().answer);
  label->Click();  // must not throw
  ASSERT_EQ(gui->Boxes.size(), 1u);
  EXPECT_TRUE(gui->Boxes[0].ExceptionBox);
  EXPECT_NE(gui->Boxes[0].Text.find("\"zz\" is an invalid integer"), std::string::npos);
  EXPECT_NE(gui->Boxes[0].Text.find("Press OK to ignore and risk data corruption."), std::string::npos);
  EXPECT_EQ(gui->Halted, GetParam().halted);
  EXPECT_EQ(Application().Terminated(), GetParam().halted);
}

INSTANTIATE_TEST_SUITE_P(Answers, UiExceptionBox,
                         ::testing::Values(ExceptionCase{IDOK_, false}, ExceptionCase{IDABORT_, true}));

// Four guarded paths each throw: mouse enter, mouse leave, mouse down and the timer tick. Each one
// adds its own box in call order. Boxes[2] comes from MouseDown, which throws an int rather than a
// std::exception, and it still gets the OK prompt. No answer is scripted, so the default does not
// halt.
TEST(UiExceptionBox, EveryEventKindIsGuarded)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* img = new Image(&form);
  auto boom = [](Control*) { throw std::logic_error("x"); };
  img->OnMouseEnter = boom;
  img->OnMouseLeave = boom;
  img->OnMouseDown = [](Control*, TMouseButton, int, int, int) { throw 7; };  // not a std::exception
  Timer timer(&form);
  timer.OnTimer = boom;
  img->MouseEnter();
  img->MouseLeave();
  img->MouseDown(mbLeft, 1, 1);
  timer.Tick();
  ASSERT_EQ(gui->Boxes.size(), 4u);
  EXPECT_NE(gui->Boxes[2].Text.find("Press OK"), std::string::npos);
  EXPECT_FALSE(gui->Halted);
}

// The first box uses the one scripted IDYES_. Once the script is empty, a yes/no box answers IDNO_
// and a plain ShowMessage answers IDOK_. All three boxes are recorded in order with their caption,
// flags, text and answer.
TEST(UiBoxes, MessageBoxesAnswerFromTheScriptThenWithTheSafeDefault)
{
  nogui::ScopedNoGui gui;
  gui->Answers = {IDYES_};
  EXPECT_EQ(Application().ShowMessageBox("Delete?", "Confirm", MB_YESNO_ | MB_ICONQUESTION_), IDYES_);
  EXPECT_EQ(Application().ShowMessageBox("Again?", "Confirm", MB_YESNO_), IDNO_);
  ShowMessage("Success");
  ASSERT_EQ(gui->Boxes.size(), 3u);
  EXPECT_EQ(gui->Boxes[0].Caption, "Confirm");
  EXPECT_EQ(gui->Boxes[0].Flags, MB_YESNO_ | MB_ICONQUESTION_);
  EXPECT_EQ(gui->Boxes[2].Text, "Success");
  EXPECT_EQ(gui->Boxes[2].Answer, IDOK_);
}

// TickTimers fires each enabled live timer once per call, so a disabled timer adds nothing and two
// calls while enabled add 2.
TEST(UiTimer, TicksOnlyWhileEnabled)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* timer = new Timer(&form);
  int ticks = 0;
  timer->OnTimer = [&](Control*) { ++ticks; };
  timer->SetEnabled(false);
  gui->TickTimers();
  EXPECT_EQ(ticks, 0);
  timer->SetEnabled(true);
  gui->TickTimers();
  gui->TickTimers();
  EXPECT_EQ(ticks, 2);
  delete timer;
  // Deleting the timer removes it from the backend, so later ticks never reach its handler.
  gui->TickTimers();  // a freed timer is forgotten
  EXPECT_EQ(ticks, 2);
}

// ShowModal marks the form modal and visible, then calls gui->OnModal where a real message loop
// would run. Calling Close there ends the modal show with mrCancel, runs OnClose and hides the
// form.
TEST(UiModal, ShowModalReturnsWhenTheFormIsClosed)
{
  nogui::ScopedNoGui gui;
  TestForm dialog;
  bool closedHandlerRan = false;
  dialog.OnClose = [&](Control*, TCloseAction&) { closedHandlerRan = true; };
  gui->OnModal = [](Form& f) {
    EXPECT_TRUE(f.Modal());
    EXPECT_TRUE(f.Visible());
    f.Close();
  };
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
  EXPECT_TRUE(closedHandlerRan);
  EXPECT_FALSE(dialog.Visible());

  // Setting ModalResult inside the hook also ends the show, and ShowModal returns that value.
  gui->OnModal = [](Form& f) { f.ModalResult = mrOk; };
  EXPECT_EQ(dialog.ShowModal(), mrOk);
}

// CreateForm makes each form and stores it through the pointer; the first form created becomes the
// main form. Closing any other form leaves the application running. Closing the main form
// terminates it and records Quitted on the backend.
TEST(UiApplication, ClosingTheMainFormTerminatesAndRunDoesNotShowATerminatedApp)
{
  nogui::ScopedNoGui gui;
  TestForm* main = nullptr;
  TestForm* second = nullptr;
  Application().CreateForm(main);
  Application().CreateForm(second);
  EXPECT_EQ(Application().MainForm(), main);
  second->Close();
  EXPECT_FALSE(Application().Terminated());
  main->Close();
  EXPECT_TRUE(Application().Terminated());
  EXPECT_TRUE(gui->Quitted);
  // ShownForms is emptied first, so any entry afterwards could only come from Run. Run shows
  // nothing once the application is terminated.
  gui->ShownForms.clear();
  Application().Run();
  EXPECT_TRUE(gui->ShownForms.empty());
}

TEST(UiApplication, PostedMessagesReachTheFormHandler)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  std::vector<uint32_t> got;
  // The handler records msg + w, so 0x3602 + 1 = 0x3603 checks that both values arrive.
  form.OnMessage = [&](uint32_t msg, uintptr_t w, intptr_t) {
    got.push_back(msg + static_cast<uint32_t>(w));
    return true;
  };
  form.Post(0x3602, 1, 0);
  EXPECT_TRUE(got.empty());  // delivered by the loop, not at once
  Application().ProcessMessages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], 0x3603u);
}

// Three rows with Data 0 to 2. With row 2 selected, deleting row 0 moves the selection index to 1,
// and the selection is still the same item. Deleting that item clears the selection.
TEST(UiListView, SelectionFollowsDeletesAndMemoLinesSplitOnCrLf)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* lv = new ListView(&form);
  for (int i = 0; i < 3; ++i) {
    TListItem* it = lv->AddItem();
    it->SetCaption("row" + std::to_string(i));
    it->AddSubItem("v");
    it->Data = i;
  }
  lv->SetItemIndex(2);
  lv->DeleteItem(0);
  EXPECT_EQ(lv->ItemIndex(), 1);
  EXPECT_EQ(lv->Selected()->Data, 2);
  lv->DeleteItem(1);
  EXPECT_EQ(lv->Selected(), nullptr);

  auto* memo = new Memo(&form);
  memo->SetLines({"a", "", "b"});
  // Text ends each line with CR LF, including the last one, and keeps the empty line. SetText also
  // splits on a bare LF.
  EXPECT_EQ(memo->Text(), "a\r\n\r\nb\r\n");
  EXPECT_EQ(memo->Lines(), (std::vector<std::string>{"a", "", "b"}));
  memo->SetText("x\ny");
  EXPECT_EQ(memo->Lines(), (std::vector<std::string>{"x", "y"}));
}

// A cell holds one line: what it shows of each text, while the item keeps
// the text as it was set.
TEST(UiListView, ACellShowsItsTextOnOneLine)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* lv = new ListView(&form);
  // CR, LF, tab, DEL, NUL and the other control bytes each become one space, and a CR LF pair
  // counts as a single break. So "a\r\n\r\nb" gives two spaces, and "\n\r" also gives two. Line
  // breaks at the end are dropped, so an all-break text shows as empty, but a trailing tab stays
  // as a space. The multi-byte text is shown unchanged.
  const struct {
    std::string text, shown;
  } kCases[] = {
      {"01/02/2026 7.7.0.1\r\n", "01/02/2026 7.7.0.1"},
      {"01/02/2026 7.7.0.1\r\n12/24/2025 7.6.9.0\r\n", "01/02/2026 7.7.0.1 12/24/2025 7.6.9.0"},
      {"x64\\a.inf\nb.inf\n", "x64\\a.inf b.inf"},
      {"Multi\rlanguage\t(3)", "Multi language (3)"},
      {"a\r\n\r\nb\n\rc", "a  b  c"},
      {"\tlead, tail\t", " lead, tail "},
      {std::string("a\x01\x1b\x7f") + '\0' + "b", "a    b"},
      {"\r\n\r\n", ""},
      {"f\xc3\xa4llt aus \xe2\x80\x94 \xe6\x97\xa5", "f\xc3\xa4llt aus \xe2\x80\x94 \xe6\x97\xa5"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    TListItem* it = lv->AddItem();
    it->SetCaption(c.text);
    it->AddSubItem("plain");
    it->AddSubItem(c.text);
    // Cell 0 is the caption and cells 1 and 2 are the sub-items in order; an index past the last
    // sub-item gives an empty string. The stored caption and sub-items keep the raw text.
    EXPECT_EQ(it->CellText(0), c.shown);
    EXPECT_EQ(it->CellText(1), "plain");
    EXPECT_EQ(it->CellText(2), c.shown);
    EXPECT_EQ(it->CellText(3), "");
    EXPECT_EQ(it->Caption(), c.text);
    EXPECT_EQ(it->SubItems(), (std::vector<std::string>{"plain", c.text}));
  }
}

// The hidden device node is still counted by its group and keeps its child at level 2. It can
// still be selected, and Clear empties the tree and drops the selection.
TEST(UiTreeView, HiddenNodesKeepTheirPlaceAndChildren)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* tv = new TreeView(&form);
  TTreeNode* group = tv->Add("Display");
  TTreeNode* dev = tv->AddChild(group, "Adapter");
  dev->AddChild("oem3.inf");
  dev->SetVisible(false);
  EXPECT_EQ(group->Count(), 1);
  EXPECT_FALSE(dev->Visible());
  EXPECT_EQ(dev->Child(0)->Level(), 2);
  tv->SelectedFromUser(dev);
  EXPECT_EQ(tv->Selected(), dev);
  tv->Clear();
  EXPECT_EQ(tv->Count(), 0);
  EXPECT_EQ(tv->Selected(), nullptr);
}

// One rule for every control: a value's setter raises its change event when
// the value changes (as the user's change does), never OnClick; removing
// items raises nothing.
struct EventCounts {
  int change = 0;
  int click = 0;
};

struct EventCase {
  const char* what;
  // Makes the control on the form, hooks the counters, acts, and returns
  // the counts expected afterwards.
  std::function<EventCounts(Form&, EventCounts&)> run;
};

// Creates the control owned by and parented to the form, and counts its clicks in n, which the
// handler captures by reference.
template <class T>
T* Hooked(Form& form, EventCounts& n)
{
  auto* c = new T(&form);
  c->SetParent(&form);
  c->OnClick = [&n](Control*) { ++n.click; };
  return c;
}

TEST(UiEventRule, SettersRaiseChangeEventsOnlyWhenTheValueChanges)
{
  const std::vector<EventCase> cases = {
      {"edit text", [](Form& f, EventCounts& n) {
         auto* e = Hooked<Edit>(f, n);
         e->OnChange = [&n](Control*) { ++n.change; };
         e->SetText("a");
         e->SetText("a");
         e->TextFromUser("ab");
         return EventCounts{2, 0};
       }},
      {"memo lines", [](Form& f, EventCounts& n) {
         auto* m = Hooked<Memo>(f, n);
         m->OnChange = [&n](Control*) { ++n.change; };
         m->SetLines({"one"});
         m->Lines().Add("two");
         EXPECT_EQ(m->Lines(), (std::vector<std::string>{"one", "two"}));
         m->Lines().Clear();
         m->Clear();  // already empty
         return EventCounts{3, 0};
       }},
      {"check box", [](Form& f, EventCounts& n) {
         auto* c = Hooked<CheckBox>(f, n);
         c->OnChange = [&n](Control*) { ++n.change; };
         c->SetChecked(true);
         c->SetChecked(true);
         c->CheckedFromUser(false);  // the user's toggle also clicks
         return EventCounts{2, 1};
       }},
      {"list selection", [](Form& f, EventCounts& n) {
         auto* lv = Hooked<ListView>(f, n);
         lv->OnSelectItem = [&n](Control*) { ++n.change; };
         for (int i = 0; i < 3; ++i) lv->AddItem();
         lv->SetItemIndex(1);
         lv->SetItemIndex(1);
         lv->SelectedFromUser(2);
         lv->DeleteItem(2);
         lv->Clear();
         EXPECT_EQ(lv->ItemIndex(), -1);
         return EventCounts{2, 0};
       }},
      {"tree selection", [](Form& f, EventCounts& n) {
         auto* tv = Hooked<TreeView>(f, n);
         tv->OnChange = [&n](Control*) { ++n.change; };
         TTreeNode* a = tv->Add("a");
         TTreeNode* b = a->AddChild("b");
         tv->SetSelected(a);
         tv->SetSelected(a);
         tv->SelectedFromUser(b);
         tv->Clear();
         EXPECT_EQ(tv->Selected(), nullptr);
         return EventCounts{2, 0};
       }},
  };
  // Each case gets a fresh backend, form and counters, so the counts never carry over from the
  // case before.
  for (const EventCase& ec : cases) {
    SCOPED_TRACE(ec.what);
    nogui::ScopedNoGui gui;
    TestForm form;
    EventCounts counts;
    EventCounts expected = ec.run(form, counts);
    EXPECT_EQ(counts.change, expected.change);
    EXPECT_EQ(counts.click, expected.click);
  }
}

// After the first five adds the flat order is g1 0, a 1, b 2, g2 3, c 4. Add(g1, ...) creates a
// sibling of g1, which is why both have the same parent.
TEST(UiTreeView, NodesAppendInFlatOrderAndHiddenNodesKeepTheirIndex)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* tv = new TreeView(&form);
  // Groups and devices appended as a page fills its tree: the node count
  // minus one is the index of the node just added.
  TTreeNode* g1 = tv->Items().Add(nullptr, "Installed Drivers");
  TTreeNode* a = tv->Items().AddChild(g1, "A");
  EXPECT_EQ(tv->Items().Count() - 1, a->AbsoluteIndex());
  TTreeNode* b = tv->Items().AddChild(g1, "B");
  TTreeNode* g2 = tv->Items().Add(g1, "Display");
  TTreeNode* c = tv->Items().AddChild(g2, "C");
  EXPECT_EQ(g2->Parent(), g1->Parent());
  EXPECT_EQ(c->AbsoluteIndex(), 4);
  // A later child of the first group comes before the second group.
  TTreeNode* late = tv->Items().AddChild(g1, "late");
  EXPECT_EQ(late->AbsoluteIndex(), 3);
  EXPECT_EQ(c->AbsoluteIndex(), 5);

  b->SetVisible(false);
  EXPECT_EQ(b->AbsoluteIndex(), 2);
  EXPECT_EQ(c->AbsoluteIndex(), 5);
  EXPECT_EQ(tv->Items().Count(), 6);
  const std::vector<TTreeNode*> flat = {g1, a, b, late, g2, c};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tv->Items()[i], flat[static_cast<size_t>(i)]) << i;
  // Indexing outside 0 to 5 at either end gives nullptr.
  EXPECT_EQ(tv->Items()[6], nullptr);
  EXPECT_EQ(tv->Items()[-1], nullptr);

  // Removing a subtree takes the selection in it, without an event.
  int changes = 0;
  tv->OnChange = [&](Control*) { ++changes; };
  tv->SetSelected(c);
  // Deleting g2's children removes the selected c, clearing the selection without adding to the
  // count of 1 from SetSelected. The second call runs on an already empty g2 and leaves a
  // selected.
  g2->DeleteChildren();
  EXPECT_EQ(tv->Selected(), nullptr);
  EXPECT_EQ(changes, 1);
  tv->SetSelected(a);
  g2->DeleteChildren();
  EXPECT_EQ(tv->Selected(), a);
}

TEST(UiListView, CellRectanglesFollowTheColumnsAndTheHeader)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* lv = new ListView(&form);
  lv->AddColumn("Time", 120);
  lv->AddColumn("Title", 210);
  lv->AddColumn("Click", 51);
  for (int i = 0; i < 3; ++i) lv->AddItem();
  // Columns of 120, 210 and 51 put sub-item 2 at 120 + 210 = 330, width 51. The row spans 0 to
  // 381, the total of the column widths, and item 2 sits below the header and two rows.
  TRect cell = lv->Item(2)->DisplayRectSubItem(2);
  EXPECT_EQ(cell.Left, 330);
  EXPECT_EQ(cell.Width(), 51);
  EXPECT_EQ(cell.Top, ListView::kHeaderHeight + 2 * ListView::kRowHeight);
  TRect row = lv->Item(2)->DisplayRect();
  EXPECT_EQ(row.Left, 0);
  EXPECT_EQ(row.Right, 381);
  EXPECT_EQ(lv->Item(1)->Position().Y, ListView::kHeaderHeight + ListView::kRowHeight);
  // Without headers the first row starts at 0, and this also applies to the scroll checks that
  // follow.
  lv->ShowColumnHeaders = false;
  EXPECT_EQ(lv->Item(0)->Position().Y, 0);

  // Scrolled by one row, the second row sits where the first did.
  int scrolls = 0;
  lv->OnScroll = [&](Control*) { ++scrolls; };
  // The second scroll to the same row changes nothing and raises no event. After scrolling one
  // row, item 0 sits one row height above the view.
  lv->ScrolledFromUser(1);
  lv->ScrolledFromUser(1);
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(lv->Item(1)->Position().Y, 0);
  EXPECT_EQ(lv->Item(0)->Position().Y, -ListView::kRowHeight);
  lv->Clear();
  EXPECT_EQ(lv->TopIndex(), 0);
}

TEST(UiImage, PicturesLoadFromFilesTheBackendCanDecode)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* img = new Image(&form);
  img->SetAutoSize(true);
  // PictureFiles lists the files the backend can decode and their sizes, and auto-size takes 640
  // by 480 from it.
  gui->PictureFiles["C:\\shot.PNG"] = {640, 480};
  img->LoadFromFile("C:\\shot.PNG");
  EXPECT_EQ(img->Picture().FileName, "C:\\shot.PNG");
  EXPECT_EQ(img->Width(), 640);
  EXPECT_EQ(img->Height(), 480);
  // A file that does not decode raises and leaves the picture as it was.
  EXPECT_THROW(img->LoadFromFile("C:\\notes.txt"), std::runtime_error);
  EXPECT_EQ(img->Picture().FileName, "C:\\shot.PNG");
  // Every path that LoadFromFile tries is recorded, including the one that failed.
  EXPECT_EQ(gui->LoadedPictures, (std::vector<std::string>{"C:\\shot.PNG", "C:\\notes.txt"}));
}

TEST(UiOpenDialog, AnswersComeFromTheScriptAndCancelKeepsTheFileName)
{
  nogui::ScopedNoGui gui;
  TestForm form;
  auto* dlg = new OpenDialog(&form);
  dlg->Filter = "Pictures|*.png;*.jpg|All|*.*";
  // Each Execute takes the next scripted answer. A path returns true and sets FileName, while an
  // empty string or an empty script counts as Cancel, returning false and leaving FileName as it
  // was.
  gui->OpenDialogAnswers = {"C:\\a.png", ""};
  ASSERT_TRUE(dlg->Execute());
  EXPECT_EQ(dlg->FileName, "C:\\a.png");
  EXPECT_FALSE(dlg->Execute());  // Cancel
  EXPECT_EQ(dlg->FileName, "C:\\a.png");
  EXPECT_FALSE(dlg->Execute());  // nothing scripted: Cancel
}

}  // namespace
}  // namespace qv::ui
