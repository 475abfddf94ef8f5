// The help page and the ticket tab on the headless backend with fake
// devices, a scripted open dialog and a canned ticket service: the step
// change with its question and device lines, attaching and removing files,
// the ticket rows' colour and the "View" links past the first twenty rows and
// after scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/helppage.h"
#include "core/helprequest.h"
#include "core/http.h"
#include "core/tickets.h"
#include "forms/mainfrm.h"
#include "support/devices_fake.h"
#include "support/held_request.h"
#include "support/ui_fakes.h"
#include "ui/artwork.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

using namespace ui;

const char kUsb[] = "{36fc9e60-c465-11cf-8056-444553540000}";
const char kNet[] = "{4d36e972-e325-11ce-bfc1-08002be10318}";

class HelpWindowTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    dl.StartUpWorkers = 0;
    sys.Exe = folder.Path() + "Quorvalinde-64.exe";
    fake.SetClassDescription(test::ParseGuid(kUsb), "USB controllers");
    fake.SetClassDescription(test::ParseGuid(kNet), "Network adapters");
  }

  void AddDevice(const char* guid, const std::string& hwid, const std::string& name)
  {
    test::FakeDevice d;
    d.ClassGuid = test::ParseGuid(guid);
    d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({hwid});
    d.Properties[platform::kSpdrpClassGuid] = test::Sz(guid);
    d.Properties[platform::kSpdrpDeviceDesc] = test::Sz(name);
    d.Properties[platform::kSpdrpDriver] = test::Sz(std::string(guid) + "\\0001");
    d.Properties[platform::kSpdrpInstallState] = test::Dword(0);
    fake.Add(d);
  }

  // Three devices in two groups; the help page opens on step 1 after the scan.
  TMainFrm& OpenHelpPage()
  {
    AddDevice(kNet, "PCI\\VEN_1", "Net one");
    AddDevice(kUsb, "USB\\VID_1", "Gadget");
    AddDevice(kNet, "PCI\\VEN_2", "Net two");
    Application().CreateForm(MainFrm, dl);
    MainFrm->LeftButtomClick(MainFrm->Help_3);
    return *MainFrm;
  }

  std::vector<THelpDeviceRow*> ShownDeviceRows() const
  {
    std::vector<THelpDeviceRow*> rows;
    for (THelpDeviceRow* r = MainFrm->gHelpDeviceRows; r; r = r->Next)
      if (r->Panel->Visible()) rows.push_back(r);
    return rows;
  }

  // The attached files, in list order; "" for a free row.
  std::vector<std::string> Attached() const
  {
    std::vector<std::string> names;
    for (TUploadFileRow* r = MainFrm->gUploadFileRows; r; r = r->Next)
      names.push_back(r->Panel->Visible() ? r->NameLabel->Caption() : "");
    return names;
  }

  TUploadFileRow* FileRow(int i) const
  {
    TUploadFileRow* r = MainFrm->gUploadFileRows;
    while (i-- > 0) r = r->Next;
    return r;
  }

  std::string MakeFile(const std::string& name, const std::string& data = "data")
  {
    const std::string path = folder.Path() + name;
    test::WriteWholeFile(path, data);
    return path;
  }

  void Attach(TMainFrm& f, const std::string& path)
  {
    gui->OpenDialogAnswers.push_back(path);
    f.HelpOpenUploadFileLabel->Click();
  }

  test::TempFolder folder;
  test::FakeProcess sys;
  test::FakeDevices fake;
  test::ScopedFakeDevices installed{fake};
  // Outlives the windows made on it; they download nothing.
  TDriverPackDownLoad dl;
  nogui::ScopedNoGui gui;
};

TEST_F(HelpWindowTest, DevicesShowAsCheckBoxesInGroupOrderReadingTopDown)
{
  TMainFrm& f = OpenHelpPage();
  EXPECT_TRUE(f.HelpPanelSetp1->Visible());
  EXPECT_FALSE(f.HelpPanelSetp2->Visible());
  EXPECT_TRUE(f.HelpInfoPane->Visible());
  const std::vector<THelpDeviceRow*> rows = ShownDeviceRows();
  ASSERT_EQ(rows.size(), 3u);
  const char* names[] = {"Net one", "Net two", "Gadget"};
  const int32_t indexes[] = {0, 2, 1};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i]->CheckBox->Caption(), names[i]);
    EXPECT_EQ(rows[i]->DeviceIndex, indexes[i]);
    EXPECT_FALSE(rows[i]->CheckBox->Checked());
    EXPECT_EQ(rows[i]->Panel->Parent(), f.HelpDeviceScrollBox);
    if (i > 0) {
      EXPECT_LT(rows[i - 1]->Panel->Top(), rows[i]->Panel->Top());
    }
  }
}

