// The driver-selection window on the headless backend, against a loopback
// peer or the stand-in service: its states, the query and its dialogs, the
// job start and the progress timer; and the download state it shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/devicescan.h"
#include "core/downloadjob.h"
#include "core/downloadstate.h"
#include "core/http.h"
#include "core/sysinfo.h"
#include "forms/mainfrm.h"
#include "forms/selectdriverpackfrm.h"
#include "platform/devices.h"
#include "platform/platform.h"
#include "support/download_support.h"
#include "support/held_request.h"
#include "support/http_service_process.h"
#include "support/http_test_peer.h"
#include "support/stored_text.h"
#include "support/temp_dir.h"
#include "support/ui_fakes.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

using namespace ui;

const char kTimedOutText[] = "   Timed out, click the button to retry.";
const char kNoDriverText[] =
    "   Unable to find the driver for this device, you can click here to seek assistance from our support team.";

using test::Encode;
using test::MultiString;

// Job tokens as the service hands them out.
const char kSignA[] = "0123456789abcdef0123456789abcdef";
const char kSignB[] = "fedcba9876543210FEDCBA9876543210";

void SetSlot(TScanDeviceInfo& d, int32_t slot, const std::string& text)
{
  std::memset(d.Text[slot], 0, kScanSlotSize);
  std::memcpy(d.Text[slot], text.data(), text.size());
}

std::string Reply(const std::string& body)
{
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Item(const std::string& dprid, const std::string& hwId, const std::string& extra = std::string())
{
  return "<DriverItem><DPRid>" + dprid + "</DPRid><hwId>" + Encode(hwId) +
         "</hwId><DriverType>Network%20adapters</DriverType><Recommend>1</Recommend><HaveMaxOSVer>0</HaveMaxOSVer>"
         "<Language>English</Language><ServerIP>http%3A%2F%2F127.0.0.1%3A9%2Fdownload.php</ServerIP>"
         "<ClientSign>0123456789abcdef0123456789abcdef</ClientSign>" +
         extra + "</DriverItem>";
}

const std::string kTwoItems =
    "<?xml version=\"1.0\"?><Document>" +
    Item("1001", "PCI\\VEN_51AB&DEV_0001",
         "<DriverTimeVer><DriverTime>06%2F21%2F2018</DriverTime><DriverVer>12.15.22.3</DriverVer></DriverTimeVer>"
         "<DriverTimeVer><DriverTime>03%2F02%2F2016</DriverTime><DriverVer>12.10.1.0</DriverVer></DriverTimeVer>"
         "<infFiles><infFilePath>x64%5C</infFilePath><intFineName>a.inf</intFineName></infFiles>"
         "<infFiles><infFilePath></infFilePath><intFineName>b.inf</intFineName></infFiles>") +
    Item("1002", "PCI\\VEN_51AB") + "</Document>";

// The window with the pack preparation replaced by a script.
class TestSelectFrm : public TSelectDriverPackFrm {
 public:
  using TSelectDriverPackFrm::TSelectDriverPackFrm;
  struct Job {
    std::string server, dprid, sign, infFiles, hwId;
  };
  std::vector<Job> jobs;
  // Runs in place of the preparation when set.
  std::function<void()> prepare;

 protected:
  void StartPackPreparation(const std::string& ServerUrl, const std::string& DPRid, const std::string& ClientSign,
                            const std::string& infFiles, const std::string& hwId) override
  {
    jobs.push_back({ServerUrl, DPRid, ClientSign, infFiles, hwId});
    if (prepare) {
      prepare();
    } else {
      TSelectDriverPackFrm::StartPackPreparation(ServerUrl, DPRid, ClientSign, infFiles, hwId);
    }
  }
};

class SelectDriverTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    savedDevices_ = gScanDevices;
    saved_ = {gKernel32Ver, gUser32Ver, gKernel64Ver, gUser64Ver};
    savedBits_ = gOSBits;
    devices_.reset(new TScanDeviceInfo[3]);
    std::memset(devices_.get(), 0, sizeof(TScanDeviceInfo) * 3);
    gScanDevices = devices_.get();
    // 0: a friendly name and both ID lists; 1: a description only and no
    // compatible IDs.
    SetSlot(devices_[0], kSlotFriendlyName, Encode("Virtual Net Card") + "%00");
    SetSlot(devices_[0], kSlotDeviceDesc, Encode("PCI Device") + "%00");
    SetSlot(devices_[0], kSlotHardwareId, MultiString({"PCI\\VEN_51AB&DEV_0001", "PCI\\VEN_51AB"}));
    SetSlot(devices_[0], kSlotCompatibleIds, MultiString({"PCI\\CC_0200"}));
    SetSlot(devices_[1], kSlotDeviceDesc, Encode("Base System Device") + "%00");
    SetSlot(devices_[1], kSlotHardwareId, MultiString({"PCI\\VEN_51AB&DEV_0002"}));
    gKernel32Ver = "6.1.7601.17514 (win7sp1_rtm.101119-1850)";
    gUser32Ver = "6.1.7601.17514 (win7sp1_rtm.101119-1850)";
    gKernel64Ver = "";
    gUser64Ver = "6.1.7601.17514";
    gOSBits = 64;
    SetupDownloadState(dl, 0);
    frm = new TestSelectFrm(dl);
  }
  void TearDown() override
  {
    delete frm;
    gScanDevices = savedDevices_;
    gKernel32Ver = saved_[0];
    gUser32Ver = saved_[1];
    gKernel64Ver = saved_[2];
    gUser64Ver = saved_[3];
    gOSBits = savedBits_;
    OpenHelpRequestFlag = 0;
  }

  // PrepareForDevice, then the first TimerShow tick.
  void Open(int32_t index)
  {
    frm->PrepareForDevice(index);
    frm->TimerShow->Tick();
  }
  std::vector<std::string> Captions() const
  {
    std::vector<std::string> c;
    for (int i = 0; i < frm->ListViewSelectDriver->Count(); ++i) c.push_back(frm->ListViewSelectDriver->Item(i)->Caption());
    return c;
  }
  void SelectRow(int i)
  {
    frm->ListViewSelectDriver->SelectedFromUser(i);
    frm->ListViewSelectDriver->Click();
  }
  void ExpectButtons(bool install, bool cancel, bool list)
  {
    EXPECT_EQ(frm->ButDownLoadDriver->Enabled(), install);
    EXPECT_EQ(frm->ButCancel->Enabled(), cancel);
    EXPECT_EQ(frm->ListViewSelectDriver->Enabled(), list);
  }
  void SetActiveCount(int32_t n)
  {
    std::lock_guard<std::mutex> hold(dl.StateLock);
    dl.ActiveCount = n;
  }

  // A fresh download record for each test; it outlives the window.
  TDriverPackDownLoad dl;
  nogui::ScopedNoGui gui;
  test::FakeProcess sys;
  TestSelectFrm* frm = nullptr;

 private:
  std::unique_ptr<TScanDeviceInfo[]> devices_;
  TScanDeviceInfo* savedDevices_ = nullptr;
  std::vector<std::string> saved_;
  int32_t savedBits_ = 0;
};

