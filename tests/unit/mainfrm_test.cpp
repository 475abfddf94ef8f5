// The main window on the headless backend: start-up order and files, page
// navigation, picture pairs, overview text, shut-down and hand-over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "core/devicescan.h"
#include "core/downloadjob.h"
#include "core/downloadstate.h"
#include "core/smbios.h"
#include "core/sysinfo.h"
#include "forms/mainfrm.h"
#include "program/program.h"
#include "forms/selectdriverpackfrm.h"
#include "forms/frmshowhwinfo.h"
#include "forms/uploadhelpfilefrm.h"
#include "platform/file.h"
#include "build_settings.h"
#include "support/devices_fake.h"
#include "support/sys_fakes.h"
#include "support/ui_fakes.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

using namespace ui;

// The main window with the restore list's refresh replaced by a counter.
class TestMainFrm : public TMainFrm {
 public:
  using TMainFrm::TMainFrm;
  // Incremented by the overridden refresh below; the backup-page test reads it to see how often a
  // visit asks for the restore list to be rebuilt.
  int refreshes = 0;

 protected:
  // Replaces the window's restore-list refresh with a count, so a backup-page visit can be checked
  // without building the list.
  void RefreshBackUpderverLabel() override { ++refreshes; }
};

// Each test gets a temporary program folder, a process layer that records what it is asked to do,
// one device and the headless GUI, and then creates the main window through Create.
class MainFrmTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Putting the executable in the temporary folder makes the window's program folder and
    // helpTicket.ini resolve there, as FormSettingsAndPlaces checks.
    sys.Exe = folder.Path() + "Quorvalinde-64.exe";
    // The windows of these tests download nothing.
    dl.StartUpWorkers = 0;
    // One device for the scans; every scan opens the device list once.
    devices.Add();
    // On each device property read during a scan, stores whether the install page is visible at
    // that moment. It dereferences frm, so it relies on a scan only ever running after Create has
    // set it.
    devices.OnPropertyRead = [this](uint32_t) { installPanelShownDuringScan = frm->InstallPanel->Visible(); };
  }
  // By the SetUp comment this equals the number of scans run so far; the count adds up over every
  // window made in one test.
  int Scans() const { return devices.Calls(test::FakeCall::GetClassDevs); }
  // CreateForm stores the new window in frm. A later Create after gui.NewApplication replaces it,
  // so references to the earlier window must not be used after that.
  TestMainFrm& Create()
  {
    Application().CreateForm(frm, dl);
    return *frm;
  }
  // The chosen page, from what is visible.
  std::string VisiblePage() const
  {
    // Each visible page adds its name and a space, so exactly one visible page gives "Name ", and
    // two visible pages would give both names.
    std::string pages;
    for (Panel* p : {frm->OverViewPanel, frm->InstallPanel, frm->UninstallPanel, frm->HelpPanel, frm->BackupPanel}) {
      if (p->Visible()) pages += p->Name + " ";
    }
    return pages;
  }

  // Outlives the windows made on it.
  TDriverPackDownLoad dl;
  test::TempFolder folder;
  test::FakeProcess sys;
  test::FakeDevices devices;
  test::ScopedFakeDevices installedDevices{devices};
  nogui::ScopedNoGui gui;
  TestMainFrm* frm = nullptr;
  bool installPanelShownDuringScan = false;
};