TEST_F(HelpWindowTest, NoDeviceTickedAsksAndOnlyYesGoesOn)
{
  for (int answer : {IDNO_, IDYES_}) {
    SCOPED_TRACE(answer);
    TMainFrm& f = OpenHelpPage();
    gui->Boxes.clear();
    gui->Answers = {answer};
    f.HelpButCreateNewTick2->Click();
    ASSERT_EQ(gui->Boxes.size(), 1u);
    EXPECT_EQ(gui->Boxes[0].Caption, "Help");
    EXPECT_EQ(gui->Boxes[0].Text, kNoDeviceQuestion);
    EXPECT_EQ(gui->Boxes[0].Text.size(), 317u);
    EXPECT_EQ(gui->Boxes[0].Flags, MB_YESNO_ | MB_ICONQUESTION_);
    EXPECT_EQ(f.HelpPanelSetp2->Visible(), answer == IDYES_);
    EXPECT_EQ(f.HelpPanelSetp1->Visible(), answer == IDNO_);
    EXPECT_TRUE(f.HelpSelectDeviceMemo->Text().empty());
    Application().DestroyForms();
    fake.Devices.clear();
  }
}

TEST_F(HelpWindowTest, TwoTickedRowsGiveFourMemoLinesWithoutAQuestion)
{
  TMainFrm& f = OpenHelpPage();
  const std::vector<THelpDeviceRow*> rows = ShownDeviceRows();
  rows[1]->CheckBox->CheckedFromUser(true);
  rows[2]->CheckBox->CheckedFromUser(true);
  f.HelpButCreateNewTick2->Click();
  EXPECT_TRUE(gui->Boxes.empty());
  EXPECT_TRUE(f.HelpPanelSetp2->Visible());
  EXPECT_EQ(f.HelpSelectDeviceMemo->Lines(), (std::vector<std::string>{"Device List: ", "", "#1 Net two", "#2 Gadget"}));

  // Unticked again and back: the old lines do not stay.
  f.HelpCancelImg2->Click();
  for (THelpDeviceRow* r : rows) r->CheckBox->CheckedFromUser(false);
  rows[0]->CheckBox->CheckedFromUser(true);
  f.HelpButCreateNewTick2->Click();
  EXPECT_EQ(f.HelpSelectDeviceMemo->Lines(), (std::vector<std::string>{"Device List: ", "", "#1 Net one"}));
}

TEST_F(HelpWindowTest, RemovingTheSecondOfThreeFilesFreesItsRowForTheNext)
{
  TMainFrm& f = OpenHelpPage();
  ShownDeviceRows()[0]->CheckBox->CheckedFromUser(true);
  f.HelpButCreateNewTick2->Click();
  const std::string shot = MakeFile("shot.PNG");
  const std::string log = MakeFile("setup.log");
  const std::string photo = MakeFile("photo.jpeg");
  const std::string notes = MakeFile("notes.txt");
  gui->PictureFiles[shot] = {640, 480};
  gui->PictureFiles[photo] = {800, 600};
  Attach(f, shot);
  Attach(f, log);
  Attach(f, photo);
  EXPECT_EQ(Attached(), (std::vector<std::string>{shot, log, photo, "", "", ""}));
  EXPECT_EQ(FileRow(0)->Icon->Picture().FileName, shot);
  EXPECT_EQ(FileRow(1)->Icon->Picture().FileName, "");
  EXPECT_EQ(FileRow(1)->Icon->Picture().Art.State, art::kIconDocument);
  EXPECT_EQ(gui->LoadedPictures, (std::vector<std::string>{shot, photo}));

  // "No" keeps the file; any other answer removes it.
  gui->Answers = {IDNO_, IDYES_};
  FileRow(1)->CancelLabel->Click();
  EXPECT_EQ(Attached()[1], log);
  FileRow(1)->CancelLabel->Click();
  ASSERT_EQ(gui->Boxes.size(), 2u);
  EXPECT_EQ(gui->Boxes[1].Caption, "Cancel Upload File");
  EXPECT_EQ(gui->Boxes[1].Text, "Whether to cancel uploading this file?");
  EXPECT_EQ(gui->Boxes[1].Flags, MB_YESNO_ | MB_ICONQUESTION_);
  EXPECT_EQ(Attached(), (std::vector<std::string>{shot, "", photo, "", "", ""}));

  // The next file takes the freed row, with its own picture.
  Attach(f, notes);
  EXPECT_EQ(Attached(), (std::vector<std::string>{shot, notes, photo, "", "", ""}));
  EXPECT_EQ(FileRow(1)->Icon->Picture().FileName, "");
  // A thumbnail that does not decode ends in the exception box; the row stays free.
  const std::string broken = MakeFile("broken.gif");
  Attach(f, broken);
  EXPECT_TRUE(gui->Boxes.back().ExceptionBox);
  EXPECT_EQ(Attached(), (std::vector<std::string>{shot, notes, photo, "", "", ""}));
  // Cancelled dialog: nothing.
  gui->OpenDialogAnswers.push_back("");
  f.HelpOpenUploadFileLabel->Click();
  EXPECT_EQ(Attached()[3], "");
}

