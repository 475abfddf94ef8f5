// The help upload window on the headless backend: its controls, the two
// timers driving one upload inside the modal show, the bar, and how it
// closes after success, a give-up, a missing file or a close from outside.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/helpupload.h"
#include "core/http.h"
#include "forms/uploadhelpfilefrm.h"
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

class UploadWindowTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    frm_ = std::make_unique<TUploadHelpFileFrm>();
    frm_->Limits.PauseMs = 100;
    // Each look at the queue delivers the timers' due ticks, as the
    // system's queue would; the bar's positions are recorded.
    (*ui_).OnProcessMessages = [this] {
      if (inTick_)
        return;
      inTick_ = true;
      if (frm_->UserHelpTime->Enabled())
        frm_->UserHelpTime->Tick();
      bar_.push_back(frm_->UploadHelpProsBar->Position());
      if (onLook_)
        onLook_();
      inTick_ = false;
    };
    // The modal loop: ticks until the window closes itself.
    (*ui_).OnModal = [this](Form& f) {
      for (int i = 0; i < 50 && f.ModalResult == mrNone; ++i) {
        // A test's message comes ahead of the tick; the loop looks at the
        // result after each message.
        if (beforeModalTick_)
          beforeModalTick_();
        if (f.ModalResult != mrNone)
          break;
        ++modalTicks_;
        (*ui_).TickTimers();
        bar_.push_back(frm_->UploadHelpProsBar->Position());
      }
    };
  }

  std::string WriteFile(const std::string& bytes)
  {
    const std::string path = dir_.File("tmpfile.help");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Arms the window and shows it modally, as the submit handler does.
  int Run(const std::string& file)
  {
    std::memset(ticket_, 0, sizeof ticket_);
    result_ = 7;
    frm_->StartUploadHelpFile(file.c_str(), &result_, ticket_);
    EXPECT_EQ(result_, 0);
    return frm_->ShowModal();
  }

  test::TempDir dir_;
  nogui::ScopedNoGui ui_;
  test::FakeProcess sys_;
  std::unique_ptr<TUploadHelpFileFrm> frm_;
  std::vector<int> bar_;
  std::function<void()> onLook_;
  std::function<void()> beforeModalTick_;
  bool inTick_ = false;
  int modalTicks_ = 0;
  int32_t result_ = 0;
  char ticket_[64] = {};
};

TEST_F(UploadWindowTest, ControlsAndTimers)
{
  TUploadHelpFileFrm& f = *frm_;
  EXPECT_EQ(f.BorderStyle, bsNone);
  EXPECT_EQ(f.Position, poMainFormCenter);
  EXPECT_EQ(f.Width(), 320);
  EXPECT_EQ(f.Height(), 65);
  EXPECT_EQ(f.Label1->Caption(), "Submitting information, please wait ......");
  EXPECT_EQ(f.Label1->Font().Color, clGreen);
  EXPECT_TRUE(f.Label1->Font().Bold);
  EXPECT_EQ(f.Label1->Left(), 6);
  EXPECT_EQ(f.Label1->Top(), 10);
  EXPECT_EQ(f.Label1->Width(), 302);
  EXPECT_EQ(f.UploadHelpProsBar->Left(), 6);
  EXPECT_EQ(f.UploadHelpProsBar->Top(), 32);
  EXPECT_EQ(f.UploadHelpProsBar->Width(), 305);
  EXPECT_EQ(f.UploadHelpProsBar->Height(), 20);
  const struct {
    Label* line;
    TAlign align;
    int width, height;
  } lines[] = {
      {f.Label2, alTop, 320, 3}, {f.Label3, alLeft, 3, 59}, {f.Label4, alBottom, 320, 3}, {f.Label5, alRight, 3, 59}};
  for (const auto& l : lines) {
    SCOPED_TRACE(l.line->Name);
    EXPECT_EQ(l.line->Align(), l.align);
    EXPECT_EQ(l.line->Color(), clBlue);
    EXPECT_FALSE(l.line->Transparent);
    EXPECT_FALSE(l.line->AutoSize());
    EXPECT_EQ(l.line->Width(), l.width);
    EXPECT_EQ(l.line->Height(), l.height);
  }
  EXPECT_EQ(f.Label5->Left(), 317);
  EXPECT_EQ(f.Label4->Top(), 62);
  for (Timer* t : {f.UserHelpTime, f.exeUserHelpTime}) {
    EXPECT_FALSE(t->Enabled());
    EXPECT_EQ(t->Interval(), 1000u);
  }
}

