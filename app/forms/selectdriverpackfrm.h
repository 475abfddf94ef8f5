// The driver-selection window: asks the web service for the driver packs
// that fit one scanned device, lists them, starts the job for the chosen
// one and shows the download workers' progress.
#pragma once
#include <cstdint>
#include <string>

#include "build_settings.h"
#include "core/downloadstate.h"
#include "ui/forms.h"
#include "ui/widgets.h"

namespace qv {

// Set (-1) when the user accepts help after a search without results; the
// main window's timer clears it and opens the help page. Main thread only.
extern int32_t OpenHelpRequestFlag;

// The longest the driver list is asked for: the idle timeout of its request.
inline constexpr int32_t kDriverListDeadlineMs = 60 * 1000;

// Width of a progress label when its worker is done.
inline constexpr int kProcessLabFullWidth = 670;

class TSelectDriverPackFrm : public ui::Form {
 public:
  // The window works on the download record it is given.
  explicit TSelectDriverPackFrm(TDriverPackDownLoad& download);
  ~TSelectDriverPackFrm() override;

  ui::Panel* Panel1;
  ui::Image* Image1;
  ui::Label* hwNameTitleLabDl;
  ui::Image* CloseImg_1;
  ui::Image* CloseImg_2;
  ui::Panel* Panel2;
  ui::ListView* ListViewSelectDriver;
  ui::Panel* Panel3;
  ui::ProgressBar* DlFileProessBar;
  ui::Label* FileNameLab1;
  ui::Label* FileNameLab2;
  ui::Label* FileNameLab3;
  ui::Label* FileNameLab4;
  ui::Label* FileNameLab5;
  ui::Label* FileNameLab6;
  ui::Label* ProcessLab1;
  ui::Label* ProcessLab2;
  ui::Label* ProcessLab3;
  ui::Label* ProcessLab4;
  ui::Label* ProcessLab5;
  ui::Label* ProcessLab6;
  ui::Button* ButDownLoadDriver;
  ui::Button* ButCancel;
  ui::Label* DownloadSetpLab;
  ui::Panel* Panel4;
  ui::Timer* TimerShow;
  ui::Timer* ProcessTimer;

  // Where the driver list is asked for: "http://" + service host + "/".
  std::string ServiceBase = std::string("http://") + QV_SERVICE_HOST + "/";
  // The driver list query gives up after this, whatever the service sends.
  int32_t QueryDeadlineMs = kDriverListDeadlineMs;

  // Sets the window up for record `index` of the scan and arms TimerShow.
  void PrepareForDevice(int32_t index);

  void TimerShowTimer(ui::Control* Sender);
  // Runs the query and its dialogs.
  void LoadDriverList();
  // 0: no valid reply, or the window or the program was closed meanwhile;
  // 1: a valid reply without driver items; 2: rows listed. The window's
  // messages go through while the request waits.
  int32_t QueryDriverList();
  void AddDriverItem(int32_t row, const std::string& DPRid, const std::string& hwId, const std::string& DriverType,
                     const std::string& Recommend, const std::string& HaveMaxOSVer, const std::string& Language,
                     const std::string& DriverTimeVer, const std::string& infFiles, const std::string& ServerIP,
                     const std::string& ClientSign);
  void ListViewSelectDriverClick(ui::Control* Sender);
  void ButDownLoadDriverClick(ui::Control* Sender);
  void ButCancelClick(ui::Control* Sender);
  void CloseImg_2Click(ui::Control* Sender);
  void ProcessTimerTimer(ui::Control* Sender);
  void ResetDownloadProgress();
  void LeftButtomMouseEnter(ui::Control* Sender);
  void LeftButtomMouseLeave(ui::Control* Sender);

  ui::Label* FileNameLab(int n) const { return fileNameLabs_[n - 1]; }
  ui::Label* ProcessLab(int n) const { return processLabs_[n - 1]; }
  int32_t DeviceIndex() const { return FDeviceIndex; }
  bool ListLoaded() const { return FListLoaded != 0; }

 protected:
  // Hands the chosen row's values to the pack preparation; it ends by
  // setting SignState to 1 (ready) or 2 (failed).
  virtual void StartPackPreparation(const std::string& ServerUrl, const std::string& DPRid,
                                    const std::string& ClientSign, const std::string& infFiles,
                                    const std::string& hwId);

 private:
  // Reads ActiveCount under StateLock until it is 0, sleeping 500 ms and
  // letting the window live between reads.
  void WaitForActiveWorkers();
  // The window has been closed (its modal show ends when the handler does).
  bool Closing() const { return ModalResult != ui::mrNone; }

  TDriverPackDownLoad& download_;
  // ButDownLoadDriverClick waits for the pack's preparation.
  bool waitingForPack_ = false;
  int32_t FListLoaded = 0;
  int32_t FDeviceIndex = 0;
  ui::Label* fileNameLabs_[6];
  ui::Label* processLabs_[6];
};

extern TSelectDriverPackFrm* SelectDriverPackFrm;

}  // namespace qv
