// The main window's side of the shared download state: its set-up at
// start-up, the six download workers, and the stop and wait at shut-down.
#include "core/downloadjob.h"
#include "core/downloadstate.h"
#include "forms/mainfrm.h"

namespace qv {

void TMainFrm::SetupDownloadState()
{
  qv::SetupDownloadState(Handle());
  // The workers post through the window so that they need no window calls.
  gDriverPackDownLoad.PostDriverInstalled = [this](uintptr_t) { Post(WM_DRIVERINSTALLED, 0, 0); };
}

void TMainFrm::StartDownloadWorkers()
{
  if (WorkersAtStartUp()) StartDownloadWorkerThreads(100);
}

void TMainFrm::StopDownloadWorkers()
{
  qv::StopDownloadWorkers();
}

int32_t TMainFrm::DownloadThreadCount()
{
  return qv::DownloadThreadCount();
}

// Every worker has left its loop: collect the threads. The lock and the
// slots live until the process ends.
void TMainFrm::ReleaseDownloadState()
{
  JoinDownloadWorkerThreads();
  gDriverPackDownLoad.PostDriverInstalled = nullptr;
}

}  // namespace qv