TEST_F(HelpWindowTest, SizeAndMaximumMessagesLeaveTheRowsAsTheyAre)
{
  TMainFrm& f = OpenHelpPage();
  gui->Answers = {IDYES_};
  f.HelpButCreateNewTick2->Click();
  gui->Boxes.clear();
  Attach(f, MakeFile("big.bin", std::string(kUploadFileLimit + 1, 'x')));
  ASSERT_EQ(gui->Boxes.size(), 1u);
  EXPECT_EQ(gui->Boxes[0].Text, "The file size must not exceed 6MB");
  EXPECT_EQ(gui->Boxes[0].Flags & 0xF, MB_OK_);
  EXPECT_EQ(Attached(), std::vector<std::string>(6, ""));
  const std::string one = MakeFile("one.txt");
  for (int i = 0; i < 6; ++i) Attach(f, one);  // the same file may come again
  EXPECT_EQ(Attached(), std::vector<std::string>(6, one));
  Attach(f, one);
  ASSERT_EQ(gui->Boxes.size(), 2u);
  EXPECT_EQ(gui->Boxes[1].Text, "You can upload a maximum of 6 files");
}

TEST_F(HelpWindowTest, BackAndOnAgainKeepsTextAndTicksButDropsTheFiles)
{
  TMainFrm& f = OpenHelpPage();
  THelpDeviceRow* row = ShownDeviceRows()[2];
  row->CheckBox->CheckedFromUser(true);
  f.HelpButCreateNewTick2->Click();
  f.HelpUserWriteMemo->TextFromUser("My adapter stops after sleep.");
  Attach(f, MakeFile("a.txt"));
  ASSERT_EQ(Attached()[0], folder.Path() + "a.txt");

  f.HelpCancelImg2->Click();
  EXPECT_TRUE(f.HelpPanelSetp1->Visible());
  EXPECT_FALSE(f.HelpPanelSetp2->Visible());
  // Back on step 1 the attachment is still there.
  EXPECT_EQ(Attached()[0], folder.Path() + "a.txt");
  f.HelpButCreateNewTick2->Click();
  EXPECT_TRUE(f.HelpPanelSetp2->Visible());
  EXPECT_EQ(Attached(), std::vector<std::string>(6, ""));
  EXPECT_EQ(f.HelpUserWriteMemo->Text(), "My adapter stops after sleep.");
  EXPECT_TRUE(row->CheckBox->Checked());
  EXPECT_EQ(f.HelpSelectDeviceMemo->Lines(), (std::vector<std::string>{"Device List: ", "", "#1 Gadget"}));
}

// --- Ticket tab --------------------------------------------------------------------

std::string Ticket(int i)
{
  std::string t = std::to_string(i);
  return std::string(32 - t.size(), '0') + t;
}

class TicketTabTest : public HelpWindowTest {
 protected:
  // Tickets 0 .. count-1 in the given states (cycled), then the window.
  TMainFrm& Open(int count, const std::vector<int>& states)
  {
    std::string ini;
    for (int i = 0; i < count; ++i) {
      ini += "[" + Ticket(i) + "]\r\nTime=2026-12-1 10:0:" + std::to_string(i) + "\r\nTitle=Request%20" +
             std::to_string(i) + "\r\nState=" + std::to_string(states[static_cast<size_t>(i) % states.size()]) + "\r\n";
    }
    test::WriteWholeFile(folder.Path() + "helpTicket.ini", ini);
    Application().CreateForm(MainFrm, dl);
    MainFrm->TicketRequest = [this](const std::string& url, char* reply, int32_t, int32_t, int32_t,
                                    const std::function<bool()>&) {
      urls.push_back(url);
      reply_.copy(reply, reply_.size());
      return static_cast<int32_t>(reply_.size());
    };
    return *MainFrm;
  }

