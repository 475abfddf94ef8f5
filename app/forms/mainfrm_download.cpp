// The main window's side of the shared download state: its set-up at
// start-up and the stop and wait at shut-down.
#include "core/downloadstate.h"
#include "forms/mainfrm.h"

namespace qv {

void TMainFrm::SetupDownloadState()
{
  qv::SetupDownloadState(Handle());
}

void TMainFrm::StopDownloadWorkers()
{
  qv::StopDownloadWorkers();
}

int32_t TMainFrm::DownloadThreadCount()
{
  return qv::DownloadThreadCount();
}

// The lock and the slots live until the process ends: nothing to free.
void TMainFrm::ReleaseDownloadState() {}

}  // namespace qv
