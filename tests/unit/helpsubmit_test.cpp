// The help page's Submit on the headless backend, with fake devices, the
// real upload window and the stand-in service (or nobody listening): the
// questions and messages, the file handed over, the success path with the
// ticket recorded once and the page back on step 1, and the failure paths.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/downloadstate.h"
#include "core/helprequest.h"
#include "core/helpupload.h"
#include "core/inifile.h"
#include "forms/frmshowhwinfo.h"
#include "forms/mainfrm.h"
#include "forms/selectdriverpackfrm.h"
#include "forms/uploadhelpfilefrm.h"
#include "support/devices_fake.h"
#include "support/download_support.h"
#include "support/held_request.h"
#include "support/http_service_process.h"
#include "support/http_test_peer.h"
#include "support/temp_dir.h"
#include "support/ui_fakes.h"
#include "ui/nogui/nogui.h"

namespace qv {
namespace {

using namespace ui;

const char kNet[] = "{4d36e972-e325-11ce-bfc1-08002be10318}";
const char kEmptyText[] = "Please provide the information and try to describe the problem as clearly as possible.";
const char kQuestion[] = "Are you sure you want to submit information?";
const std::string kDescription = "Die Netzwerkkarte f\xC3\xA4llt aus \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\r\nline two";

// A help service that echoes every piece's MD5 and finishes every request
// with `ticket`, counting its finishing requests.
test::HttpScriptPeer::Answer ServiceGivingTicket(const std::string& ticket, int& finishes)
{
  return [ticket, &finishes](const std::string& request) {
    if (request.rfind("GET ", 0) == 0) {
      ++finishes;
      const size_t fs = request.find("FS=") + 3;
      return test::HttpReplyWithBody(request.substr(fs, 32) + ticket);
    }
    const std::string body = test::HttpRequestBody(request);
    const size_t data = body.find("\r\n\r\n") + 4;
    return test::HttpReplyWithBody(body.substr(data, 32));
  };
}

class HelpSubmitTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    sys.Exe = folder.Path() + "Quorvalinde-64.exe";
    dl.StartUpWorkers = 0;
    for (const char* id : {"PCI\\VEN_8086&DEV_0001", "PCI\\VEN_8086&DEV_0002"}) {
      test::FakeDevice d;
      d.ClassGuid = test::ParseGuid(kNet);
      d.Properties[platform::kSpdrpHardwareId] = test::MultiSz({id});
      d.Properties[platform::kSpdrpClassGuid] = test::Sz(kNet);
      d.Properties[platform::kSpdrpDeviceDesc] = test::Sz(std::string("Net ") + id);
      d.Properties[platform::kSpdrpDriver] = test::Sz(std::string(kNet) + "\\0001");
      fake.Add(d);
    }
    fake.SetClassDescription(test::ParseGuid(kNet), "Network adapters");
    Application().CreateForm(MainFrm, dl);
    Application().CreateForm(frmShowhwInfo);
    Application().CreateForm(SelectDriverPackFrm, dl);
    Application().CreateForm(UploadHelpFileFrm);
    f = MainFrm;
    f->TicketRequest = [this](const std::string& url, char*, int32_t, int32_t, int32_t, const std::function<bool()>&) {
      ticketQueries.push_back(url);
      return 0;
    };
    UploadHelpFileFrm->Limits.PauseMs = 10;
    UploadHelpFileFrm->Limits.PieceTries = 2;
    UploadHelpFileFrm->Limits.Passes = 2;
    UploadHelpFileFrm->Limits.FinishTries = 2;
    // The upload window's modal loop: timer ticks until it closes itself.
    (*gui).OnModal = [this](Form& form) {
      ASSERT_EQ(&form, UploadHelpFileFrm);
      ++uploads;
      for (int i = 0; i < 20 && form.ModalResult == mrNone; ++i) {
        ++windowTicks;
        (*gui).TickTimers();
      }
    };

    // The scan makes the help page's device rows; the first is ticked.
    f->LeftButtomClick(f->InstDriver_3);
    ASSERT_NE(f->gHelpDeviceRows, nullptr);
    f->gHelpDeviceRows->CheckBox->CheckedFromUser(true);
    tickedIndex = f->gHelpDeviceRows->DeviceIndex;
    (*gui).Answers.push_back(IDYES_);  // nothing ticked would be asked about; one is
    f->HelpButCreateNewTick2Click(f->HelpButCreateNewTick1);
    (*gui).Answers.clear();
    ASSERT_TRUE(f->HelpPanelSetp2->Visible());

