// The main window's side of the download record: its set-up at start-up, the
// six download workers, and their stop and join at shut-down.
#include "core/downloadjob.h"
#include "core/downloadstate.h"
#include "forms/mainfrm.h"

namespace qv {

void TMainFrm::SetupDownloadState()
{
  qv::SetupDownloadState(download_, Handle());
  // The workers post through the window so that they need no window calls.
  download_.PostDriverInstalled = [this](uintptr_t) { Post(WM_DRIVERINSTALLED, 0, 0); };
}

void TMainFrm::StartDownloadWorkers()
{
  StartDownloadWorkerThreads(download_, download_.StartUpWorkers, 100);
}

// Every worker has left its loop or leaves at its next check: collect the
// threads. The lock and the slots live as long as the record.
void TMainFrm::ReleaseDownloadState()
{
  StopDownloadWorkers(download_);
  JoinDownloadWorkerThreads(download_);
  download_.PostDriverInstalled = nullptr;
}

}  // namespace qv