// Checks the size, border, region and control positions that the window sets up for itself when it
// is created, plus the start-up side effects on sockets and the global paths.
TEST_F(MainFrmTest, FormSettingsAndPlaces)
{
  TestMainFrm& f = Create();
  EXPECT_EQ(f.Caption(), "Quorvalinde");
  EXPECT_EQ(f.BorderStyle, bsNone);
  EXPECT_EQ(f.Position, poScreenCenter);
  EXPECT_EQ(f.Width(), 860);
  EXPECT_EQ(f.Height(), 580);
  EXPECT_EQ(gui->RegionWidth, 860);
  EXPECT_EQ(gui->RegionHeight, 580);
  EXPECT_EQ(gui->RegionEllipseW, 19);
  EXPECT_EQ(gui->RegionEllipseH, 19);

  struct Place {
    Control* c;
    int l, t, w, h;
  };
  // Each row is a control followed by its expected left, top, width and height. SCOPED_TRACE puts
  // the control's name into any failure message.
  const Place places[] = {
      {f.MainImg, 0, 0, 860, 580},          {f.Image6, 23, 12, 320, 65},       {f.ExitImg2, 822, 13, 13, 13},
      {f.ExitImg1, 822, 13, 13, 13},        {f.OverviewPane, 23, 88, 195, 51}, {f.InstallDriverPane, 23, 150, 195, 52},
      {f.UninstallPane, 23, 213, 195, 52},  {f.HelpPane, 23, 276, 195, 52},    {f.BackupDriverPane, 23, 339, 195, 52},
      {f.MainRightPanel, 238, 88, 601, 472}, {f.ProcedureVerLab, 8, 517, 45, 17}, {f.VerLabe, 62, 517, 120, 17},
      {f.Label7, 8, 539, 222, 17},          {f.Label8, 8, 560, 52, 17},         {f.Label6, 62, 560, 204, 17},
      {f.Label1, 334, 562, 400, 16},        {f.Image9, 0, 0, 601, 472},         {f.Image10, 14, 13, 190, 27},
      {f.ScanDriver_1, 340, 328, 255, 105}, {f.ScanDriver_2, 340, 328, 255, 105}, {f.ViewOSInfoLabe, 25, 67, 535, 224},
      {f.BiosMemo, 25, 307, 303, 149},      {f.Overview_1, 0, 0, 195, 51},      {f.Backup_3, 0, 0, 195, 52},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.c->Name);
    EXPECT_EQ(p.c->Left(), p.l);
    EXPECT_EQ(p.c->Top(), p.t);
    EXPECT_EQ(p.c->Width(), p.w);
    EXPECT_EQ(p.c->Height(), p.h);
  }
  EXPECT_EQ(f.Label7->Caption(), std::string("E-Mail Us: ") + QV_SUPPORT_EMAIL);
  EXPECT_EQ(f.Label6->Caption(), QV_HOME_PAGE);
  EXPECT_TRUE(f.Label6->Font().Underline);
  EXPECT_EQ(f.Label6->Cursor, crHandPoint);
  EXPECT_FALSE(f.BiosMemo->Visible());
  EXPECT_EQ(f.ViewOSInfoLabe->Font().Height, 16);
  EXPECT_EQ(f.ImageList1->Count(), 4);
  EXPECT_EQ(f.OpenTicketTime->Interval(), 500u);
  EXPECT_TRUE(f.OpenTicketTime->Enabled());
  // Sockets are started once when the window is created; the closing tests check the matching
  // single stop.
  EXPECT_EQ(sys.SocketsStarted, 1);
  EXPECT_EQ(gAppPath, folder.Path());
  EXPECT_EQ(gHelpTicketIni, folder.Path() + "helpTicket.ini");
}

TEST_F(MainFrmTest, TheProgramCreatesTheFourWindowsInOrderAndTheFirstIsMain)
{
  // A hook with an empty body, so that pumping messages during the run has no side effects.
  gui->OnProcessMessages = [] {};
  // Closing right away lets Run return.
  RunProgram();
  // The forms are listed in creation order, and the test expects the first one created to become
  // the main form.
  const auto& forms = Application().Forms();
  ASSERT_EQ(forms.size(), 4u);
  EXPECT_EQ(forms[0], MainFrm);
  EXPECT_EQ(forms[1], frmShowhwInfo);
  EXPECT_EQ(forms[2], SelectDriverPackFrm);
  EXPECT_EQ(forms[3], UploadHelpFileFrm);
  EXPECT_EQ(Application().MainForm(), MainFrm);
  EXPECT_EQ(frmShowhwInfo->Width(), 860);
  EXPECT_EQ(frmShowhwInfo->Position, poMainFormCenter);
  EXPECT_EQ(SelectDriverPackFrm->BorderStyle, bsNone);
  EXPECT_EQ(UploadHelpFileFrm->Width(), 320);
  EXPECT_EQ(UploadHelpFileFrm->Height(), 65);
  // ShownForms records the order in which forms are shown; the main window must come first.
  ASSERT_FALSE(gui->ShownForms.empty());
  EXPECT_EQ(gui->ShownForms[0], MainFrm);
}

// The first window makes the file empty. After NewApplication discards that window, the file is
// given ticket content, and a second window must leave that content byte for byte as it is.
TEST_F(MainFrmTest, HelpTicketIniIsCreatedEmptyOnceThenLeftAlone)
{
  const std::string ini = folder.Path() + "helpTicket.ini";
  Create();
  ASSERT_TRUE(platform::FileExists(ini));
  EXPECT_EQ(test::ReadWholeFile(ini), "");
  gui.NewApplication();

  const std::string tickets = "[Tickets]\r\n0123456789abcdef0123456789abcdef=1\r\n";
  test::WriteWholeFile(ini, tickets);
  Create();
  EXPECT_EQ(test::ReadWholeFile(ini), tickets);
}

