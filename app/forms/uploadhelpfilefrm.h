// The small upload window of help requests: StartUploadHelpFile arms it,
// the caller shows it modally, its timers run the upload inside the modal
// loop, and it closes itself after any outcome. The caller learns the
// outcome only from its own result variable and ticket buffer.
#pragma once
#include <cstdint>
#include <string>

#include "build_settings.h"
#include "core/helpupload.h"
#include "ui/forms.h"
#include "ui/widgets.h"

namespace qv {

class TUploadHelpFileFrm : public ui::Form {
 public:
  TUploadHelpFileFrm();
  ~TUploadHelpFileFrm() override;

  ui::Label* Label1;
  ui::ProgressBar* UploadHelpProsBar;
  ui::Label* Label2;
  ui::Label* Label3;
  ui::Label* Label4;
  ui::Label* Label5;
  ui::Timer* UserHelpTime;
  ui::Timer* exeUserHelpTime;

  // The service's help endpoint.
  std::string HelpUrl = std::string("http://") + QV_SERVICE_HOST + "/help.php";
  // Retry bounds of the upload (tests shorten the pauses).
  THelpUploadLimits Limits;

  // Arms the window for one upload of `FileName`: the result is set to 0,
  // the ticket buffer (64 bytes, zeroed by the caller) receives the ticket.
  void StartUploadHelpFile(const char* FileName, int32_t* Result, char* Ticket);
  void UserHelpTimeTimer(ui::Control* Sender);
  void exeUserHelpTimeTimer(ui::Control* Sender);

  int32_t Progress() const { return FProgress; }
  bool Running() const { return FRunning != 0; }
  // How the last upload ended (Stopped before the first one).
  THelpUploadOutcome LastOutcome() const { return lastOutcome_; }

 private:
  int32_t FStarted = 0;
  int32_t FFinished = 0;
  int32_t FProgress = 0;
  int32_t FRunning = 0;
  std::string FFileName;
  int32_t* FResult = nullptr;
  char* FTicket = nullptr;
  THelpUploadOutcome lastOutcome_ = THelpUploadOutcome::Stopped;
};

extern TUploadHelpFileFrm* UploadHelpFileFrm;

}  // namespace qv