  // Draws every cell of the rows in `order`, as the list does when it paints.
  void Draw(TMainFrm& f, const std::vector<int>& order, std::vector<TColor>* backs = nullptr)
  {
    ListView* list = f.HelpUserListView;
    for (int i : order) {
      TColor back = clDefault;
      for (int sub = 0; sub < 6; ++sub) {
        TCustomDrawColors colors;
        list->OnCustomDraw(list, list->Item(i), sub, colors);
        EXPECT_EQ(colors.SkipDefault, sub == 5);
        if (sub == 0) back = colors.BackColor;
        EXPECT_EQ(colors.BackColor, back) << "row " << i << " cell " << sub;
      }
      if (backs) backs->push_back(back);
    }
  }

  Label* LinkOf(TMainFrm& f, int row) { return reinterpret_cast<Label*>(f.HelpUserListView->Item(row)->Data); }

  std::vector<std::string> urls;
  std::string reply_;
};

TEST_F(TicketTabTest, TheTabSwitchRefreshesOnceAndPaintsOnlyNewMessagesGreen)
{
  reply_ = "<Document><TicketItem><TicketMd5>" + Ticket(1) + "</TicketMd5><Status>1</Status></TicketItem></Document>";
  TMainFrm& f = Open(5, {3, 0, 2, 7, 1});
  EXPECT_TRUE(f.HelpImgBut2->Visible());
  EXPECT_FALSE(f.TicketInfoPane->Visible());
  EXPECT_TRUE(urls.empty());

  f.TicketImgBut1->Click();
  EXPECT_TRUE(f.TicketInfoPane->Visible());
  EXPECT_FALSE(f.HelpInfoPane->Visible());
  EXPECT_TRUE(f.TicketImgBut2->Visible());
  EXPECT_FALSE(f.TicketImgBut1->Visible());
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], TicketServiceBase() + "help.php?intOpt=3&strTKL=" + Ticket(1) + "," + Ticket(2) + "," + Ticket(4));
  ListView* list = f.HelpUserListView;
  ASSERT_EQ(list->Count(), 5);
  EXPECT_EQ(list->Item(1)->Caption(), "2026-12-1 10:0:1");
  EXPECT_EQ(list->Item(1)->SubItems(),
            (std::vector<std::string>{"Request 1", "Have New Msg", "Normal", Ticket(1)}));
  std::vector<TColor> backs;
  Draw(f, {0, 1, 2, 3, 4}, &backs);
  EXPECT_EQ(backs, (std::vector<TColor>{clDefault, 0x33FF00, clDefault, clDefault, 0x33FF00}));

  // Back and to the tickets again: the list has rows, no new request.
  f.HelpImgBut1->Click();
  EXPECT_TRUE(f.HelpInfoPane->Visible());
  f.TicketImgBut1->Click();
  EXPECT_EQ(urls.size(), 1u);
  // The selected pictures do nothing.
  f.TicketImgBut2->Click();
  EXPECT_TRUE(f.TicketInfoPane->Visible());
}

