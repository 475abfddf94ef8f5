/*
 * Builds the borderless upload window and runs one help upload through two timers.
 * StartUploadHelpFile resets the state and arms UserHelpTime; its first tick arms exeUserHelpTime,
 * whose single tick runs the whole upload while UserHelpTime keeps copying FProgress to the bar.
 * When the upload ends FFinished is set, and the next UserHelpTime tick stops both timers and
 * closes the window. Closing the window early clears FRunning, which the upload's stop and pause
 * callbacks watch.
 */
#include "forms/uploadhelpfilefrm.h"

#include <memory>

#include "forms/form_parts.h"
#include "forms/windowwait.h"

namespace qv {

TUploadHelpFileFrm* UploadHelpFileFrm = nullptr;

namespace {

using namespace ui;

using forms::Make;

// Four of these, each docked to one side and filled blue, draw a 3-pixel frame around the
// borderless window.
Label* BorderLine(Component* owner, Control* parent, const char* name, TAlign align, int left, int top, int width,
                  int height)
{
  Label* l = Make<Label>(owner, parent, name, left, top, width, height);
  l->SetAutoSize(false);
  l->SetColor(clBlue);
  l->Transparent = false;
  l->SetAlign(align);
  return l;
}

// Timers start disabled at a one-second interval; the window's own steps enable them.
Timer* MakeTimer(Component* owner, const char* name, std::function<void(Control*)> onTimer)
{
  Timer* t = new Timer(owner);
  t->Name = name;
  t->SetEnabled(false);
  t->SetInterval(1000);
  t->OnTimer = std::move(onTimer);
  return t;
}

}  // namespace

TUploadHelpFileFrm::TUploadHelpFileFrm()
{
  Name = "UploadHelpFileFrm";
  BorderStyle = bsNone;
  Position = poMainFormCenter;
  SetClientSize(320, 65);

  Label1 = Make<Label>(this, this, "Label1", 6, 10, 302, 17);
  Label1->SetAutoSize(false);
  Label1->SetCaption("Submitting information, please wait ......");
  Label1->SetFontColor(clGreen);
  Label1->SetFontStyle(true, false);
  UploadHelpProsBar = Make<ProgressBar>(this, this, "UploadHelpProsBar", 6, 32, 305, 20);
  Label2 = BorderLine(this, this, "Label2", alTop, 0, 0, 320, 3);
  Label3 = BorderLine(this, this, "Label3", alLeft, 0, 3, 3, 59);
  Label4 = BorderLine(this, this, "Label4", alBottom, 0, 62, 320, 3);
  Label5 = BorderLine(this, this, "Label5", alRight, 317, 3, 3, 59);

  UserHelpTime = MakeTimer(this, "UserHelpTime", [this](Control* s) { UserHelpTimeTimer(s); });
  exeUserHelpTime = MakeTimer(this, "exeUserHelpTime", [this](Control* s) { exeUserHelpTimeTimer(s); });

  // A window closed while the upload waits ends the request under way and
  // the upload, and its timers with it.
  OnClose = [this](Control*, TCloseAction&) {
    FRunning = 0;
    UserHelpTime->SetEnabled(false);
    exeUserHelpTime->SetEnabled(false);
  };
}

// Clears the global pointer only while it still points here, so a newer window stays registered.
TUploadHelpFileFrm::~TUploadHelpFileFrm()
{
  if (UploadHelpFileFrm == this) UploadHelpFileFrm = nullptr;
}

void TUploadHelpFileFrm::StartUploadHelpFile(const char* FileName, int32_t* Result, char* Ticket)
{
  // Both timers are stopped first, so a tick from an earlier run cannot act on the state being
  // reset.
  exeUserHelpTime->SetEnabled(false);
  UserHelpTime->SetEnabled(false);
  FResult = Result;
  if (FResult) *FResult = 0;
  FTicket = Ticket;
  FStarted = 0;
  FFinished = 0;
  FProgress = 0;
  UploadHelpProsBar->SetRange(0, 100);
  UploadHelpProsBar->SetPosition(0);
  FRunning = 1;
  FFileName = FileName ? FileName : "";
  lastOutcome_ = THelpUploadOutcome::Stopped;
  UserHelpTime->SetEnabled(true);
}

void TUploadHelpFileFrm::UserHelpTimeTimer(Control*)
{
  if (FFinished != 0) {
    UserHelpTime->SetEnabled(false);
    exeUserHelpTime->SetEnabled(false);
    Close();
    return;
  }
  if (FStarted == 0) {
    // -1 marks the upload as started, so exeUserHelpTime is armed only on the first tick.
    FStarted = -1;
    exeUserHelpTime->SetEnabled(true);
  }
  UploadHelpProsBar->SetPosition(FProgress);
}

void TUploadHelpFileFrm::exeUserHelpTimeTimer(Control*)
{
  // Disabled at once because the upload below lets messages through while it waits, and a second
  // tick would start another upload beside it.
  exeUserHelpTime->SetEnabled(false);
  // Without the caller's variables there is nowhere to put the outcome.
  if (FResult == nullptr || FTicket == nullptr) {
    FFinished = -1;
    return;
  }
  // Two scratch areas of kHelpUploadAreaSize bytes each, freed when this handler returns.
  auto work = std::make_unique<char[]>(kHelpUploadAreaSize);
  auto pack = std::make_unique<char[]>(kHelpUploadAreaSize);
  THelpUploadCallbacks callbacks;
  callbacks.ProcessMessages = [] { Application().ProcessMessages(); };
  callbacks.Progress = [this](int32_t percent) { FProgress = percent; };
  // The window lives while the upload waits; its close, or the program's,
  // ends the wait at once.
  const auto closed = [this] { return FRunning == 0; };
  callbacks.Pause = [closed](uint32_t ms) { PauseWithMessages(ms, closed); };
  callbacks.Stop = WindowRequestStop(closed);
  lastOutcome_ = UploadHelpFile(FFileName, HelpUrl, work.get(), kHelpUploadAreaSize, pack.get(), kHelpUploadAreaSize,
                                FRunning, *FResult, FTicket, callbacks, Limits);
  if (lastOutcome_ == THelpUploadOutcome::Succeeded) FProgress = 100;
  FRunning = 0;
  // Success or not, the next tick closes the window; the caller reads the
  // result, which only a success changed.
  FFinished = -1;
}

}  // namespace qv