TEST_F(SelectDriverTest, ControlsAtTheirPlacesWithTheirSettings)
{
  EXPECT_EQ(frm->BorderStyle, bsNone);
  EXPECT_EQ(frm->Position, poMainFormCenter);
  struct Place {
    Control* c;
    int l, t, w, h;
  };
  const Place places[] = {
      {frm, 0, 0, 860, 580},
      {frm->Panel1, 0, 0, 860, 48},
      {frm->Image1, 0, 0, 860, 48},
      {frm->hwNameTitleLabDl, 12, 12, 750, 26},
      {frm->CloseImg_1, 822, 13, 13, 13},
      {frm->CloseImg_2, 822, 13, 13, 13},
      {frm->Panel2, 0, 48, 860, 532},
      {frm->ListViewSelectDriver, 0, 0, 860, 165},
      {frm->Panel3, 0, 165, 860, 259},
      {frm->DlFileProessBar, 0, 0, 860, 20},
      {frm->ButDownLoadDriver, 218, 202, 180, 25},
      {frm->ButCancel, 411, 202, 180, 25},
      {frm->DownloadSetpLab, 0, 242, 860, 17},
      {frm->Panel4, 0, 424, 860, 108},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.c->Name);
    EXPECT_EQ(p.c->Left(), p.l);
    EXPECT_EQ(p.c->Top(), p.t);
    EXPECT_EQ(p.c->Width(), p.w);
    EXPECT_EQ(p.c->Height(), p.h);
  }
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    Label* f = frm->FileNameLab(n);
    Label* p = frm->ProcessLab(n);
    EXPECT_EQ(f->Name, "FileNameLab" + std::to_string(n));
    EXPECT_EQ(p->Name, "ProcessLab" + std::to_string(n));
    EXPECT_EQ(f->Parent(), frm->Panel3);
    EXPECT_EQ(f->Left(), 9);
    EXPECT_EQ(f->Top(), 48 + 24 * (n - 1));
    EXPECT_EQ(f->Width(), 150);
    EXPECT_EQ(f->Height(), 15);
    EXPECT_EQ(p->Left(), 170);
    EXPECT_EQ(p->Top(), 48 + 24 * (n - 1));
    EXPECT_EQ(p->Width(), 670);
    EXPECT_EQ(p->Color(), 0x00FF00u);
    EXPECT_EQ(p->Font().Color, clWhite);
    EXPECT_FALSE(p->Transparent);
    EXPECT_EQ(p->Alignment, taCenter);
  }
  EXPECT_EQ(frm->FileNameLab1, frm->FileNameLab(1));
  EXPECT_EQ(frm->ProcessLab6, frm->ProcessLab(6));
  EXPECT_FALSE(frm->CloseImg_2->Visible());
  EXPECT_TRUE(frm->CloseImg_1->Visible());
  EXPECT_EQ(frm->hwNameTitleLabDl->Font().Color, clWhite);
  EXPECT_EQ(frm->hwNameTitleLabDl->Font().Height, 16);
  EXPECT_TRUE(frm->hwNameTitleLabDl->Font().Bold);
  EXPECT_EQ(frm->DownloadSetpLab->Font().Color, 0xFF00FFu);
  EXPECT_TRUE(frm->DownloadSetpLab->Font().Bold);

  const std::vector<std::pair<std::string, int>> columns = {
      {"ID", 50},      {"DriverTimeVer", 230}, {"Language", 120},   {"DPRid", 0},
      {"hwId", 290},   {"Type", 150},          {"Recommend", 0},    {"HaveMaxOSVer", 0},
      {"infFiles", 0}, {"DLServerIP", 0},      {"strClientSign", 0}};
  ASSERT_EQ(frm->ListViewSelectDriver->Columns().size(), columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(frm->ListViewSelectDriver->Columns()[i].Caption, columns[i].first);
    EXPECT_EQ(frm->ListViewSelectDriver->Columns()[i].Width, columns[i].second);
  }
  EXPECT_EQ(frm->ListViewSelectDriver->ViewStyle, vsReport);
  EXPECT_TRUE(frm->ListViewSelectDriver->RowSelect);
  EXPECT_TRUE(frm->ListViewSelectDriver->ReadOnly);

  EXPECT_EQ(frm->ButDownLoadDriver->Caption(), "Install Driver");
  EXPECT_EQ(frm->ButCancel->Caption(), "Cancel");
  EXPECT_EQ(frm->ButDownLoadDriver->Font().Height, 16);
  EXPECT_TRUE(frm->ButCancel->Font().Bold);
  ExpectButtons(false, false, true);
  EXPECT_EQ(frm->TimerShow->Interval(), 500u);
  EXPECT_FALSE(frm->TimerShow->Enabled());
  EXPECT_EQ(frm->ProcessTimer->Interval(), 1000u);
  EXPECT_TRUE(frm->ProcessTimer->Enabled());
}

TEST_F(SelectDriverTest, PrepareForDeviceTitlesAndResetsTheWindow)
{
  // Leftovers of an earlier device.
  frm->AddDriverItem(1, "1", "h", "t", "1", "0", "English", "", "", "", "");
  frm->ButDownLoadDriver->SetCaption("Install #1 Driver");
  frm->ButDownLoadDriver->SetEnabled(true);
  frm->ButCancel->SetEnabled(true);
  frm->ListViewSelectDriver->SetEnabled(false);
  frm->ProcessLab(3)->SetCaption("50%");
  dl.TotalFiles = 9;
  dl.DoneFiles = 4;
  WriteSlotFileName(dl, 2, "a.sys");
  WriteSlotStatus(dl, 6, "Installing ......");
  dl.SlotFraction[2] = 0.5;

  frm->PrepareForDevice(0);
  EXPECT_EQ(frm->hwNameTitleLabDl->Caption(), "Install Driver: Virtual Net Card");
  EXPECT_EQ(frm->ListViewSelectDriver->Count(), 0);
  EXPECT_EQ(frm->ButDownLoadDriver->Caption(), "Install Driver");
  ExpectButtons(false, false, true);
  EXPECT_TRUE(frm->TimerShow->Enabled());
  EXPECT_EQ(frm->ProcessLab(3)->Caption(), "");
  EXPECT_EQ(frm->ProcessLab(3)->Width(), 0);
  EXPECT_EQ(dl.TotalFiles, 0);
  EXPECT_EQ(dl.DoneFiles, 0);
  EXPECT_EQ(ReadSlotFileName(dl, 2), "");
  EXPECT_EQ(ReadSlotStatus(dl, 6), "");
  EXPECT_EQ(dl.SlotFraction[2].load(), 0.0);

  // Without a friendly name the description is the title.
  frm->PrepareForDevice(1);
  EXPECT_EQ(frm->hwNameTitleLabDl->Caption(), "Install Driver: Base System Device");
  EXPECT_EQ(frm->DeviceIndex(), 1);
}