    attachment = test::Noise(9000, 4);
    test::WriteWholeFile(folder.Path() + "notes v2.bin", attachment);
    (*gui).OpenDialogAnswers.push_back(folder.Path() + "notes v2.bin");
    f->HelpOpenUploadFileLabelClick(f->HelpOpenUploadFileLabel);
    ASSERT_TRUE(f->gUploadFileRows->Panel->Visible());
    f->HelpUserWriteMemo->TextFromUser(kDescription);
    (*gui).Boxes.clear();
  }

  std::string RequestFile() const { return folder.Path() + "tmp/tmpfile.help"; }
  std::string IniPath() const { return folder.Path() + "helpTicket.ini"; }
  std::vector<std::string> BoxTexts()
  {
    std::vector<std::string> texts;
    for (const auto& b : (*gui).Boxes)
      texts.push_back(b.Text);
    return texts;
  }
  void UseService(test::HttpServiceProcess& service) { UploadHelpFileFrm->HelpUrl = service.Url("/help.php"); }
  void UseNobody()
  {
    UploadHelpFileFrm->HelpUrl = "http://127.0.0.1:" + std::to_string(test::HttpClosedPort()) + "/help.php";
  }
  // Submit, answering the question with `answer` and every later box with OK.
  void Submit(int answer = IDYES_)
  {
    (*gui).Answers.push_back(answer);
    f->HelpSubmitImg2Click(f->HelpSubmitImg2);
  }

  test::TempFolder folder;
  test::TempDir store;
  test::FakeProcess sys;
  test::FakeDevices fake;
  test::ScopedFakeDevices installed{fake};
  // Outlives the windows made on it; they download nothing.
  TDriverPackDownLoad dl;
  nogui::ScopedNoGui gui;
  TMainFrm* f = nullptr;
  std::vector<std::string> ticketQueries;
  int uploads = 0;
  // Ticks of the upload window's timers, a second each.
  int windowTicks = 0;
  int32_t tickedIndex = -1;
  std::string attachment;
};

TEST_F(HelpSubmitTest, EmptyDescriptionOrNoStopsBeforeAnythingIsWritten)
{
  f->HelpUserWriteMemo->TextFromUser("");
  f->HelpSubmitImg2Click(f->HelpSubmitImg2);
  ASSERT_EQ((*gui).Boxes.size(), 1u);
  EXPECT_EQ((*gui).Boxes[0].Text, kEmptyText);
  EXPECT_EQ((*gui).Boxes[0].Flags & 0xF, MB_OK_);

  (*gui).Boxes.clear();
  f->HelpUserWriteMemo->TextFromUser(" \r\n");
  Submit(IDNO_);
  ASSERT_EQ((*gui).Boxes.size(), 1u);
  EXPECT_EQ((*gui).Boxes[0].Text, kQuestion);
  EXPECT_EQ((*gui).Boxes[0].Caption, "Submit");
  EXPECT_EQ((*gui).Boxes[0].Flags, MB_ICONQUESTION_ | MB_YESNO_);
  EXPECT_EQ(uploads, 0);
  EXPECT_FALSE(std::filesystem::exists(RequestFile()));
}

