// Page buttons, the hover convention of picture pairs and the timer that
// opens the help page for the driver-selection window.
#include "forms/mainfrm.h"
#include "forms/selectdriverpackfrm.h"

namespace qv {

using namespace ui;

void TMainFrm::ShowPage(bool chosen, Image* selected, Image* normal, Image* hover, Panel* page)
{
  selected->SetVisible(chosen);
  normal->SetVisible(!chosen);
  hover->SetVisible(false);
  page->SetVisible(chosen);
  if (page->Align() != alClient) page->SetAlign(alClient);
}

// A first visit to a page that needs the scan shows the scan's progress on
// the installation page, then the chosen page.
void TMainFrm::ScanAroundInstallPanel(Panel* page, Control* Sender)
{
  InstallPanel->SetVisible(true);
  page->SetVisible(false);
  ScanDriver(Sender);
  InstallPanel->SetVisible(false);
  page->SetVisible(true);
}

void TMainFrm::LeftButtomClick(Control* Sender)
{
  if (Scanning()) return;

  bool chosen = Sender == Overview_3;
  ShowPage(chosen, Overview_1, Overview_2, Overview_3, OverViewPanel);

  chosen = Sender == InstDriver_3 || Sender == ScanDriver_2;
  ShowPage(chosen, InstDriver_1, InstDriver_2, InstDriver_3, InstallPanel);
  for (Panel* p : {ScaningPanel, ShowScanResultPanel}) {
    if (p->Align() != alClient) p->SetAlign(alClient);
  }
  if ((Sender == InstDriver_3 && !ScanDevicesMade()) || Sender == ScanDriver_2) ScanDriver(Sender);

  chosen = Sender == Backup_3;
  ShowPage(chosen, Backup_1, Backup_2, Backup_3, BackupPanel);
  if (chosen && !ScanDevicesMade()) ScanAroundInstallPanel(BackupPanel, Sender);
  if (chosen && (ResListView == nullptr || ResListView->Count() == 0)) RefreshBackUpderverLabel();

  chosen = Sender == Uninstall_3;
  ShowPage(chosen, Uninstall_1, Uninstall_2, Uninstall_3, UninstallPanel);
  if (chosen && !ScanDevicesMade()) ScanAroundInstallPanel(UninstallPanel, Sender);

  chosen = Sender == Help_3;
  ShowPage(chosen, Help_1, Help_2, Help_3, HelpPanel);
  if (chosen && !HelpDeviceRowsMade()) ScanAroundInstallPanel(HelpPanel, Sender);
}

void TMainFrm::LeftButtomMouseEnter(Control* Sender)
{
  Sender->SetVisible(false);
  if (Image* hover = HoverOf(Sender)) hover->SetVisible(true);
}

void TMainFrm::LeftButtomMouseLeave(Control* Sender)
{
  // A hover picture that a click has hidden already must not bring back the
  // normal picture of the page just chosen.
  if (!Sender->Visible()) return;
  if (Image* normal = NormalOf(Sender)) normal->SetVisible(true);
  Sender->SetVisible(false);
}

void TMainFrm::OpenTicketTimeTimer(Control*)
{
  if (OpenHelpRequestFlag != 0) {
    OpenHelpRequestFlag = 0;
    LeftButtomClick(Help_3);
  }
}

}  // namespace qv