TEST_F(SelectDriverTest, RowsInReplyOrderAndTheUrlSent)
{
  test::HttpTestPeer peer({{Reply(kTwoItems)}});
  frm->ServiceBase = peer.Url("/");
  frm->PrepareForDevice(1);
  EXPECT_FALSE(frm->ListLoaded());
  int before = gui->ProcessMessagesCount;
  frm->TimerShow->Tick();
  EXPECT_GT(gui->ProcessMessagesCount, before);  // painted before the query blocks
  EXPECT_FALSE(frm->TimerShow->Enabled());
  EXPECT_TRUE(gui->Boxes.empty());

  // Device 1 has no compatible IDs: its hardware IDs, "%00", then the
  // versions unencoded, blanks and parentheses as they are.
  std::string request = peer.Received();
  std::string line = request.substr(0, request.find("\r\n"));
  EXPECT_EQ(line, "GET /dldrivers.php?intOpt=1&hwId=PCI%5CVEN%5F51AB%26DEV%5F0002%00%00%00"
                  "&k32=6.1.7601.17514 (win7sp1_rtm.101119-1850)&u32=6.1.7601.17514 (win7sp1_rtm.101119-1850)"
                  "&k64=&u64=6.1.7601.17514&bit=64 HTTP/1.1");

  ASSERT_EQ(Captions(), (std::vector<std::string>{"#1", "#2"}));
  const auto& first = frm->ListViewSelectDriver->Item(0)->SubItems();
  const std::vector<std::string> expected = {
      "06/21/2018 12.15.22.3\r\n03/02/2016 12.10.1.0\r\n",
      "English",
      "1001",
      "PCI\\VEN_51AB&DEV_0001",
      "Network adapters",
      "1",
      "0",
      "x64\\a.inf\nb.inf\n",
      "http://127.0.0.1:9/download.php",
      "0123456789abcdef0123456789abcdef"};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(frm->ListViewSelectDriver->Item(1)->SubItems()[2], "1002");
  EXPECT_EQ(frm->ListViewSelectDriver->Item(1)->SubItems()[0], "");
  // Choosing.
  ExpectButtons(true, false, true);
  EXPECT_EQ(frm->ButDownLoadDriver->Caption(), "Install Driver");

  // Later ticks change nothing (the list was asked for once).
  frm->TimerShow->SetEnabled(true);
  frm->TimerShow->Tick();
  EXPECT_EQ(frm->ListViewSelectDriver->Count(), 2);

  // A row click names the row on the button; opening for the next device
  // sets it back.
  SelectRow(1);
  EXPECT_EQ(frm->ButDownLoadDriver->Caption(), "Install #2 Driver");
  SelectRow(0);
  EXPECT_EQ(frm->ButDownLoadDriver->Caption(), "Install #1 Driver");
  frm->ListViewSelectDriver->SelectedFromUser(-1);
  frm->ListViewSelectDriver->Click();
  EXPECT_EQ(frm->ButDownLoadDriver->Caption(), "Install #1 Driver");
  frm->PrepareForDevice(0);
  EXPECT_EQ(frm->ButDownLoadDriver->Caption(), "Install Driver");
}

// Each cell shows one line without control characters, whatever the service
// sends; the row keeps the texts as sent, and the job gets them so.
TEST_F(SelectDriverTest, CellsShowOneLineAndTheJobGetsTheTextsAsSent)
{
  const std::string timeVer1 =
      "<DriverTimeVer><DriverTime>01%2F02%2F2026</DriverTime><DriverVer>7.7.0.1</DriverVer></DriverTimeVer>";
  const std::string timeVer2 =
      "<DriverTimeVer><DriverTime>12%2F24%2F2025</DriverTime><DriverVer>7.6.9.0</DriverVer></DriverTimeVer>";
  const std::string infs =
      "<infFiles><infFilePath>x64%5C</infFilePath><intFineName>a.inf</intFineName></infFiles>"
      "<infFiles><infFilePath></infFilePath><intFineName>b.inf</intFineName></infFiles>";
  // Control characters percent-encoded in decoded values, and raw in values
  // taken as sent.
  const std::string controls =
      "<DriverItem><DPRid>1003</DPRid><hwId>PCI%5CVEN%5F51AB%0D%0A%26DEV%5F0003</hwId>"
      "<DriverType>System%09devices</DriverType><Recommend>1</Recommend><HaveMaxOSVer>0\r</HaveMaxOSVer>"
      "<Language>Multi%0Dlanguage%09%283%29</Language><ServerIP>http%3A%2F%2F127.0.0.1%3A9%2Fdl%09.php</ServerIP>"
      "<ClientSign>0123456789abcdef\t0123456789abcdef</ClientSign>"
      "<DriverTimeVer><DriverTime>01%2F02%2F2026%0D</DriverTime><DriverVer>7.7%090.1</DriverVer></DriverTimeVer>" +
      infs + "</DriverItem>";
  test::HttpTestPeer peer(
      {{Reply("<Document>" + Item("1001", "PCI\\VEN_51AB", timeVer1) +
              Item("1002", "PCI\\VEN_51AB", timeVer1 + timeVer2 + infs) + controls + "</Document>")}});
  frm->ServiceBase = peer.Url("/");
  Open(0);
  ListView* list = frm->ListViewSelectDriver;
  ASSERT_EQ(list->Count(), 3);

  // The visible columns: ID, DriverTimeVer, Language, hwId, Type.
  const std::vector<std::vector<std::string>> shown = {
      {"#1", "01/02/2026 7.7.0.1", "English", "PCI\\VEN_51AB", "Network adapters"},
      {"#2", "01/02/2026 7.7.0.1 12/24/2025 7.6.9.0", "English", "PCI\\VEN_51AB", "Network adapters"},
      {"#3", "01/02/2026  7.7 0.1", "Multi language (3)", "PCI\\VEN_51AB &DEV_0003", "System devices"},
  };
  for (int r = 0; r < 3; ++r) {
    const TListItem* item = list->Item(r);
    EXPECT_EQ((std::vector<std::string>{item->CellText(0), item->CellText(1), item->CellText(2), item->CellText(4),
                                        item->CellText(5)}),
              shown[static_cast<size_t>(r)]);
    // Every column, hidden ones too.
    for (int c = 0; c <= 10; ++c) {
      const std::string cell = item->CellText(c);
      EXPECT_EQ(std::count_if(cell.begin(), cell.end(),
                              [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }),
                0)
          << "row " << r << " column " << c << ": " << cell;
    }
  }
  EXPECT_EQ(list->Item(2)->CellText(8), "x64\\a.inf b.inf");
  EXPECT_EQ(list->Item(2)->CellText(9), "http://127.0.0.1:9/dl .php");
  EXPECT_EQ(list->Item(1)->SubItems()[0], "01/02/2026 7.7.0.1\r\n12/24/2025 7.6.9.0\r\n");
  EXPECT_EQ(list->Item(2)->SubItems()[1], "Multi\rlanguage\t(3)");

  SelectRow(2);
  frm->prepare = [this] { dl.SignState = 2; };
  frm->ButDownLoadDriver->Click();
  ASSERT_EQ(frm->jobs.size(), 1u);
  const auto& job = frm->jobs[0];
  EXPECT_EQ((std::vector<std::string>{job.server, job.dprid, job.sign, job.infFiles, job.hwId}),
            (std::vector<std::string>{"http://127.0.0.1:9/dl\t.php", "1003", "0123456789abcdef\t0123456789abcdef",
                                      "x64\\a.inf\nb.inf\n", "PCI\\VEN_51AB\r\n&DEV_0003"}));
}