TEST_F(TicketTabTest, EveryRowPastTheTwentiethGetsALinkToItsOwnTicket)
{
  reply_ = "garbage";
  TMainFrm& f = Open(30, {0});
  f.TicketImgBut1->Click();
  ListView* list = f.HelpUserListView;
  ASSERT_EQ(list->Count(), 30);
  // First drawn out of order: the bottom rows, then the top ones.
  std::vector<int> order;
  for (int i = 29; i >= 10; --i) order.push_back(i);
  for (int i = 0; i < 10; ++i) order.push_back(i);
  Draw(f, order);
  EXPECT_EQ(MainFrm->gUserHelpLabelUsed, 30);
  EXPECT_EQ(LinkOf(f, 29)->Name, "UserHelpLabel_0");
  for (int row : {0, 7, 19, 20, 29}) {
    SCOPED_TRACE(row);
    Label* link = LinkOf(f, row);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Caption(), "View");
    EXPECT_EQ(link->Parent(), list);
    EXPECT_TRUE(link->Font().Underline);
    EXPECT_EQ(link->Font().Color, clBlue);
    EXPECT_EQ(link->Cursor, crHandPoint);
    const TRect r = list->Item(row)->DisplayRect();
    EXPECT_EQ(link->Left(), r.Right - 51);
    EXPECT_EQ(link->Top(), r.Top);
    EXPECT_EQ(link->Width(), 51);
    sys.Executed.clear();
    link->Click();
    ASSERT_EQ(sys.Executed.size(), 1u);
    EXPECT_EQ(sys.Executed[0], TicketViewUrl(TicketWebBase(), Ticket(row)));
    EXPECT_EQ(sys.ExecuteOwners[0], f.Handle());
  }
  // A second draw gives no row a second link.
  Draw(f, {0, 25});
  EXPECT_EQ(MainFrm->gUserHelpLabelUsed, 30);
}

TEST_F(TicketTabTest, LinksFollowTheRowsWhenTheListScrolls)
{
  TMainFrm& f = Open(40, {3});
  f.TicketImgBut1->Click();
  ListView* list = f.HelpUserListView;
  Draw(f, {0, 1, 2, 3, 4, 5});
  list->ScrolledFromUser(4);
  // Rows scrolled above the first shown one hide their links; the others
  // stand over their rows.
  EXPECT_FALSE(LinkOf(f, 0)->Visible());
  EXPECT_FALSE(LinkOf(f, 3)->Visible());
  EXPECT_TRUE(LinkOf(f, 4)->Visible());
  EXPECT_EQ(LinkOf(f, 4)->Top(), list->Item(4)->DisplayRect().Top);
  EXPECT_EQ(LinkOf(f, 5)->Top(), list->Item(5)->DisplayRect().Top);
  // Rows first drawn after the scroll take their place at once.
  Draw(f, {30, 6});
  EXPECT_EQ(LinkOf(f, 30)->Top(), list->Item(30)->DisplayRect().Top);
  sys.Executed.clear();
  LinkOf(f, 30)->Click();
  LinkOf(f, 5)->Click();
  EXPECT_EQ(sys.Executed, (std::vector<std::string>{TicketViewUrl(TicketWebBase(), Ticket(30)),
                                                    TicketViewUrl(TicketWebBase(), Ticket(5))}));
  // A refresh hides every link and gives them out afresh.
  f.HelpTicketRefreshLab->Click();
  EXPECT_EQ(MainFrm->gUserHelpLabelUsed, 0);
  for (Label* link : MainFrm->gUserHelpLabels) EXPECT_FALSE(link->Visible());
  EXPECT_EQ(list->Item(30)->Data, 0);
  EXPECT_TRUE(urls.empty());  // every ticket is closed
}

// The tickets a state request asks for, in its order.
std::vector<std::string> AskedIn(const std::string& request)
{
  const std::string key = "strTKL=";
  const size_t from = request.find(key) + key.size();
  std::string list = request.substr(from, request.find(' ', from) - from) + ",";
  std::vector<std::string> names;
  for (size_t comma; (comma = list.find(',')) != std::string::npos; list.erase(0, comma + 1))
    names.push_back(list.substr(0, comma));
  return names;
}

// A service that gives every ticket asked for a new message.
std::string NewMessageForEach(const std::string& request)
{
  std::string body = "<Document>";
  for (const std::string& name : AskedIn(request))
    body += "<TicketItem><TicketMd5>" + name + "</TicketMd5><Status>1</Status></TicketItem>";
  return body + "</Document>";
}