// The whole road: the service keeps the request byte for byte, the file
// goes, the ticket is recorded once and shown on the ticket tab.
TEST_F(HelpSubmitTest, SuccessRecordsTheTicketAndShowsTheTicketTab)
{
  if (test::HttpServiceBinary().empty())
    GTEST_SKIP() << "qv_service is not built";
  test::HttpServiceProcess service(store.Path(), {"--help-dir", store.File("kept")});
  ASSERT_TRUE(service.Running());
  UseService(service);

  Submit();
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion, "Success"}));
  EXPECT_FALSE(std::filesystem::exists(RequestFile()));

  // What the service received: description, attachment, device document.
  const std::string requests = test::ReadWholeFile(store.File("kept/requests.txt"));
  ASSERT_EQ(requests.size(), 32u + 1 + 32 + 1) << requests;
  const std::string ticket = requests.substr(0, 32);
  const std::string kept = store.File("kept/" + ticket + "/");
  EXPECT_EQ(test::ReadWholeFile(kept + "item-1"), kDescription);
  EXPECT_EQ(test::ReadWholeFile(kept + "item-2"), attachment);
  std::string xml;
  CreateDeviceInfoXml(tickedIndex, xml);
  EXPECT_EQ(test::ReadWholeFile(kept + "item-3"), xml);
  EXPECT_NE(xml.find("<SPDRP_HARDWAREID>PCI%5CVEN%5F8086%26DEV%5F0001%00%00</SPDRP_HARDWAREID>"), std::string::npos)
      << xml;
  EXPECT_FALSE(std::filesystem::exists(kept + "item-4"));
  EXPECT_NE(test::ReadWholeFile(kept + "items.txt").find("notes%20v2%2Ebin"), std::string::npos);

  // Recorded once, in state 0, titled with the description.
  TIniFile ini(IniPath());
  TStringList sections;
  ini.ReadSections(sections);
  ASSERT_EQ(sections, (TStringList{ticket}));
  EXPECT_EQ(ini.ReadString(ticket, "State", "x"), "0");
  EXPECT_EQ(ini.ReadString(ticket, "Title", ""), HelpTicketTitle(kDescription));
  EXPECT_FALSE(ini.ReadString(ticket, "Time", "").empty());

  // Step 1 with the ticket tab, refreshed: the list shows the new ticket.
  EXPECT_TRUE(f->HelpPanelSetp1->Visible());
  EXPECT_FALSE(f->HelpPanelSetp2->Visible());
  EXPECT_TRUE(f->TicketInfoPane->Visible());
  EXPECT_FALSE(f->HelpInfoPane->Visible());
  ASSERT_FALSE(ticketQueries.empty());
  EXPECT_NE(ticketQueries.back().find("strTKL=" + ticket), std::string::npos) << ticketQueries.back();
  ASSERT_EQ(f->HelpUserListView->Count(), 1);
  // The description and ticks stay for the next request.
  EXPECT_EQ(f->HelpUserWriteMemo->Text(), kDescription);
  EXPECT_TRUE(f->gHelpDeviceRows->CheckBox->Checked());
}

// Nobody answers: "Fail, Try again" after the window gave up; the file
// stays for the next try, the page and the ticket file are unchanged.
TEST_F(HelpSubmitTest, FailureKeepsTheFileAndTheStep)
{
  UseNobody();
  test::WriteWholeFile(IniPath(), "");
  Submit();
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion, "Fail, Try again"}));
  EXPECT_TRUE(std::filesystem::exists(RequestFile()));
  EXPECT_GT(std::filesystem::file_size(RequestFile()), 4096u + kDescription.size() + attachment.size());
  EXPECT_EQ(test::ReadWholeFile(IniPath()), "");
  EXPECT_TRUE(f->HelpPanelSetp2->Visible());
  EXPECT_FALSE(f->HelpPanelSetp1->Visible());
  EXPECT_TRUE(ticketQueries.empty());
  EXPECT_EQ(f->HelpUserWriteMemo->Text(), kDescription);
  EXPECT_TRUE(f->gUploadFileRows->Panel->Visible());
}

// A service that takes the connection but never answers: each request ends
// at its deadline, however long its idle timeout, and the upload once its
// tries and passes are spent, with "Fail, Try again" and the file kept.
TEST_F(HelpSubmitTest, SilentServiceFailsWithinTheUploadBound)
{
  test::HttpStallingPeer peer([](const std::string&) { return test::HttpStallingPeer::Stall{"", ""}; }, 0, 10000);
  UploadHelpFileFrm->HelpUrl = peer.Url("/help.php");
  UploadHelpFileFrm->Limits.PieceDeadlineMs = 200;
  UploadHelpFileFrm->Limits.FinishDeadlineMs = 200;
  test::WriteWholeFile(IniPath(), "");
  const auto start = std::chrono::steady_clock::now();
  Submit();
  EXPECT_LT(test::MsSince(start), 5000);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion, "Fail, Try again"}));
  EXPECT_TRUE(std::filesystem::exists(RequestFile()));
  EXPECT_EQ(test::ReadWholeFile(IniPath()), "");
  EXPECT_TRUE(f->HelpPanelSetp2->Visible());
  EXPECT_FALSE(peer.Requests().empty());
}