TEST_F(UploadWindowTest, ArmingResetsAndStartsOnTheFirstTick)
{
  frm_->UploadHelpProsBar->SetRange(5, 50);
  frm_->UploadHelpProsBar->SetPosition(30);
  frm_->exeUserHelpTime->SetEnabled(true);
  int32_t result = 9;
  char ticket[64] = {};
  frm_->StartUploadHelpFile("/nowhere/tmpfile.help", &result, ticket);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(frm_->UploadHelpProsBar->Min(), 0);
  EXPECT_EQ(frm_->UploadHelpProsBar->Max(), 100);
  EXPECT_EQ(frm_->UploadHelpProsBar->Position(), 0);
  EXPECT_TRUE(frm_->Running());
  EXPECT_TRUE(frm_->UserHelpTime->Enabled());
  EXPECT_FALSE(frm_->exeUserHelpTime->Enabled());
  frm_->UserHelpTime->Tick();
  EXPECT_TRUE(frm_->exeUserHelpTime->Enabled());
  frm_->UserHelpTime->Tick();
  EXPECT_TRUE(frm_->exeUserHelpTime->Enabled());
}

// The whole road against the stand-in service: the bar moves between
// pieces, the window closes itself, the caller's variables hold the ticket
// and the service keeps the file byte for byte.
TEST_F(UploadWindowTest, UploadsToTheServiceAndCloses)
{
  if (test::HttpServiceBinary().empty())
    GTEST_SKIP() << "qv_service is not built";
  const std::string store = dir_.File("received");
  test::HttpServiceProcess service(dir_.Path(), {"--help-dir", store});
  ASSERT_TRUE(service.Running());
  frm_->HelpUrl = service.Url("/help.php");
  const std::string content = test::Noise(10 * 4096 + 123, 5);
  const std::string file = WriteFile(content);

  Run(file);
  EXPECT_EQ(frm_->LastOutcome(), THelpUploadOutcome::Succeeded);
  EXPECT_EQ(result_, -1);
  const std::string ticket(ticket_);
  ASSERT_EQ(ticket.size(), 32u);
  EXPECT_EQ(ticket_[32], 0);
  EXPECT_EQ(test::ReadWholeFile(store + "/" + ticket + "/request.help"), content);
  // Closed by the tick after the upload, with both timers off.
  EXPECT_FALSE(frm_->UserHelpTime->Enabled());
  EXPECT_FALSE(frm_->exeUserHelpTime->Enabled());
  EXPECT_FALSE(frm_->Running());
  EXPECT_LE(modalTicks_, 4);
  // The bar rose step by step between pieces, never past 100, and showed 100 at the end.
  std::vector<int> distinct;
  for (size_t i = 0; i < bar_.size(); ++i) {
    EXPECT_LE(bar_[i], 100);
    if (i > 0) {
      EXPECT_GE(bar_[i], bar_[i - 1]);
    }
    if (distinct.empty() || distinct.back() != bar_[i])
      distinct.push_back(bar_[i]);
  }
  EXPECT_GE(distinct.size(), 8u);
  EXPECT_EQ(frm_->UploadHelpProsBar->Position(), 100);
  EXPECT_EQ(frm_->Progress(), 100);

  // The window serves the next upload too.
  const std::string second = WriteFile("second request");
  Run(second);
  EXPECT_EQ(result_, -1);
  EXPECT_NE(std::string(ticket_), ticket);
  EXPECT_EQ(test::ReadWholeFile(store + "/" + std::string(ticket_) + "/request.help"), "second request");
}

// Nobody answers: the window gives up within its bounds, keeps processing
// messages while it waits, leaves the result at 0 and closes itself.
TEST_F(UploadWindowTest, GivesUpAndClosesWhenNobodyAnswers)
{
  frm_->HelpUrl = "http://127.0.0.1:" + std::to_string(test::HttpClosedPort()) + "/help.php";
  frm_->Limits.PieceTries = 3;
  frm_->Limits.Passes = 2;
  const std::string file = WriteFile(std::string(5000, 'x'));

  Run(file);
  EXPECT_EQ(frm_->LastOutcome(), THelpUploadOutcome::GaveUp);
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(ticket_[0], 0);
  EXPECT_EQ(frm_->ModalResult, mrCancel);
  EXPECT_TRUE(std::filesystem::exists(file));
  // Two passes of three tries: two pauses between the tries of each pass and
  // one between the passes, each made of short sleeps with looks at the queue.
  uint32_t slept = 0;
  for (uint32_t ms : sys_.Sleeps) {
    EXPECT_LE(ms, 50u);
    slept += ms;
  }
  EXPECT_EQ(slept, 5u * 100u);
  EXPECT_GE((*ui_).ProcessMessagesCount, 10);
}

TEST_F(UploadWindowTest, MissingFileClosesWithoutResult)
{
  frm_->HelpUrl = "http://127.0.0.1:" + std::to_string(test::HttpClosedPort()) + "/help.php";
  Run(dir_.File("gone.help"));
  EXPECT_EQ(frm_->LastOutcome(), THelpUploadOutcome::FileUnreadable);
  EXPECT_EQ(result_, 0);
  EXPECT_FALSE(frm_->UserHelpTime->Enabled());
}