// A slow service and more open tickets than one refresh may ask for: each
// refresh holds the window for one deadline, and the next one asks where the
// last stopped, so that every ticket is answered in turn.
TEST_F(TicketTabTest, RefreshesTakeTurnsUntilEveryTicketIsAnswered)
{
  test::FixedClock clock;
  test::HttpPacedSockets service(clock, 6000, NewMessageForEach);
  test::HttpInstallSockets install(&service);
  TMainFrm& f = Open(200, {0});
  f.TicketRequest = SendTicketRequest;
  // 4 requests a round; a refresh has 2 answered, the deadline cuts the 3rd.
  for (int refresh = 0; refresh < 3; ++refresh) {
    SCOPED_TRACE(refresh);
    const uint64_t start = clock.ticks;
    if (refresh == 0)
      f.TicketImgBut1->Click();
    else
      f.HelpTicketRefreshLab->Click();
    EXPECT_LE(clock.ticks - start, static_cast<uint64_t>(kTicketDeadlineMs));
  }
  ListView* list = f.HelpUserListView;
  ASSERT_EQ(list->Count(), 200);
  int waiting = 0;
  for (int i = 0; i < list->Count(); ++i)
    waiting += list->Item(i)->SubItems()[1] == "Wait for reply" ? 1 : 0;
  EXPECT_EQ(waiting, 0) << "of 200 tickets after three refreshes";
  EXPECT_EQ(test::ReadWholeFile(folder.Path() + "helpTicket.ini").find("State=0"), std::string::npos)
      << "a ticket unanswered in the file";
}

// Where the next refresh starts: at the request the deadline cut short,
// unless that one had the whole deadline, and after a request that failed.
// 57 tickets go in one request.
TEST_F(TicketTabTest, TheNextRefreshStartsWhereTheLastStopped)
{
  struct Case {
    const char* name;
    uint64_t paceMs;
    uint64_t trickleMs;
    int firstAsked;  // by the second refresh
  };
  const Case cases[] = {
      {"answers after 6 s: the third cut", 6000, 0, 2 * 57},
      {"trickles past the deadline", 60000, 1000, 57},
      {"silent past the idle timeout", 60000, 0, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FixedClock clock;
    test::HttpPacedSockets service(clock, c.paceMs, NewMessageForEach, c.trickleMs);
    test::HttpInstallSockets install(&service);
    TMainFrm& f = Open(300, {0});
    f.TicketRequest = SendTicketRequest;
    const uint64_t start = clock.ticks;
    f.TicketImgBut1->Click();
    EXPECT_LE(clock.ticks - start, static_cast<uint64_t>(kTicketDeadlineMs));
    const size_t sent = service.requests.size();
    f.HelpTicketRefreshLab->Click();
    ASSERT_GT(service.requests.size(), sent);
    EXPECT_EQ(AskedIn(service.requests[sent])[0], Ticket(c.firstAsked));
  }
}

// While a service holds the refresh (it never answers, or it trickles), the
// window goes on: its messages are let through at least every
// kHttpStopCheckMs (a posted message is handled at the next turn), and what a
// click may start meanwhile (a second refresh, the tab switch, which
// refreshes an empty list, another page) sends no second request; the
// refresh then lists the tickets.
TEST_F(TicketTabTest, TheWindowLivesWhileARefreshWaits)
{
  for (const test::HeldService& kind : test::kHeldServices) {
    SCOPED_TRACE(kind.name);
    test::HeldRequest held(kind, NewMessageForEach);
    TMainFrm& f = Open(3, {0, 3, 1});
    f.TicketRequest = SendTicketRequest;
    held.watch.At(1000, [&] { f.Post(WM_DRIVERINSTALLED, 0, 0); });
    size_t boxesAtNextTurn = 0;
    held.watch.At(1000 + kHttpStopCheckMs, [&] { boxesAtNextTurn = gui->Boxes.size(); });
    held.watch.At(2000, [&] {
      f.HelpTicketRefreshLab->Click();
      f.HelpImgBut1->Click();
      f.TicketImgBut1->Click();
      f.LeftButtomClick(f.Overview_3);
    });
    gui->OnProcessMessages = [&] { held.watch.Turn(); };
    f.TicketImgBut1->Click();
    gui->OnProcessMessages = nullptr;

    ASSERT_GE(held.watch.Turns().size(), 2u) << "no message turn while the request waited";
    EXPECT_LE(held.watch.LongestGap(), static_cast<uint64_t>(kHttpStopCheckMs));
    // Up to the idle timeout or the deadline.
    EXPECT_GE(held.watch.Turns().back(), 9000u - kHttpStopCheckMs);
    EXPECT_EQ(boxesAtNextTurn, 1u) << "the posted message waited";
    ASSERT_NE(held.watch.RanAt(2), 0u);
    EXPECT_EQ(held.service.requests.size(), 1u);
    EXPECT_TRUE(f.OverViewPanel->Visible());
    ASSERT_EQ(f.HelpUserListView->Count(), 3);
    EXPECT_EQ(f.HelpUserListView->Item(2)->SubItems()[1], "Have New Msg");
    gui.NewApplication();
    gui->Boxes.clear();
  }
}

// A ticket recorded while a service holds the refresh, as a Submit records
// its ticket and then asks for a refresh (skipped: this one runs): the
// refresh gets no reply (the silent service's idle timeout, the trickling
// one's deadline) and lists the file as it stands when it ends, the new
// ticket included.
TEST_F(TicketTabTest, ATicketRecordedDuringARefreshWithoutAReplyIsListed)
{
  const std::string added = "0123456789abcdef0123456789ABCDEF";
  for (const test::HeldService& kind : test::kHeldServices) {
    SCOPED_TRACE(kind.name);
    test::HeldRequest held(kind, NewMessageForEach);
    TMainFrm& f = Open(2, {0, 3});
    f.TicketRequest = SendTicketRequest;
    const THelpLocalTime at{2026, 12, 2, 8, 30, 5};
    held.watch.At(2000, [&] {
      EXPECT_EQ(RecordHelpTicket(gHelpTicketIni, added.c_str(), "Printer offline", at), THelpTicketRecord::Written);
      f.HelpTicketRefreshLab->Click();
    });
    gui->OnProcessMessages = [&] { held.watch.Turn(); };
    f.TicketImgBut1->Click();
    gui->OnProcessMessages = nullptr;

    ASSERT_NE(held.watch.RanAt(0), 0u);
    EXPECT_EQ(held.service.requests.size(), 1u);
    EXPECT_EQ(held.service.answered, 0);
    ListView* list = f.HelpUserListView;
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->Item(0)->SubItems()[3], Ticket(0));
    EXPECT_EQ(list->Item(1)->SubItems()[3], Ticket(1));
    EXPECT_EQ(list->Item(2)->Caption(), "2026-12-2 8:30:5");
    EXPECT_EQ(list->Item(2)->SubItems(),
              (std::vector<std::string>{"Printer offline", "Wait for reply", "Normal", added}));
    gui.NewApplication();
  }
}