// The service finished the request but its ticket is not 32 letters or
// digits: a success all the same, sent once, the ticket not recorded and the
// user told that the list will not show it.
TEST_F(HelpSubmitTest, FinishedRequestWithAnOddTicketIsASuccessNotRecorded)
{
  const std::string odd = "0123456789abcdef0123456789ABCD/]";
  int finishes = 0;
  test::HttpScriptPeer peer(ServiceGivingTicket(odd, finishes));
  UploadHelpFileFrm->HelpUrl = peer.Url("/help.php");
  test::WriteWholeFile(IniPath(), "");
  Submit();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion, "Success",
                                                  "The request was received, but its ticket could not be saved in "
                                                  "\"helpTicket.ini\", so it will not appear in the ticket list."}));
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(test::ReadWholeFile(IniPath()), "");
  EXPECT_FALSE(std::filesystem::exists(RequestFile()));
  EXPECT_TRUE(f->HelpPanelSetp1->Visible());
  EXPECT_TRUE(f->TicketInfoPane->Visible());
}

// A request that cannot be written whole is refused with its message and
// nothing is uploaded: a "tmp" that is a file, an index past the header.
TEST_F(HelpSubmitTest, UnwritableRequestIsNotUploaded)
{
  UseNobody();
  test::WriteWholeFile(folder.Path() + "tmp", "in the way");
  Submit();
  EXPECT_EQ(uploads, 0);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion, kHelpCannotWriteMessage}));

  std::filesystem::remove(folder.Path() + "tmp");
  (*gui).Boxes.clear();
  // Six attachments whose long names, three bytes for each "-" once
  // encoded, take the index past 4,095 bytes.
  TUploadFileRow* row = f->gUploadFileRows;
  for (int i = 0; row; row = row->Next, ++i) {
    const std::string path = folder.Path() + std::string(240, '-') + static_cast<char>('a' + i) + ".txt";
    test::WriteWholeFile(path, "x");
    row->NameLabel->SetCaption(path);
    row->Panel->SetVisible(true);
  }
  Submit();
  EXPECT_EQ(uploads, 0);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion, kHelpIndexTooLongMessage}));
  EXPECT_FALSE(std::filesystem::exists(RequestFile()));
}

// The attached file grew past the attach limit before Submit: the size
// message, no request file and no upload; the page keeps the file's row.
TEST_F(HelpSubmitTest, AttachmentThatGrewPastTheLimitIsNotSent)
{
  UseNobody();
  std::filesystem::resize_file(folder.Path() + "notes v2.bin", 64u << 20);
  Submit();
  EXPECT_EQ(uploads, 0);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion, "The file size must not exceed 6MB"}));
  EXPECT_FALSE(std::filesystem::exists(RequestFile()));
  EXPECT_TRUE(f->HelpPanelSetp2->Visible());
  EXPECT_TRUE(f->gUploadFileRows->Panel->Visible());
}

// The service took the request but the ticket file cannot be written: still
// a success (the file goes, the page moves on), and the user is told the
// ticket list will not show it.
TEST_F(HelpSubmitTest, TicketThatCannotBeSavedIsReported)
{
  if (test::HttpServiceBinary().empty())
    GTEST_SKIP() << "qv_service is not built";
  test::HttpServiceProcess service(store.Path(), {});
  ASSERT_TRUE(service.Running());
  UseService(service);
  std::filesystem::remove(IniPath());
  std::filesystem::create_directory(IniPath());  // no file can be written there
  Submit();
  const std::vector<std::string> texts = BoxTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "Success");
  EXPECT_EQ(texts[2].rfind("The request was received, but its ticket could not be saved", 0), 0u) << texts[2];
  EXPECT_EQ(texts[2].size() - texts[2].rfind("Ticket: ") - 8, 32u) << texts[2];
  EXPECT_FALSE(std::filesystem::exists(RequestFile()));
  EXPECT_TRUE(f->HelpPanelSetp1->Visible());
}