TEST_F(SelectDriverTest, DeviceWithCompatibleIdsSendsBothLists)
{
  test::HttpTestPeer peer({{Reply("<Document></Document>")}});
  frm->ServiceBase = peer.Url("/");
  Open(0);
  std::string request = peer.Received();
  EXPECT_EQ(request.substr(0, request.find("&k32=")),
            "GET /dldrivers.php?intOpt=1&hwId=PCI%5CVEN%5F51AB%26DEV%5F0001%00PCI%5CVEN%5F51AB%00%00%00"
            "PCI%5CCC%5F0200%00%00");
}

TEST_F(SelectDriverTest, TimedOutNoLeavesAnEmptyListAndADisabledButton)
{
  struct Case {
    const char* name;
    std::string reply;  // empty: nothing listens
  };
  const Case cases[] = {
      {"no connection", ""},
      {"closing tag missing", Reply("<Document>" + Item("1", "x"))},
      {"line end after the closing tag", Reply(kTwoItems + "\r\n")},
      {"only the closing tag", Reply("</Document>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gui->Boxes.clear();
    std::unique_ptr<test::HttpTestPeer> peer;
    if (c.reply.empty()) {
      frm->ServiceBase = "http://127.0.0.1:" + std::to_string(test::HttpClosedPort()) + "/";
    } else {
      peer = std::make_unique<test::HttpTestPeer>(std::vector<test::HttpTestPeer::Step>{{c.reply}});
      frm->ServiceBase = peer->Url("/");
    }
    gui->Answers = {IDNO_};
    Open(0);
    ASSERT_EQ(gui->Boxes.size(), 1u);
    EXPECT_EQ(gui->Boxes[0].Caption, "Timed out");
    EXPECT_EQ(gui->Boxes[0].Text, kTimedOutText);
    EXPECT_EQ(gui->Boxes[0].Flags, MB_YESNO_ | MB_ICONQUESTION_);
    EXPECT_EQ(frm->ListViewSelectDriver->Count(), 0);
    ExpectButtons(false, false, true);
    EXPECT_EQ(OpenHelpRequestFlag, 0);
  }
}

// Services whose driver list never ends: one trickles a byte every 10 ms,
// so that no idle timeout fires, the other says nothing after the head.
struct StuckService {
  const char* name;
  std::string trickle;
};
const StuckService kStuckServices[] = {{"trickling", "<DriverItem><DPRid>1</DPRid>"}, {"silent", ""}};

std::unique_ptr<test::HttpStallingPeer> StuckPeer(const StuckService& service, int lastsMs)
{
  const std::string trickle = service.trickle;
  return std::make_unique<test::HttpStallingPeer>(
      [trickle](const std::string&) {
        return test::HttpStallingPeer::Stall{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<Document>", trickle};
      },
      10, lastsMs);
}

TEST_F(SelectDriverTest, ClosingWhileTheListIsAskedForEndsTheQuery)
{
  for (const StuckService& service : kStuckServices) {
    SCOPED_TRACE(service.name);
    auto peer = StuckPeer(service, 15000);
    frm->ServiceBase = peer->Url("/");
    gui->Boxes.clear();
    // The window lives while the service holds the request: a few turns of
    // its messages, then a click on its close picture.
    int turnsWhileAsked = 0;
    std::chrono::steady_clock::time_point closedAt;
    gui->OnProcessMessages = [&] {
      if (peer->Requests().empty()) return;
      if (++turnsWhileAsked == 3) {
        closedAt = std::chrono::steady_clock::now();
        frm->CloseImg_2Click(frm->CloseImg_2);
      }
    };
    gui->OnModal = [&](Form&) { frm->TimerShow->Tick(); };
    frm->PrepareForDevice(0);
    EXPECT_EQ(frm->ShowModal(), mrCancel);
    gui->OnProcessMessages = nullptr;
    gui->OnModal = nullptr;
    ASSERT_GE(turnsWhileAsked, 3);
    // Well below the peer's 15 s: the request was ended, not waited out.
    EXPECT_LT(test::MsSince(closedAt), 5000);
    EXPECT_TRUE(gui->Boxes.empty());
    EXPECT_EQ(frm->ListViewSelectDriver->Count(), 0);
    EXPECT_FALSE(frm->ButDownLoadDriver->Enabled());
  }
}

TEST_F(SelectDriverTest, QueryGivesUpAtItsDeadlineWhateverTheServiceSends)
{
  EXPECT_EQ(frm->QueryDeadlineMs, 60 * 1000);
  for (const StuckService& service : kStuckServices) {
    SCOPED_TRACE(service.name);
    auto peer = StuckPeer(service, 20000);
    frm->ServiceBase = peer->Url("/");
    frm->QueryDeadlineMs = 1000;
    gui->Boxes.clear();
    gui->Answers = {IDNO_};
    int turnsWhileAsked = 0;
    gui->OnProcessMessages = [&] {
      if (!peer->Requests().empty() && gui->Boxes.empty()) ++turnsWhileAsked;
    };
    const auto start = std::chrono::steady_clock::now();
    Open(0);
    const int64_t ms = test::MsSince(start);
    gui->OnProcessMessages = nullptr;
    EXPECT_GE(ms, 999);    // both clocks count whole milliseconds
    EXPECT_LT(ms, 15000);  // the peer holds it for 20 s
    // The window was let live throughout, not only before the query.
    EXPECT_GE(turnsWhileAsked, 2);
    ASSERT_EQ(gui->Boxes.size(), 1u);
    EXPECT_EQ(gui->Boxes[0].Caption, "Timed out");
    EXPECT_EQ(gui->Boxes[0].Text, kTimedOutText);
    EXPECT_EQ(frm->ListViewSelectDriver->Count(), 0);
    ExpectButtons(false, false, true);
  }
}

// The same services in fake time: the window's messages go through at least
// every kHttpStopCheckMs while the list is asked for, and a close of the
// window, or of the program (its main window closed from outside), ends the
// request within one look at its stop, with no box.
TEST_F(SelectDriverTest, AnyCloseWhileTheListIsAskedForEndsTheQueryAtOnce)
{
  for (const test::HeldService& kind : test::kHeldServices) {
    for (const test::HeldClose& close : test::kHeldCloses) {
      SCOPED_TRACE(std::string(kind.name) + ", " + close.name);
      test::HeldRequest held(kind, [](const std::string&) { return kTwoItems; });
      frm->ServiceBase = "http://127.0.0.1:9/";
      gui->Boxes.clear();
      held.watch.CloseAt(3000, [&] {
        if (close.program) {
          Application().Terminate();
        } else {
          frm->CloseImg_2Click(frm->CloseImg_2);
        }
      });
      gui->OnProcessMessages = [&] { held.watch.Turn(); };
      gui->OnModal = [&](Form&) { frm->TimerShow->Tick(); };
      frm->PrepareForDevice(0);
      frm->ShowModal();
      gui->OnProcessMessages = nullptr;
      gui->OnModal = nullptr;
      ASSERT_NE(held.watch.RanAt(0), 0u);
      EXPECT_LE(held.watch.LongestGap(), static_cast<uint64_t>(kHttpStopCheckMs));
      EXPECT_LE(held.clock.ticks - held.watch.RanAt(0), 100u);
      EXPECT_EQ(held.service.requests.size(), 1u);
      EXPECT_TRUE(gui->Boxes.empty());
      EXPECT_EQ(frm->ListViewSelectDriver->Count(), 0);
      EXPECT_FALSE(frm->ButDownLoadDriver->Enabled());
      gui.NewApplication();
    }
  }
}

TEST_F(SelectDriverTest, ClosingTagInAnyLetterCaseIsValid)
{
  std::string body = kTwoItems.substr(0, kTwoItems.size() - 11) + "</document>";
  test::HttpTestPeer peer({{Reply(body)}});
  frm->ServiceBase = peer.Url("/");
  Open(0);
  EXPECT_TRUE(gui->Boxes.empty());
  EXPECT_EQ(frm->ListViewSelectDriver->Count(), 2);
}

TEST_F(SelectDriverTest, TimedOutYesAsksAgain)
{
  if (test::HttpServiceBinary().empty()) GTEST_SKIP() << "qv_service is not built";
  test::TempDir dir;
  const std::string catalog = dir.File("catalog");
  mkdir(catalog.c_str(), 0755);
  for (const char* id : {"2001", "2002"}) {
    mkdir((catalog + "/" + id).c_str(), 0755);
    std::ofstream(catalog + "/" + id + "/pack.ini") << "DPRid=" << id << "\nhwId=PCI\\VEN_51AB&DEV_0001\n";
  }
  // The first two replies lose their closing tag.
  test::HttpServiceProcess service(dir.Path(), {"--catalog", catalog, "--fault", "wrongtag:2"});
  ASSERT_TRUE(service.Running());
  frm->ServiceBase = service.Url("/");
  gui->Answers = {IDYES_, IDYES_};
  Open(0);
  ASSERT_EQ(gui->Boxes.size(), 2u);
  EXPECT_EQ(gui->Boxes[1].Text, kTimedOutText);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"#1", "#2"}));
  EXPECT_EQ(frm->ListViewSelectDriver->Item(0)->SubItems()[2], "2001");
  EXPECT_EQ(frm->ListViewSelectDriver->Item(1)->SubItems()[2], "2002");
  ExpectButtons(true, false, true);
}