// Closing the main window while a service holds the refresh ends the
// request within one look at its stop; the window's shut-down runs and the
// program ends without a box.
TEST_F(TicketTabTest, ClosingTheMainWindowEndsARefreshAtOnce)
{
  for (const test::HeldService& kind : test::kHeldServices) {
    SCOPED_TRACE(kind.name);
    test::HeldRequest held(kind, NewMessageForEach);
    TMainFrm& f = Open(2, {0});
    f.TicketRequest = SendTicketRequest;
    held.watch.CloseAt(3000, [&] { f.Close(); });
    gui->OnProcessMessages = [&] { held.watch.Turn(); };
    f.TicketImgBut1->Click();
    gui->OnProcessMessages = nullptr;
    ASSERT_NE(held.watch.RanAt(0), 0u) << "the window was not let live while the request waited";
    EXPECT_LE(held.clock.ticks - held.watch.RanAt(0), 100u);
    EXPECT_TRUE(Application().Terminated());
    EXPECT_TRUE(f.ShutDown());
    EXPECT_EQ(held.service.requests.size(), 1u);
    EXPECT_TRUE(gui->Boxes.empty());
    gui.NewApplication();
  }
}

// A reply that came whole while another window, opened from the list's wait
// (a Download link's driver-selection window), stayed open past the
// refresh's deadline is read and applied when that window closes.
TEST_F(TicketTabTest, AReplyThatCameWhileANestedWindowOutlastedTheDeadlineIsApplied)
{
  test::FixedClock clock;
  test::HttpPacedSockets service(clock, 2600, NewMessageForEach);
  test::HttpInstallSockets install(&service);
  TMainFrm& f = Open(3, {0, 3, 0});
  f.TicketRequest = SendTicketRequest;
  bool nested = false;
  gui->OnProcessMessages = [&] {
    if (nested || service.requests.empty()) return;
    nested = true;
    clock.Advance(17000);
  };
  f.TicketImgBut1->Click();
  gui->OnProcessMessages = nullptr;
  ASSERT_TRUE(nested);
  EXPECT_EQ(service.answered, 1);
  ListView* list = f.HelpUserListView;
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->Item(0)->SubItems()[1], "Have New Msg");
  EXPECT_EQ(list->Item(2)->SubItems()[1], "Have New Msg");
  const std::string file = test::ReadWholeFile(folder.Path() + "helpTicket.ini");
  EXPECT_EQ(file.find("State=0"), std::string::npos) << file;
}

}  // namespace
}  // namespace qv