// A ticket the service hands out twice is recorded once, its first values
// kept.
TEST_F(HelpSubmitTest, RepeatedTicketIsRecordedOnce)
{
  const std::string ticket = "0123456789abcdef0123456789ABCDEF";
  int finishes = 0;
  test::HttpScriptPeer peer(ServiceGivingTicket(ticket, finishes));
  UploadHelpFileFrm->HelpUrl = peer.Url("/help.php");
  test::WriteWholeFile(IniPath(), "[" + ticket + "]\r\nTime=2024-3-7 9:5:2\r\nTitle=first\r\nState=2\r\n");
  Submit();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion, "Success"}));
  EXPECT_EQ(test::ReadWholeFile(IniPath()), "[" + ticket + "]\r\nTime=2024-3-7 9:5:2\r\nTitle=first\r\nState=2\r\n");
  EXPECT_FALSE(std::filesystem::exists(RequestFile()));
  EXPECT_TRUE(f->TicketInfoPane->Visible());
}

// While the upload window sends the request the main window's messages go
// through: a second Submit then starts nothing (no question, no second
// upload), and the first ends in "Success" with its ticket recorded once.
TEST_F(HelpSubmitTest, ASecondSubmitDuringAnUploadStartsNothing)
{
  const std::string ticket = "0123456789abcdef0123456789ABCDEF";
  int finishes = 0;
  test::HttpScriptPeer peer(ServiceGivingTicket(ticket, finishes));
  UploadHelpFileFrm->HelpUrl = peer.Url("/help.php");
  test::WriteWholeFile(IniPath(), "");
  int again = 0;
  (*gui).OnProcessMessages = [&] {
    if (again == 0 && UploadHelpFileFrm->Running() && !peer.Requests().empty()) {
      ++again;
      Submit();
    }
  };
  Submit();
  (*gui).OnProcessMessages = nullptr;
  EXPECT_EQ(again, 1);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion, "Success"}));
  EXPECT_EQ(finishes, 1);
  TIniFile ini(IniPath());
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections, (TStringList{ticket}));
}

class HelpSubmitHeldTest : public HelpSubmitTest, public ::testing::WithParamInterface<test::HeldService> {};

// The main window closed while a service holds a piece (it never answers,
// or it trickles its echo): the piece's request ends within one look at its
// stop, the upload with it, and the program closes without the failure box;
// the request file stays for the next run.
TEST_P(HelpSubmitHeldTest, ClosingTheProgramDuringAnUploadEndsItAtOnceWithoutABox)
{
  test::HeldRequest held(GetParam(), [](const std::string&) { return std::string(32, 'a'); });
  UploadHelpFileFrm->HelpUrl = "http://127.0.0.1:9/help.php";
  test::WriteWholeFile(IniPath(), "");
  held.watch.CloseAt(3000, [&] { f->Close(); });
  (*gui).OnProcessMessages = [&] { held.watch.Turn(); };
  Submit();
  (*gui).OnProcessMessages = nullptr;
  ASSERT_NE(held.watch.RanAt(0), 0u);
  EXPECT_LE(held.clock.ticks - held.watch.RanAt(0), 100u);
  EXPECT_TRUE(Application().Terminated());
  EXPECT_TRUE(f->ShutDown());
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(held.service.requests.size(), 1u);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion}));
  EXPECT_TRUE(std::filesystem::exists(RequestFile()));
  EXPECT_EQ(test::ReadWholeFile(IniPath()), "");
}