TEST_F(SelectDriverTest, NothingOfferedNoKeepsTheWindow)
{
  test::HttpTestPeer peer({{Reply("<?xml version=\"1.0\"?><Document></Document>")}});
  frm->ServiceBase = peer.Url("/");
  gui->Answers = {IDNO_};
  frm->PrepareForDevice(0);
  gui->OnModal = [&](Form&) { gui->TickTimers(); };
  EXPECT_EQ(frm->ShowModal(), mrCancel);  // no result of its own: the test's modal run ended
  ASSERT_EQ(gui->Boxes.size(), 1u);
  EXPECT_EQ(gui->Boxes[0].Caption, "MSG");
  EXPECT_EQ(gui->Boxes[0].Text, kNoDriverText);
  EXPECT_EQ(gui->Boxes[0].Flags, MB_YESNO_ | MB_ICONQUESTION_);
  EXPECT_EQ(OpenHelpRequestFlag, 0);
  ExpectButtons(false, false, true);
}

// The real main window: "MSG" Yes closes the window and the main window's
// next OpenTicketTime tick shows the help page.
TEST(SelectDriverHelp, MsgYesClosesAndTheMainWindowOpensHelp)
{
  TDriverPackDownLoad dl;
  dl.StartUpWorkers = 0;
  nogui::ScopedNoGui gui;
  test::TempFolder folder;
  test::FakeProcess sys;
  sys.Exe = folder.Path() + "Quorvalinde-64.exe";
  Application().CreateForm(MainFrm, dl);
  Application().CreateForm(SelectDriverPackFrm, dl);
  // Set after the start-up, which resets the scan state.
  TScanDeviceInfo* saved = gScanDevices;
  auto device = std::make_unique<TScanDeviceInfo>();
  std::memset(device.get(), 0, sizeof(TScanDeviceInfo));
  SetSlot(*device, kSlotDeviceDesc, "Unknown%20device%00");
  SetSlot(*device, kSlotHardwareId, MultiString({"ROOT\\NOTHING"}));
  gScanDevices = device.get();
  EXPECT_FALSE(MainFrm->HelpPanel->Visible());
  test::HttpTestPeer peer({{Reply("<Document></Document>")}});
  SelectDriverPackFrm->ServiceBase = peer.Url("/");
  gui->Answers = {IDYES_};
  int modalResult = -1;
  bool helpDuringModal = true;
  gui->OnModal = [&](Form& f) {
    // TimerShow fires; the box is answered Yes and the window closes.
    gui->TickTimers();
    modalResult = f.ModalResult;
    helpDuringModal = MainFrm->HelpPanel->Visible();
  };
  SelectDriverPackFrm->PrepareForDevice(0);
  SelectDriverPackFrm->ShowModal();
  EXPECT_NE(modalResult, mrNone);
  EXPECT_EQ(gui->Boxes.size(), 1u);
  // Within the one tick that ran with the box, or at the next one.
  if (OpenHelpRequestFlag != 0) {
    EXPECT_FALSE(helpDuringModal);
    MainFrm->OpenTicketTime->Tick();
  }
  EXPECT_EQ(OpenHelpRequestFlag, 0);
  EXPECT_TRUE(MainFrm->HelpPanel->Visible());
  EXPECT_FALSE(MainFrm->OverViewPanel->Visible());
  gScanDevices = saved;
}

class SelectDriverJobTest : public SelectDriverTest {
 protected:
  void SetUp() override
  {
    SelectDriverTest::SetUp();
    peer_ = std::make_unique<test::HttpTestPeer>(std::vector<test::HttpTestPeer::Step>{{Reply(kTwoItems)}});
    frm->ServiceBase = peer_->Url("/");
    Open(0);
    ASSERT_EQ(frm->ListViewSelectDriver->Count(), 2);
  }
  std::unique_ptr<test::HttpTestPeer> peer_;
};

