// Start-up steps, state and handlers that belong to the other pages (device
// scan, download workers, help page, ticket list, backup). Each
// page's unit replaces its part; until then they do nothing and report "no
// scan made, nothing running".
#include "forms/mainfrm.h"

namespace qv {

void TMainFrm::ResetScanState() {}
void TMainFrm::SetupClassImageList() {}
void TMainFrm::SetupClassIconCache() {}
void TMainFrm::StartDownloadWorkers() {}
void TMainFrm::AlignHelpSteps() {}
void TMainFrm::ResetScanProgress() {}
void TMainFrm::PlaceHelpInfoPanes() {}
void TMainFrm::ShowHelpInformationTab() {}
bool TMainFrm::Scanning()
{
  return false;
}
bool TMainFrm::ScanDevicesMade()
{
  return false;
}
bool TMainFrm::HelpDeviceRowsMade()
{
  return false;
}
void TMainFrm::ScanDriver(ui::Control*) {}
void TMainFrm::RefreshBackUpderverLabel() {}
void TMainFrm::WMDriverInstalled(uintptr_t, intptr_t) {}
void TMainFrm::HelpUploadFileDelScrollBox(ui::Control*) {}

}  // namespace qv