// Closing the window from outside while it uploads stops the upload before
// the next piece; nothing reaches the caller.
TEST_F(UploadWindowTest, CloseFromOutsideStopsTheUpload)
{
  test::HttpScriptPeer peer([](const std::string& request) {
    const std::string body = test::HttpRequestBody(request);
    const size_t at = body.find("\r\n\r\n");
    return test::HttpReplyWithBody(at == std::string::npos ? std::string() : body.substr(at + 4, 32));
  });
  frm_->HelpUrl = peer.Url("/help.php");
  const std::string file = WriteFile(test::Noise(6 * 4096, 3));
  onLook_ = [&] {
    if (peer.Requests().size() >= 2)
      frm_->Close();
  };
  Run(file);
  EXPECT_EQ(frm_->LastOutcome(), THelpUploadOutcome::Stopped);
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(peer.Requests().size(), 2u);
  EXPECT_FALSE(frm_->UserHelpTime->Enabled());
  EXPECT_FALSE(frm_->exeUserHelpTime->Enabled());
}

// While a service holds the first piece (it never answers, or it trickles
// its echo) the window goes on: its messages are let through (its bar timer
// ticks) at least every kHttpStopCheckMs. A close of the window, or of the
// program, 5 s into the piece ends its request within one look at its stop,
// and the upload with it.
TEST_F(UploadWindowTest, TheWindowLivesWhileAPieceWaitsAndACloseEndsItAtOnce)
{
  for (const test::HeldService& kind : test::kHeldServices) {
    for (const test::HeldClose& close : test::kHeldCloses) {
      SCOPED_TRACE(std::string(kind.name) + ", " + close.name);
      test::HeldRequest held(kind, [](const std::string&) { return std::string(32, 'a'); });
      frm_->HelpUrl = "http://127.0.0.1:9/help.php";
      held.watch.CloseAt(5000, [&] {
        if (close.program) {
          Application().Terminate();
        } else {
          frm_->Close();
        }
      });
      const size_t barBefore = bar_.size();
      onLook_ = [&] { held.watch.Turn(); };
      Run(WriteFile(test::Noise(3 * 4096, 7)));
      onLook_ = nullptr;

      ASSERT_GE(held.watch.Turns().size(), 2u) << "no message turn while the piece waited";
      EXPECT_LE(held.watch.LongestGap(), static_cast<uint64_t>(kHttpStopCheckMs));
      EXPECT_GE(bar_.size() - barBefore, held.watch.Turns().size());
      ASSERT_NE(held.watch.RanAt(0), 0u);
      EXPECT_LE(held.clock.ticks - held.watch.RanAt(0), 100u);
      EXPECT_EQ(held.service.requests.size(), 1u);
      EXPECT_EQ(frm_->LastOutcome(), THelpUploadOutcome::Stopped);
      EXPECT_EQ(result_, 0);
      EXPECT_FALSE(frm_->Running());
      ui_.NewApplication();
    }
  }
}

// The program's close ends the window's modal show where it stands, whether
// it began before the show, once shown but before the first tick, or while
// a piece is out: the show ends with no further tick of the window's timers
// (a second each), the window closed, its upload stopped and its timers off.
TEST_F(UploadWindowTest, TheProgramsCloseEndsTheShowAtOnce)
{
  enum When { BeforeTheShow, BeforeTheUpload, WhileAPieceIsOut };
  const struct {
    const char* name;
    When when;
    size_t requests;
  } cases[] = {{"before the show", BeforeTheShow, 0},
               {"before the upload", BeforeTheUpload, 0},
               {"while a piece is out", WhileAPieceIsOut, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HeldRequest held(test::kHeldServices[0], [](const std::string&) { return std::string(32, 'a'); });
    frm_->HelpUrl = "http://127.0.0.1:9/help.php";
    modalTicks_ = 0;
    int ticksAtClose = -1;
    const auto beginClosing = [&] {
      ticksAtClose = modalTicks_;
      Application().BeginClosing();
    };
    if (c.when == BeforeTheShow)
      beginClosing();
    if (c.when == BeforeTheUpload)
      beforeModalTick_ = [&] {
        if (ticksAtClose < 0)
          beginClosing();
      };
    if (c.when == WhileAPieceIsOut)
      held.watch.CloseAt(2000, beginClosing);
    onLook_ = [&] { held.watch.Turn(); };
    (*ui_).ShownForms.clear();
    EXPECT_EQ(Run(WriteFile(test::Noise(3 * 4096, 9))), mrCancel);
    onLook_ = nullptr;
    beforeModalTick_ = nullptr;

    ASSERT_GE(ticksAtClose, 0);
    EXPECT_EQ(modalTicks_ - ticksAtClose, 0) << "the window stayed up for ticks of its timers";
    EXPECT_EQ(c.when == BeforeTheShow, (*ui_).ShownForms.empty());
    EXPECT_EQ(held.service.requests.size(), c.requests);
    EXPECT_EQ(frm_->LastOutcome(), THelpUploadOutcome::Stopped);
    EXPECT_EQ(result_, 0);
    EXPECT_FALSE(frm_->Running());
    EXPECT_FALSE(frm_->UserHelpTime->Enabled());
    EXPECT_FALSE(frm_->exeUserHelpTime->Enabled());
    ui_.NewApplication();
  }
}

}  // namespace
}  // namespace qv