TEST_F(MainFrmTest, HelpTicketIniIsNeverMadeThroughALinkPlantedAtItsName)
{
  // A link whose target does not exist yet reads as no file, but making the
  // file through it would write outside the program folder.
  test::TempFolder outside;
  const std::string target = outside.Path() + "planted.ini";
  const std::string ini = folder.Path() + "helpTicket.ini";
  // The link has to exist before the window starts; if it could not be made, the test would prove
  // nothing.
  ASSERT_EQ(symlink(target.c_str(), ini.c_str()), 0);
  Create();
  EXPECT_FALSE(platform::FileExists(target));
  struct stat st {};
  // lstat reads the link itself and not its target, so this confirms the link is still in place
  // and was not replaced by a regular file.
  ASSERT_EQ(lstat(ini.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// PostDriverInstalled is set while the window exists and cleared once NewApplication destroys it,
// so the workers' hand-over lasts exactly as long as the window.
TEST_F(MainFrmTest, TheWorkersHandOverGoesWithTheWindow)
{
  Create();
  EXPECT_TRUE(dl.PostDriverInstalled);
  gui.NewApplication();
  EXPECT_FALSE(dl.PostDriverInstalled);
}

TEST_F(MainFrmTest, OverviewIsShownFirstWithItsSelectedPicture)
{
  TestMainFrm& f = Create();
  EXPECT_EQ(VisiblePage(), "OverViewPanel ");
  EXPECT_TRUE(f.Overview_1->Visible());
  EXPECT_FALSE(f.Overview_2->Visible());
  EXPECT_FALSE(f.Overview_3->Visible());
  EXPECT_TRUE(f.InstDriver_2->Visible());
  EXPECT_FALSE(f.InstDriver_1->Visible());
  EXPECT_EQ(f.OverViewPanel->Align(), alClient);
  // Showing the overview page starts no device scan.
  EXPECT_EQ(Scans(), 0);
}

// Each button has three pictures: selected, normal and hover. Clicking the hover picture must show
// only that button's page and selected picture, and leave every other button on its normal
// picture.
TEST_F(MainFrmTest, EachPageButtonLeavesOnlyItsPageAndSelectedPicture)
{
  TestMainFrm& f = Create();
  struct Button {
    Image* selected;
    Image* normal;
    Image* hover;
    Panel* page;
  };
  const Button buttons[] = {
      {f.Overview_1, f.Overview_2, f.Overview_3, f.OverViewPanel},
      {f.InstDriver_1, f.InstDriver_2, f.InstDriver_3, f.InstallPanel},
      {f.Uninstall_1, f.Uninstall_2, f.Uninstall_3, f.UninstallPanel},
      {f.Help_1, f.Help_2, f.Help_3, f.HelpPanel},
      {f.Backup_1, f.Backup_2, f.Backup_3, f.BackupPanel},
  };
  for (const auto& chosen : buttons) {
    SCOPED_TRACE(chosen.hover->Name);
    chosen.normal->MouseEnter();  // the way a real click arrives
    chosen.hover->Click();
    EXPECT_EQ(VisiblePage(), chosen.page->Name + " ");
    EXPECT_EQ(chosen.page->Align(), alClient);
    for (const auto& b : buttons) {
      // Comparing the addresses of the rows tells the chosen button apart from the others.
      EXPECT_EQ(b.selected->Visible(), &b == &chosen);
      EXPECT_EQ(b.normal->Visible(), &b != &chosen);
      EXPECT_FALSE(b.hover->Visible());
    }
    // Leaving the chosen button keeps its selected picture.
    chosen.hover->MouseLeave();
    EXPECT_TRUE(chosen.selected->Visible());
    EXPECT_FALSE(chosen.normal->Visible());
  }
}

// Trace: the first install visit scans (1), a second visit does not (still 1), and two clicks on
// the scan button from the overview page scan each time (3). That click also leaves the install
// page showing.
TEST_F(MainFrmTest, InstallScansOnTheFirstVisitOnlyAndTheScanButtonAlways)
{
  TestMainFrm& f = Create();
  f.InstDriver_3->Click();
  EXPECT_EQ(Scans(), 1);
  f.Overview_3->Click();
  f.InstDriver_3->Click();
  EXPECT_EQ(Scans(), 1);
  f.Overview_3->Click();
  f.ScanDriver_2->Click();
  f.ScanDriver_2->Click();
  EXPECT_EQ(Scans(), 3);
  EXPECT_EQ(VisiblePage(), "InstallPanel ");
  EXPECT_TRUE(f.InstDriver_1->Visible());
  EXPECT_EQ(f.ScaningPanel->Align(), alClient);
  EXPECT_EQ(f.ShowScanResultPanel->Align(), alClient);
}

// A fresh window is made for each of the three pages. scansBefore is needed because the device
// call count keeps adding up across windows.
TEST_F(MainFrmTest, PagesThatNeedTheScanShowItsProgressFirst)
{
  for (int which = 0; which < 3; ++which) {
    TestMainFrm& f = Create();
    const int scansBefore = Scans();
    Image* hover = which == 0 ? f.Uninstall_3 : which == 1 ? f.Backup_3 : f.Help_3;
    Panel* page = which == 0 ? f.UninstallPanel : which == 1 ? f.BackupPanel : f.HelpPanel;
    SCOPED_TRACE(page->Name);
    hover->Click();
    EXPECT_EQ(Scans(), scansBefore + 1);
    // The hook in SetUp saw the install page during the scan, so its progress is shown there
    // before the chosen page takes over.
    EXPECT_TRUE(installPanelShownDuringScan);
    EXPECT_EQ(VisiblePage(), page->Name + " ");
    EXPECT_TRUE(f.InstDriver_2->Visible());  // the installation button stays normal
    // A second click on the same page does not start another scan.
    hover->Click();
    EXPECT_EQ(Scans(), scansBefore + 1);
    // Discards this window so the next pass starts from a new one.
    gui.NewApplication();
  }
}

// Trace: two backup clicks with an empty list give 2 refreshes; after a row is added, another
// click stays at 2; an overview click never refreshes.
TEST_F(MainFrmTest, BackupRefreshesTheRestoreListWhileItHasNoRows)
{
  TestMainFrm& f = Create();
  f.Backup_3->Click();
  f.Backup_3->Click();
  EXPECT_EQ(f.refreshes, 2);
  // Swaps in a new list view owned by the window and gives it one row, so the restore list is no
  // longer empty.
  f.ResListView = new ListView(&f);
  f.ResListView->AddItem()->SetCaption("2026-12-14");
  f.Backup_3->Click();
  EXPECT_EQ(f.refreshes, 2);
  f.Overview_3->Click();
  EXPECT_EQ(f.refreshes, 2);
}

// While gScanning is set, hovering still swaps the pictures, but a click is ignored: the page
// stays on the overview and no scan starts.
TEST_F(MainFrmTest, ClicksDuringAScanAreDroppedButHoverStillSwaps)
{
  TestMainFrm& f = Create();
  gScanning = -1;  // a scan runs
  f.Help_2->MouseEnter();
  EXPECT_TRUE(f.Help_3->Visible());
  EXPECT_FALSE(f.Help_2->Visible());
  f.Help_3->Click();
  EXPECT_EQ(VisiblePage(), "OverViewPanel ");
  EXPECT_EQ(Scans(), 0);
  f.Help_3->MouseLeave();
  EXPECT_TRUE(f.Help_2->Visible());
  EXPECT_FALSE(f.Help_3->Visible());
}

// For each pair, entering the normal picture shows the hover picture, and only leaving the hover
// picture brings the normal one back.
TEST_F(MainFrmTest, PicturePairsSwapOnEnterAndLeave)
{
  TestMainFrm& f = Create();
  const std::pair<Image*, Image*> pairs[] = {{f.ExitImg2, f.ExitImg1}, {f.ScanDriver_1, f.ScanDriver_2},
                                             {f.Backup_2, f.Backup_3}};
  for (const auto& [normal, hover] : pairs) {
    SCOPED_TRACE(normal->Name);
    EXPECT_TRUE(normal->Visible());
    EXPECT_FALSE(hover->Visible());
    normal->MouseEnter();
    EXPECT_FALSE(normal->Visible());
    EXPECT_TRUE(hover->Visible());
    // The normal picture's leave (it is hidden now) changes nothing.
    normal->MouseLeave();
    EXPECT_TRUE(hover->Visible());
    hover->MouseLeave();
    EXPECT_TRUE(normal->Visible());
    EXPECT_FALSE(hover->Visible());
  }
  // Only the hover picture carries the click.
  EXPECT_FALSE(static_cast<bool>(f.ScanDriver_1->OnClick));
  EXPECT_TRUE(static_cast<bool>(f.ScanDriver_2->OnClick));
  // The selected picture has no events.
  EXPECT_FALSE(static_cast<bool>(f.Overview_1->OnMouseEnter));
  EXPECT_FALSE(static_cast<bool>(f.Overview_1->OnClick));
}

// Trace: with the flag at 0, a tick changes nothing. With the flag set to -1, a tick opens the
// help page and resets the flag to 0.
TEST_F(MainFrmTest, TheTimerOpensTheHelpPageOnceWhenAsked)
{
  TestMainFrm& f = Create();
  EXPECT_EQ(OpenHelpRequestFlag, 0);
  gui->TickTimers();
  EXPECT_EQ(VisiblePage(), "OverViewPanel ");
  OpenHelpRequestFlag = -1;
  gui->TickTimers();
  EXPECT_EQ(OpenHelpRequestFlag, 0);
  EXPECT_EQ(VisiblePage(), "HelpPanel ");
  EXPECT_TRUE(f.Help_1->Visible());

  // During a scan the flag is cleared and the switch dropped.
  f.Overview_3->Click();
  gScanning = -1;  // a scan runs
  OpenHelpRequestFlag = -1;
  gui->TickTimers();
  EXPECT_EQ(OpenHelpRequestFlag, 0);
  EXPECT_EQ(VisiblePage(), "OverViewPanel ");
}

// DragCount counts window drags begun. Left presses on the background, the logo and the window
// itself give 3; right and middle presses add none.
TEST_F(MainFrmTest, OnlyTheLeftButtonDragsFromBackgroundAndLogo)
{
  TestMainFrm& f = Create();
  f.MainImg->MouseDown(mbLeft, 100, 300);
  f.Image6->MouseDown(mbLeft, 5, 5);
  f.MouseDown(mbLeft, 1, 1);
  EXPECT_EQ(gui->DragCount, 3);
  f.MainImg->MouseDown(mbRight, 100, 300);
  f.Image6->MouseDown(mbMiddle, 5, 5);
  EXPECT_EQ(gui->DragCount, 3);
}

// The mail line has no action. The website line opens the home page with the window as owner and
// shows no message box.
TEST_F(MainFrmTest, WebsiteLineOpensTheHomePageAndTheMailLineDoesNothing)
{
  TestMainFrm& f = Create();
  f.Label7->Click();
  EXPECT_TRUE(sys.Executed.empty());
  f.Label6->Click();
  ASSERT_EQ(sys.Executed.size(), 1u);
  EXPECT_EQ(sys.Executed[0], QV_HOME_PAGE);
  EXPECT_EQ(sys.ExecuteOwners[0], f.Handle());
  EXPECT_TRUE(gui->Boxes.empty());
}

// Closing loops while workers remain: each round pumps messages and sleeps 200 ms. Trace: 3
// workers, and each pump removes one, so there are 3 pumps and three 200 ms sleeps, then sockets
// stop once and the application terminates.
TEST_F(MainFrmTest, ClosingWaitsForTheWorkersWhileProcessingMessagesThenStopsSockets)
{
  TestMainFrm& f = Create();
  // Three workers still busy; each leaves while the window processes messages.
  {
    // ThreadCount is changed under StateLock, the same lock the message hook takes below.
    std::lock_guard<std::mutex> hold(dl.StateLock);
    dl.ThreadCount = 3;
  }
  int processed = 0;
  gui->OnProcessMessages = [&] {
    ++processed;
    std::lock_guard<std::mutex> hold(dl.StateLock);
    --dl.ThreadCount;
  };
  // Entering first shows the hover exit picture, which is the one that carries the click.
  f.ExitImg2->MouseEnter();
  f.ExitImg1->Click();
  EXPECT_EQ(processed, 3);
  EXPECT_EQ(sys.Sleeps, (std::vector<uint32_t>{200, 200, 200}));
  EXPECT_EQ(sys.SocketsStopped, 1);
  EXPECT_TRUE(Application().Terminated());
  // An ordinary close is not a hand-over.
  EXPECT_FALSE(f.HandedOver());
  // A second close does not shut down twice.
  f.Close();
  EXPECT_EQ(sys.SocketsStopped, 1);
}

// A preparing worker whose request is still under way is waited for as the
// download workers are, with the window alive.
TEST_F(MainFrmTest, ClosingAlsoWaitsForAPreparingWorker)
{
  // The same loop also waits on PreparingCount: 2 pending requests give 2 pumps and two 200 ms
  // sleeps before sockets stop.
  TestMainFrm& f = Create();
  dl.PreparingCount = 2;
  int processed = 0;
  gui->OnProcessMessages = [&] {
    ++processed;
    --dl.PreparingCount;
  };
  f.Close();
  EXPECT_EQ(processed, 2);
  EXPECT_EQ(sys.Sleeps, (std::vector<uint32_t>{200, 200}));
  EXPECT_EQ(sys.SocketsStopped, 1);
}

// Six real workers start at creation. Closing must end them all and release every thread held,
// well within their one-second wait.
TEST_F(MainFrmTest, StartUpRunsSixRealWorkersAndClosingEndsThemAll)
{
  dl.StartUpWorkers = 6;
  TestMainFrm& f = Create();
  // Each worker registers as it starts.
  for (int i = 0; i < 500 && DownloadThreadCount(dl) < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(DownloadThreadCount(dl), 6);
  EXPECT_EQ(DownloadWorkerThreadsHeld(dl), 6);
  // The workers' one-second wait ends at the close: it does not hold it up.
  const auto closing = std::chrono::steady_clock::now();
  f.Close();
  const auto closeMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing).count();
  EXPECT_EQ(DownloadThreadCount(dl), 0);
  EXPECT_EQ(DownloadWorkerThreadsHeld(dl), 0);
  // Closing in under 500 ms shows the close interrupts the workers' one-second wait rather than
  // waiting it out.
  EXPECT_LT(closeMs, 500);
}

// The window thread does not wait for the workers' spaced start, and a close
// while they are still spacing it ends them all.
TEST_F(MainFrmTest, StartUpDoesNotWaitForTheWorkersAndAnEarlyCloseEndsThemAll)
{
  dl.StartUpWorkers = 6;
  using Ms = std::chrono::milliseconds;
  const auto t0 = std::chrono::steady_clock::now();
  // Milliseconds passed since t0, so creation and the whole test can each be timed.
  auto since = [&] { return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0).count(); };
  TestMainFrm& f = Create();
  const auto created = since();
  // Six workers 100 ms apart took the window thread 600 ms.
  EXPECT_LT(created, 300);
  // All six threads are already held when creation returns, even though their start is spaced out.
  EXPECT_EQ(DownloadWorkerThreadsHeld(dl), 6);
  f.Close();
  EXPECT_EQ(DownloadThreadCount(dl), 0);
  EXPECT_EQ(DownloadWorkerThreadsHeld(dl), 0);
  // Start-up plus the early close together finish within 3 s.
  EXPECT_LT(since(), 3000);
}

// The exact message value shows one "Successful" box; the next number up is posted too and
// produces no box.
TEST_F(MainFrmTest, DriverInstalledMessageReachesItsHandler)
{
  TestMainFrm& f = Create();
  f.Post(WM_DRIVERINSTALLED, 0, 0);
  f.Post(WM_DRIVERINSTALLED + 1, 0, 0);
  Application().ProcessMessages();
  ASSERT_EQ(gui->Boxes.size(), 1u);
  EXPECT_EQ(gui->Boxes[0].Caption, "Successful");
}

// Without the module, only Setupapi.dll is loaded, the overview shows the OS line alone, the memo
// stays empty and the firmware function is never called.
TEST_F(MainFrmTest, FirmwareLinesNeedKernel32)
{
  test::SysFakeFirmwareTable firmware;
  firmware.module = false;
  TestMainFrm& f = Create();
  EXPECT_EQ(sys.Loaded, (std::vector<std::string>{"Setupapi.dll"}));
  EXPECT_EQ(f.ViewOSInfoLabe->Caption(), OverviewOSLine(gOSProductName, gOSBits, gOSServicePack));
  EXPECT_TRUE(f.BiosMemo->Lines().empty());
  EXPECT_EQ(firmware.calls, 0);
  gui.NewApplication();

  // Kernel32 without the function: the three lines with nothing after them.
  firmware.module = true;
  firmware.function = false;
  TestMainFrm& g = Create();
  EXPECT_EQ(g.ViewOSInfoLabe->Caption(), OverviewOSLine(gOSProductName, gOSBits, gOSServicePack) +
                                             "\r\n\r\nManufacturer: \r\n\r\nSystem Model: \r\n\r\nProcessor:    ");
  EXPECT_FALSE(g.BiosMemo->Lines().empty());
}

// Windows of the other width: the other build is started from the program
// folder, the shut-down runs once and the window is never shown.
TEST_F(MainFrmTest, OtherWidthHandsOverWithoutShowingTheWindow)
{
  // Pointer size gives this build's width; the explorer.exe written below is made to read as the
  // other width.
  const bool own64 = sizeof(void*) == 8;
  // explorer.exe of the other width in a fake Windows folder.
  std::string pe(400, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 64;
  pe[64] = 'P';
  pe[65] = 'E';
  pe[64 + 4 + 16] = static_cast<char>(own64 ? 0xE0 : 0xF0);
  test::WriteWholeFile(folder.Path() + "win\\explorer.exe", pe);
  test::SysFakeShellFolders shell;
  shell.windowsFolder = folder.Path() + "win";

  frm = nullptr;
  Application().CreateForm(frm, dl);
  // The OS width is taken from that explorer.exe, so it comes out as the width this build is not.
  ASSERT_EQ(gOSBits, own64 ? 32 : 64);
  ASSERT_EQ(sys.Executed.size(), 1u);
  // The build matching the OS width is started from the program folder, with the window as owner.
  EXPECT_EQ(sys.Executed[0], folder.Path() + (own64 ? "Quorvalinde-32.exe" : "Quorvalinde-64.exe"));
  EXPECT_EQ(sys.ExecuteOwners[0], frm->Handle());
  EXPECT_TRUE(frm->HandedOver());
  EXPECT_EQ(sys.SocketsStopped, 1);
  EXPECT_TRUE(Application().Terminated());
  // Run returns at once because the application is already terminated, so no form is ever shown.
  Application().Run();
  EXPECT_TRUE(gui->ShownForms.empty());
  // Closing later does not shut down a second time.
  frm->Close();
  EXPECT_EQ(sys.SocketsStopped, 1);
}

// Without an explorer.exe of the other width, nothing is started, the window is not handed over
// and sockets stay open.
TEST_F(MainFrmTest, SameWidthRunsNormally)
{
  Create();
  EXPECT_TRUE(sys.Executed.empty());
  EXPECT_FALSE(frm->HandedOver());
  EXPECT_FALSE(Application().Terminated());
  EXPECT_EQ(sys.SocketsStopped, 0);
}

// Six upload rows are linked through Next: each is hidden, aligned to the top and has no owner.
// The twenty help labels are owned by the window, have no parent, and none are in use yet.
TEST_F(MainFrmTest, StartUpMakesSixHiddenFileRowsAndTwentyHiddenViewLabels)
{
  TestMainFrm& f = Create();
  EXPECT_EQ(f.gUploadFileMax, 6);
  int rows = 0;
  // Walks the linked rows and counts them; the loop ends at a null Next.
  for (TUploadFileRow* row = f.gUploadFileRows; row; row = row->Next, ++rows) {
    SCOPED_TRACE(rows);
    EXPECT_FALSE(row->Panel->Visible());
    EXPECT_EQ(row->Panel->Align(), alTop);
    EXPECT_EQ(row->Panel->Height(), 38);
    EXPECT_EQ(row->Panel->Owner(), nullptr);
    EXPECT_EQ(row->Icon->Parent(), row->Panel);
    EXPECT_EQ(row->Icon->Width(), 32);
    EXPECT_TRUE(row->Icon->Stretch);
    EXPECT_EQ(row->NameLabel->Left(), 38);
    EXPECT_EQ(row->NameLabel->Caption(), "");
    EXPECT_EQ(row->CancelLabel->Caption(), "Cancel");
    EXPECT_EQ(row->CancelLabel->Left(), 255);
    EXPECT_EQ(row->CancelLabel->Font().Color, clBlue);
    EXPECT_TRUE(row->CancelLabel->Font().Underline);
    EXPECT_EQ(row->CancelLabel->Cursor, crHandPoint);
    EXPECT_TRUE(static_cast<bool>(row->CancelLabel->OnClick));
  }
  EXPECT_EQ(rows, 6);
  EXPECT_EQ(f.gUserHelpLabelMax, 20);
  EXPECT_EQ(f.gUserHelpLabelUsed, 0);
  for (Label* label : f.gUserHelpLabels) {
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Owner(), &f);
    EXPECT_EQ(label->Parent(), nullptr);
    EXPECT_FALSE(label->Visible());
  }
}

// The line is the product name, the width in brackets and the service pack. An empty pack still
// leaves the space that follows the bracket.
TEST(MainFrmText, OSLineWithAndWithoutServicePack)
{
  EXPECT_EQ(OverviewOSLine("Windows 7 Professional", 64, "Service Pack 1"),
            "Windows 7 Professional [64-bit] Service Pack 1");
  EXPECT_EQ(OverviewOSLine("Windows 10 Pro", 32, ""), "Windows 10 Pro [32-bit] ");
}

// SMBIOS system and baseboard strings as input, and the manufacturer and model expected in the
// overview text.
struct FirmwareCase {
  const char* sysMaker;
  const char* sysModel;
  const char* boardMaker;
  const char* boardProduct;
  const char* maker;
  const char* model;
};

class MainFrmFirmwareLines : public ::testing::TestWithParam<FirmwareCase> {};

// Each system string that contains "unknow" in any letter case is replaced by its baseboard
// counterpart, separately for maker and model. Per the cases, an empty system string is kept as it
// is, and "unkno" does not match.
TEST_P(MainFrmFirmwareLines, UnknowInAnyCaseFallsBackToTheBaseboardIndependently)
{
  const FirmwareCase& c = GetParam();
  auto info = std::make_unique<TSmbiosInfo>();
  // Zeroing makes every field that is not filled an empty string; strcpy then writes into the
  // zeroed fields.
  std::memset(info.get(), 0, sizeof(TSmbiosInfo));
  std::strcpy(info->System.Manufacturer, c.sysMaker);
  std::strcpy(info->System.ProductName, c.sysModel);
  std::strcpy(info->Baseboard.Manufacturer, c.boardMaker);
  std::strcpy(info->Baseboard.Product, c.boardProduct);
  std::strcpy(info->Processor.ProcessorVersion, "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
  EXPECT_EQ(OverviewFirmwareLines(*info), std::string("\r\n\r\nManufacturer: ") + c.maker +
                                              "\r\n\r\nSystem Model: " + c.model +
                                              "\r\n\r\nProcessor:    Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainFrmFirmwareLines,
    ::testing::Values(FirmwareCase{"Contoso Ltd.", "Alpha 13", "BoardCo", "B-1", "Contoso Ltd.", "Alpha 13"},
                      FirmwareCase{"System manufacturer UNKNOWN", "Alpha 13", "BoardCo", "B-1", "BoardCo", "Alpha 13"},
                      FirmwareCase{"Contoso Ltd.", "To be filled: Unknow", "BoardCo", "B-1", "Contoso Ltd.", "B-1"},
                      FirmwareCase{"uNkNoWn", "unknown", "", "", "", ""},
                      FirmwareCase{"", "", "BoardCo", "B-1", "", ""},
                      FirmwareCase{"unkno", "Alpha", "BoardCo", "B-1", "unkno", "Alpha"}));

// With every field zero, each of the three labels is followed by nothing.
TEST(MainFrmText, WithoutFirmwareDataTheThreeLinesStayEmpty)
{
  auto info = std::make_unique<TSmbiosInfo>();
  std::memset(info.get(), 0, sizeof(TSmbiosInfo));
  EXPECT_EQ(OverviewFirmwareLines(*info), "\r\n\r\nManufacturer: \r\n\r\nSystem Model: \r\n\r\nProcessor:    ");
}

// The hand-over happens only when the OS width is known and differs from this build's width. Only
// then is exe set to the build of the OS width; otherwise exe keeps its old value. An OS width of
// 0 never hands over.
TEST(MainFrmHandOver, OnlyTheOtherWidthHandsOver)
{
  struct Case {
    int32_t os, own;
    bool hand;
    const char* exe;
  };
  const Case cases[] = {
      {64, 32, true, "Quorvalinde-64.exe"}, {32, 64, true, "Quorvalinde-32.exe"}, {64, 64, false, ""},
      {32, 32, false, ""},                  {0, 32, false, ""},                    {0, 64, false, ""},
  };
  for (const auto& c : cases) {
    std::string exe = "unchanged";
    EXPECT_EQ(HandOverTarget(c.os, c.own, exe), c.hand) << c.os << "/" << c.own;
    if (c.hand) EXPECT_EQ(exe, c.exe);
    else EXPECT_EQ(exe, "unchanged");
  }
}

}  // namespace
}  // namespace qv