TEST_F(SelectDriverJobTest, InstallWithoutRowsOrSelection)
{
  // No selection: the plain message, nothing started.
  frm->ButDownLoadDriver->Click();
  ASSERT_EQ(gui->Boxes.size(), 1u);
  EXPECT_EQ(gui->Boxes[0].Text, "Select a driver from the list and click the Download button");
  EXPECT_EQ(gui->Boxes[0].Flags, MB_OK_);
  EXPECT_TRUE(frm->jobs.empty());
  ExpectButtons(true, false, true);
  // No rows: nothing at all.
  frm->ListViewSelectDriver->Clear();
  frm->ButDownLoadDriver->Click();
  EXPECT_EQ(gui->Boxes.size(), 1u);
  EXPECT_TRUE(frm->jobs.empty());
}

TEST_F(SelectDriverJobTest, FailedPreparationReturnsToChoosing)
{
  SelectRow(0);
  dl.SignState = 1;  // left from an earlier job
  dl.TotalFiles = 5;
  WriteSlotStatus(dl, 0, "old");
  frm->ButDownLoadDriver->Click();
  ASSERT_EQ(frm->jobs.size(), 1u);
  const auto& job = frm->jobs[0];
  EXPECT_EQ(job.server, "http://127.0.0.1:9/download.php");
  EXPECT_EQ(job.dprid, "1001");
  EXPECT_EQ(job.sign, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(job.infFiles, "x64\\a.inf\nb.inf\n");
  EXPECT_EQ(job.hwId, "PCI\\VEN_51AB&DEV_0001");
  EXPECT_EQ(ReadSlotStatus(dl, 0), "");
  EXPECT_EQ(dl.TotalFiles, 0);
  // The job as stored for the preparation, which has failed.
  EXPECT_EQ(dl.SignState, 2);
  EXPECT_EQ(dl.DPRid, 1001);
  EXPECT_EQ(dl.ServerUrl, "http://127.0.0.1:9/download.php");
  EXPECT_EQ(dl.InfList, (TStringList{"x64\\a.inf", "b.inf"}));
  EXPECT_STREQ(dl.HwIdBuf, "PCI\\VEN_51AB&DEV_0001");
  EXPECT_EQ(dl.PauseFlag, 1);
  ExpectButtons(true, false, true);
}

TEST_F(SelectDriverJobTest, WaitsForTheReadyPackThenOffersCancel)
{
  SelectRow(1);
  bool disabledWhileWaiting = false;
  int polls = 0;
  frm->prepare = [] {};  // still preparing when the wait begins
  gui->OnProcessMessages = [&] {
    disabledWhileWaiting = !frm->ButDownLoadDriver->Enabled() && !frm->ButCancel->Enabled() &&
                           !frm->ListViewSelectDriver->Enabled();
    if (++polls == 3) dl.SignState = 1;
  };
  frm->ButDownLoadDriver->Click();
  gui->OnProcessMessages = nullptr;
  EXPECT_TRUE(disabledWhileWaiting);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(sys.Sleeps, (std::vector<uint32_t>{1000, 1000, 1000}));
  EXPECT_EQ(frm->jobs.at(0).dprid, "1002");
  // Downloading and installing.
  ExpectButtons(false, true, false);

  // Cancel pauses the workers and waits until none is inside a pass.
  dl.PauseFlag = 0;
  SetActiveCount(2);
  sys.Sleeps.clear();
  std::vector<int32_t> pauseSeen;
  gui->OnProcessMessages = [&] {
    pauseSeen.push_back(dl.PauseFlag);
    std::lock_guard<std::mutex> hold(dl.StateLock);
    --dl.ActiveCount;
  };
  frm->ButCancel->Click();
  gui->OnProcessMessages = nullptr;
  EXPECT_EQ(sys.Sleeps, (std::vector<uint32_t>{500, 500}));
  EXPECT_EQ(pauseSeen, (std::vector<int32_t>{1, 1}));
  ExpectButtons(true, false, true);
}

TEST_F(SelectDriverJobTest, JobThatEndsDuringTheWaitStaysBackAtChoosing)
{
  // A small pack is ready, downloaded and installed before the handler's
  // next look at SignState; the progress timer has already returned the
  // window to choosing.
  SelectRow(0);
  frm->prepare = [] {};
  gui->OnProcessMessages = [&] {
    dl.SignState = 1;
    dl.InstallState = 2;
    frm->ProcessTimer->Tick();
  };
  frm->ButDownLoadDriver->Click();
  gui->OnProcessMessages = nullptr;
  EXPECT_EQ(dl.InstallState, 0);
  ExpectButtons(true, false, true);
}

TEST_F(SelectDriverJobTest, NonIntegerPackIdLeavesOnlyClosing)
{
  frm->ListViewSelectDriver->Item(0)->SetSubItem(2, "10a1");
  SelectRow(0);
  gui->Answers = {IDOK_};
  frm->ButDownLoadDriver->Click();
  ASSERT_EQ(gui->Boxes.size(), 1u);
  EXPECT_TRUE(gui->Boxes[0].ExceptionBox);
  EXPECT_NE(gui->Boxes[0].Text.find("\"10a1\" is an invalid integer"), std::string::npos);
  EXPECT_EQ(dl.SignState, 0);
  ExpectButtons(false, false, false);
}

TEST_F(SelectDriverJobTest, InstallStopsAJobLeftRunningBeforeItStartsTheNext)
{
  // A job still downloads (its window was closed, say): the new job starts
  // only once the workers are paused and none is inside a pass.
  dl.PauseFlag = 0;
  SetActiveCount(2);
  int32_t pauseAtStart = -1, activeAtStart = -1;
  frm->prepare = [&] {
    pauseAtStart = dl.PauseFlag;
    activeAtStart = DownloadActiveCount(dl);
    dl.SignState = 2;
  };
  gui->OnProcessMessages = [&] {
    std::lock_guard<std::mutex> hold(dl.StateLock);
    --dl.ActiveCount;
  };
  SelectRow(0);
  frm->ButDownLoadDriver->Click();
  gui->OnProcessMessages = nullptr;
  ASSERT_EQ(frm->jobs.size(), 1u);
  EXPECT_EQ(pauseAtStart, 1);
  EXPECT_EQ(activeAtStart, 0);
  EXPECT_EQ(sys.Sleeps, (std::vector<uint32_t>{500, 500}));
}

TEST(DownloadState, NoJobIsStoredBesideARunningOne)
{
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  TDriverPackDownLoad& s = dl;
  ASSERT_TRUE(StorePackJob(dl, "http://a/d.php", "1", kSignA, "a.inf", "HW1", {"HW1"}));
  s.PauseFlag = 0;  // its workers run
  s.SignState = 0;
  StartPackPreparation(dl, "http://b/d.php", "2", kSignB, "b.inf", "HW2", {"HW2"});
  EXPECT_EQ(s.SignState, 2);
  EXPECT_EQ(s.DPRid, 1);
  EXPECT_EQ(s.ServerUrl, "http://a/d.php");
  EXPECT_STREQ(s.HwIdBuf, "HW1");
  s.PauseFlag = 1;
  {
    std::lock_guard<std::mutex> hold(s.StateLock);
    s.ActiveCount = 1;  // paused, one worker still inside its pass
  }
  EXPECT_FALSE(StorePackJob(dl, "http://b/d.php", "2", kSignB, "b.inf", "HW2", {"HW2"}));
  EXPECT_EQ(s.InfList, (TStringList{"a.inf"}));
  SetupDownloadState(dl, 0);
}

// The window against the stand-in service with the six real workers.
class SelectDriverRoadTest : public SelectDriverTest {
 protected:
  void SetUp() override
  {
    SelectDriverTest::SetUp();
    if (test::HttpServiceBinary().empty()) GTEST_SKIP() << "qv_service is not built";
    savedAppPath_ = gAppPath;
    gAppPath = dir_.File("app/");
    test::MakeFolders(gAppPath);
    const std::string pack = dir_.File("catalog/1001-pack");
    test::MakeFolders(pack + "/x64");
    test::WriteFileBytes(pack + "/pack.ini", "DPRid=1001\nhwId=PCI\\VEN_51AB&DEV_0001\ninfFile=x64\\a.inf\n");
    test::WriteFileBytes(pack + "/x64/a.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
    std::string noise(300000, '\0');
    uint32_t seed = 5;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    test::WriteFileBytes(pack + "/x64/drv.sys", noise);
    service_ = std::make_unique<test::HttpServiceProcess>(
        dir_.Path(), std::vector<std::string>{"--catalog", dir_.File("catalog"), "--log", dir_.File("service.log"),
                                              "--piece-bytes", "16384", "--ready-after", "3"});
    ASSERT_TRUE(service_->Running());
    frm->ServiceBase = service_->Url("/");
    dl.WakeMilliseconds = 20;
    platform::ThePlatform().Devices = &devices_;
    devices_.SucceedFor = {"a.inf"};
    StartDownloadWorkerThreads(dl, kDownloadWorkerCount, 0);
    started_ = true;
    ASSERT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == kDownloadWorkerCount; }));
  }
  void TearDown() override
  {
    if (started_) {
      StopDownloadWorkers(dl);
      EXPECT_TRUE(WaitFor([&] { return DownloadThreadCount(dl) == 0; }));
      JoinDownloadWorkerThreads(dl);
      EXPECT_EQ(PreparingWorkerCount(dl), 0);
      platform::ThePlatform().Devices = nullptr;
      gAppPath = savedAppPath_;
    }
    SelectDriverTest::TearDown();
  }
  static bool WaitFor(const std::function<bool()>& done, int ms = 30000)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void Control(const std::string& query)
  {
    const std::string url = service_->Url("/_control/" + query);
    char reply[256] = {};
    ASSERT_GT(SendHttpRequest(url.c_str(), static_cast<int32_t>(url.size()), nullptr, 0, reply, 255, 10, kHttpGet), 0);
  }
  int Count(const std::string& part) const
  {
    const std::string log = test::ReadFileBytes(dir_.File("service.log"));
    int n = 0;
    for (size_t pos = log.find(part); pos != std::string::npos; pos = log.find(part, pos + 1)) ++n;
    return n;
  }

  test::TempDir dir_;
  std::unique_ptr<test::HttpServiceProcess> service_;
  test::InstallDevices devices_;
  std::string savedAppPath_;
  bool started_ = false;
};