// The main window closed once the upload window is shown but before its
// upload starts, while a download worker still ends its request: the
// shut-down lets the window's messages through as it waits, the upload
// window's timer starts the upload there, and the held piece's request ends
// within one look at its stop, the upload and the close with it.
TEST_P(HelpSubmitHeldTest, AnUploadThatStartsWhileTheProgramClosesEndsAtOnce)
{
  test::HeldRequest held(GetParam(), [](const std::string&) { return std::string(32, 'a'); });
  UploadHelpFileFrm->HelpUrl = "http://127.0.0.1:9/help.php";
  test::WriteWholeFile(IniPath(), "");
  {
    std::lock_guard<std::mutex> hold(dl.StateLock);
    dl.ThreadCount = 1;
  }
  uint64_t closeBegan = 0, closeEnded = 0;
  (*gui).OnModal = [&](Form& form) {
    ++uploads;
    // The close comes before the window's first tick.
    closeBegan = held.clock.ticks;
    f->Close();
    closeEnded = held.clock.ticks;
    for (int i = 0; i < 20 && form.ModalResult == mrNone; ++i)
      (*gui).TickTimers();
  };
  bool inTurn = false;
  (*gui).OnProcessMessages = [&] {
    // The upload's own looks at the queue tick nothing here.
    if (inTurn)
      return;
    inTurn = true;
    (*gui).TickTimers();
    // The worker's request outlasts the upload window.
    if (UploadHelpFileFrm->ModalResult != mrNone) {
      std::lock_guard<std::mutex> hold(dl.StateLock);
      dl.ThreadCount = 0;
    }
    inTurn = false;
  };
  Submit();
  (*gui).OnProcessMessages = nullptr;
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(UploadHelpFileFrm->LastOutcome(), THelpUploadOutcome::Stopped);
  EXPECT_LE(closeEnded - closeBegan, 100u);
  EXPECT_LE(held.service.requests.size(), 1u);
  EXPECT_TRUE(Application().Terminated());
  EXPECT_TRUE(f->ShutDown());
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kQuestion}));
  EXPECT_TRUE(std::filesystem::exists(RequestFile()));
  EXPECT_EQ(test::ReadWholeFile(IniPath()), "");
}

INSTANTIATE_TEST_SUITE_P(Services, HelpSubmitHeldTest, ::testing::ValuesIn(test::kHeldServices),
                         [](const ::testing::TestParamInfo<test::HeldService>& info) {
                           return std::string(info.param.name);
                         });

// A Submit click still queued when an outside close comes: the shut-down lets
// it through as it waits for a worker's request, and it must neither ask nor
// tell anything (a box there holds the close until it is answered), nor write
// or send the request, nor show the upload window.
struct QueuedSubmit {
  const char* name;
  const char* description;
};
const QueuedSubmit kQueuedSubmits[] = {{"described", "The network card drops out"}, {"empty", ""}};
void PrintTo(const QueuedSubmit& submit, std::ostream* os)
{
  *os << submit.name;
}

class HelpSubmitInCloseTest : public HelpSubmitTest, public ::testing::WithParamInterface<QueuedSubmit> {};

TEST_P(HelpSubmitInCloseTest, ASubmitHandledInsideTheCloseAsksNothingAndTheCloseEndsAtOnce)
{
  test::HeldRequest held(test::kHeldServices[0], [](const std::string&) { return std::string(32, 'a'); });
  UploadHelpFileFrm->HelpUrl = "http://127.0.0.1:9/help.php";
  test::WriteWholeFile(IniPath(), "");
  f->HelpUserWriteMemo->TextFromUser(GetParam().description);
  {
    std::lock_guard<std::mutex> hold(dl.StateLock);
    dl.ThreadCount = 1;
  }
  bool clicked = false;
  (*gui).OnProcessMessages = [&] {
    if (clicked)
      return;
    clicked = true;
    Submit();
    // The worker's request ends after the click.
    std::lock_guard<std::mutex> hold(dl.StateLock);
    dl.ThreadCount = 0;
  };
  sys.Sleeps.clear();
  f->Close();
  (*gui).OnProcessMessages = nullptr;

  ASSERT_TRUE(clicked);
  EXPECT_TRUE(Application().Terminated());
  EXPECT_TRUE(f->ShutDown());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(uploads, 0);
  EXPECT_FALSE(std::filesystem::exists(RequestFile()));
  EXPECT_TRUE(held.service.requests.empty());
  EXPECT_EQ(test::ReadWholeFile(IniPath()), "");
  // The window thread's time in the close: the shut-down's sleeps and the
  // upload window's ticks. One slice of the wait, for the worker the test held.
  uint64_t closeMs = 1000u * windowTicks;
  for (uint32_t ms : sys.Sleeps)
    closeMs += ms;
  EXPECT_LE(closeMs, 200u);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, HelpSubmitInCloseTest, ::testing::ValuesIn(kQueuedSubmits),
                         [](const ::testing::TestParamInfo<QueuedSubmit>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qv