TEST_F(SelectDriverRoadTest, CloseDuringThePreparationThenASecondJob)
{
  // Install, then close the window while the pack is prepared (its ready
  // poll gets no answer): the wait ends at once and the abandoned pack is
  // never downloaded.
  Control("fault?kind=stall&count=0&seconds=5&path=%2Fdownload.php%3FintOpt%3D2");
  Open(0);
  ASSERT_EQ(frm->ListViewSelectDriver->Count(), 1);
  SelectRow(0);
  bool cleared = false;
  std::chrono::steady_clock::time_point clicked = std::chrono::steady_clock::now();
  gui->OnProcessMessages = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (dl.SignState == 0 && frm->ModalResult == mrNone) frm->CloseImg_2->Click();
    // A wait that the close does not end is let go after a while.
    if (!cleared && std::chrono::steady_clock::now() - clicked > std::chrono::seconds(3)) {
      Control("clear");
      cleared = true;
    }
  };
  gui->OnModal = [&](Form&) {
    clicked = std::chrono::steady_clock::now();
    frm->CloseImg_1->MouseEnter();
    frm->ButDownLoadDriver->Click();
  };
  frm->ShowModal();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
  gui->OnProcessMessages = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  gui->OnModal = nullptr;
  EXPECT_LT(waited, 2.0);
  EXPECT_EQ(dl.SignState, 2);
  ASSERT_TRUE(WaitFor([&] { return PreparingWorkerCount(dl) == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(dl.PauseFlag, 1);
  EXPECT_EQ(Count("intOpt=5&"), 0);
  EXPECT_TRUE(devices_.Calls().empty());

  // The window again, for the same device: this job runs alone to the end.
  Control("clear");
  frm->ModalResult = mrNone;  // as showing it again does
  Open(0);
  ASSERT_EQ(frm->ListViewSelectDriver->Count(), 1);
  SelectRow(0);
  frm->ButDownLoadDriver->Click();
  EXPECT_EQ(dl.SignState, 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  frm->ProcessTimer->Tick();
  EXPECT_EQ(test::ReadFileBytes(gAppPath + "tmp/1001/x64/drv.sys").size(), 300000u);
  EXPECT_EQ(devices_.Calls(), (std::vector<std::string>{gAppPath + "tmp/1001/x64/a.inf"}));
  ExpectButtons(true, false, true);
  gui->OnProcessMessages = nullptr;
}

TEST_F(SelectDriverRoadTest, ASecondJobWhileTheFirstStillDownloads)
{
  // The first job's window closed from the outside while its pieces come
  // in (slowly: they stall); a second Install stops it first and then runs
  // alone.
  Control("fault?kind=stall&count=0&seconds=2&path=%2Fdownload.php%3FintOpt%3D5");
  Open(0);
  SelectRow(0);
  gui->OnProcessMessages = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  frm->ButDownLoadDriver->Click();
  ASSERT_EQ(dl.SignState, 1);
  ASSERT_TRUE(WaitFor([&] { return DownloadActiveCount(dl) > 0; }));
  Control("clear");
  Open(0);
  SelectRow(0);
  frm->ButDownLoadDriver->Click();
  EXPECT_EQ(dl.SignState, 1);
  ASSERT_TRUE(WaitFor([&] { return dl.InstallState == 2; }));
  EXPECT_EQ(test::ReadFileBytes(gAppPath + "tmp/1001/x64/drv.sys").size(), 300000u);
  EXPECT_EQ(devices_.Calls().size(), 1u);
  gui->OnProcessMessages = nullptr;
}

TEST_F(SelectDriverTest, ProcessTimerShowsTheSlots)
{
  TDriverPackDownLoad& s = dl;
  s.TotalFiles = 12;
  s.DoneFiles = 5;
  const double fractions[6] = {0.0, 0.25, 0.5, 0.75, 1.0, 1.0 / 3.0};
  const int widths[6] = {0, 168, 335, 502, 670, 223};  // 167.5 and 502.5 go to the even neighbour
  for (int i = 0; i < 6; ++i) {
    WriteSlotFileName(dl, i, "file" + std::to_string(i) + ".sys");
    WriteSlotStatus(dl, i, std::to_string(i * 10) + "%");
    s.SlotFraction[i] = fractions[i];
  }
  WriteSlotStatus(dl, 6, "Downloading driver files ......");
  frm->ProcessTimer->Tick();
  EXPECT_EQ(frm->DlFileProessBar->Max(), 12);
  EXPECT_EQ(frm->DlFileProessBar->Position(), 5);
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(frm->FileNameLab(n)->Caption(), "file" + std::to_string(n - 1) + ".sys");
    EXPECT_EQ(frm->ProcessLab(n)->Caption(), std::to_string((n - 1) * 10) + "%");
    EXPECT_EQ(frm->ProcessLab(n)->Width(), widths[n - 1]);
  }
  EXPECT_EQ(frm->DownloadSetpLab->Caption(), "Downloading driver files ......");
  EXPECT_EQ(s.InstallState, 0);
}

TEST_F(SelectDriverTest, FinishedInstallationReturnsTheHiddenWindowToChoosing)
{
  // Downloading, window closed.
  frm->ButDownLoadDriver->SetEnabled(false);
  frm->ListViewSelectDriver->SetEnabled(false);
  frm->ButCancel->SetEnabled(true);
  frm->HideForm();
  dl.InstallState = 1;
  frm->ProcessTimer->Tick();
  ExpectButtons(false, true, false);
  dl.InstallState = 2;
  WriteSlotStatus(dl, 6, "The driver has been installed.");
  gui->TickTimers();  // the timer runs while the window is hidden
  EXPECT_EQ(dl.InstallState, 0);
  EXPECT_EQ(dl.PauseFlag, 1);
  EXPECT_EQ(frm->DownloadSetpLab->Caption(), "The driver has been installed.");
  ExpectButtons(true, false, true);
}

TEST_F(SelectDriverTest, CloseWaitsForTheWorkersThenCloses)
{
  dl.PauseFlag = 0;
  SetActiveCount(1);
  bool closedEarly = false;
  gui->OnProcessMessages = [&] {
    closedEarly = closedEarly || frm->ModalResult != mrNone;
    SetActiveCount(0);
  };
  int result = mrNone;
  gui->OnModal = [&](Form& f) {
    frm->CloseImg_1->MouseEnter();
    EXPECT_FALSE(frm->CloseImg_1->Visible());
    EXPECT_TRUE(frm->CloseImg_2->Visible());
    frm->CloseImg_2->Click();
    result = f.ModalResult;
  };
  frm->ShowModal();
  gui->OnProcessMessages = nullptr;
  EXPECT_FALSE(closedEarly);
  EXPECT_EQ(result, mrCancel);
  EXPECT_EQ(dl.PauseFlag, 1);
  EXPECT_EQ(sys.Sleeps, (std::vector<uint32_t>{500}));
  // Leaving the hover picture brings the normal one back.
  frm->CloseImg_2->MouseLeave();
  EXPECT_TRUE(frm->CloseImg_1->Visible());
  EXPECT_FALSE(frm->CloseImg_2->Visible());
}

TEST(DownloadState, SetUpValues)
{
  TDriverPackDownLoad dl;
  TDriverPackDownLoad& s = dl;
  s.PauseFlag = 0;
  s.SignState = 2;
  s.NameCache.push_back("1,a");
  SetupDownloadState(dl, 0x1234);
  EXPECT_EQ(s.MainWindowHandle, 0x1234u);
  EXPECT_EQ(s.PauseFlag, 1);
  EXPECT_EQ(s.SignState, 0);
  EXPECT_EQ(s.InstallState, 0);
  EXPECT_TRUE(s.NameCache.empty());
  EXPECT_EQ(s.SlotCount, 7);
  EXPECT_EQ(s.SlotFileNameSize, 1024);
  EXPECT_EQ(s.SlotStatusSize, 2048);
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(s.SlotFileName[i] && s.SlotStatus[i]);
    EXPECT_EQ(std::string(s.SlotFileName[i].get(), 1024), std::string(1024, '\0'));
    EXPECT_EQ(std::string(s.SlotStatus[i].get(), 2048), std::string(2048, '\0'));
  }
  EXPECT_EQ(DownloadActiveCount(dl), 0);
  EXPECT_EQ(DownloadThreadCount(dl), 0);
  StopDownloadWorkers(dl);
  EXPECT_EQ(s.TerminateFlag, 1);
  SetupDownloadState(dl, 0);
}

TEST(DownloadState, SlotTextsStayTerminated)
{
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  WriteSlotStatus(dl, 3, "a long text that is replaced");
  WriteSlotStatus(dl, 3, "short");
  EXPECT_EQ(ReadSlotStatus(dl, 3), "short");
  EXPECT_EQ(dl.SlotStatus[3][6], '\0');  // the rest zero-filled
  WriteSlotFileName(dl, 0, std::string(1500, 'x'));
  EXPECT_EQ(ReadSlotFileName(dl, 0), std::string(1023, 'x'));
  WriteSlotStatus(dl, 7, "ignored");
  WriteSlotStatus(dl, -1, "ignored");
  EXPECT_EQ(ReadSlotStatus(dl, 7), "");
  ClearDownloadSlots(dl);
  EXPECT_EQ(ReadSlotStatus(dl, 3), "");
  EXPECT_EQ(ReadSlotFileName(dl, 0), "");
}

// A worker rewrites its slot while the window's timer reads it: every read
// is one whole text, never a mix of the two.
TEST(DownloadState, SlotReadsDoNotTear)
{
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  const std::string a(2000, 'a');
  const std::string b(1000, 'b');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) WriteSlotStatus(dl, 0, i % 2 ? a : b);
  });
  int torn = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string s = ReadSlotStatus(dl, 0);
    if (!s.empty() && s != a && s != b) ++torn;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST(DownloadState, JobStoredForThePreparation)
{
  TDriverPackDownLoad dl;
  SetupDownloadState(dl, 0);
  StorePackJob(dl, "http://h/d.php", "42", kSignA, "a.inf\n\nb\\c.inf\nlast", std::string(1100, 'H'), {"H1", "H2"});
  EXPECT_EQ(dl.DPRid, 42);
  EXPECT_EQ(dl.ClientSign, kSignA);
  EXPECT_EQ(dl.DeviceIdList, (TStringList{"H1", "H2"}));
  EXPECT_EQ(dl.InfList, (TStringList{"a.inf", "", "b\\c.inf", "last"}));
  EXPECT_EQ(std::string(dl.HwIdBuf), std::string(1023, 'H'));
  // A bad identifier stores nothing and starts no preparation.
  EXPECT_THROW(StartPackPreparation(dl, "x", "4 2", "y", "", "", {}), EConvertError);
  EXPECT_EQ(dl.ServerUrl, "http://h/d.php");
  SetupDownloadState(dl, 0);
}

}  // namespace
}  // namespace qv
