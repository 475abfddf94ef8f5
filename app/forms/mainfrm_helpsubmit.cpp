// The help page's Submit: the request goes into the help request file, the
// upload window sends it, and a request the service accepted becomes a
// ticket in "helpTicket.ini" shown on the ticket tab.
#include <cstring>
#include <string>

#include "core/downloadjob.h"
#include "core/helprequest.h"
#include "core/sysinfo.h"
#include "forms/mainfrm.h"
#include "forms/uploadhelpfilefrm.h"
#include "forms/windowwait.h"
#include "platform/file.h"

namespace qv {

using namespace ui;

namespace {

const char kEmptyDescriptionText[] =
    "Please provide the information and try to describe the problem as clearly as possible.";
const char kSubmitQuestion[] = "Are you sure you want to submit information?";
const char kSubmitFailedText[] = "Fail, Try again";
const char kSubmitSucceededText[] = "Success";
const char kTicketNotRecordedText[] =
    "The request was received, but its ticket could not be saved in \"helpTicket.ini\", "
    "so it will not appear in the ticket list.";

// What the page holds: the description, the visible attached-file rows and
// the ticked device rows, in list order.
THelpRequest GatherHelpRequest(const Memo& description, const TUploadFileRow* files, const THelpDeviceRow* devices)
{
  THelpRequest request;
  request.Description = description.Text();
  for (const TUploadFileRow* row = files; row; row = row->Next) {
    if (row->Panel->Visible()) request.AttachedFiles.push_back(row->NameLabel->Caption());
  }
  // Only the rows step 2 listed: a row hidden by a later scan keeps its
  // tick but no longer stands for a device the user chose.
  for (const THelpDeviceRow* row = devices; row; row = row->Next) {
    if (row->Panel->Visible() && row->CheckBox->Checked()) request.DeviceIndexes.push_back(row->DeviceIndex);
  }
  return request;
}

}  // namespace

void TMainFrm::HelpSubmitImg2Click(Control*)
{
  // One request at a time: the upload lets the window's messages through.
  if (helpSubmitting_) return;
  // A click let through while the program closes: any box would hold the
  // close until it is answered.
  if (Application().Closing()) return;
  const TRunningScope running(helpSubmitting_);
  if (HelpUserWriteMemo->Text().empty()) {
    ShowMessage(kEmptyDescriptionText);
    return;
  }
  if (Application().ShowMessageBox(kSubmitQuestion, "Submit", MB_ICONQUESTION_ | MB_YESNO_) != IDYES_) return;

  // A request that could not be written whole is never sent.
  const THelpWriteResult written = WriteHelpRequestFile(
      gAppPath, GatherHelpRequest(*HelpUserWriteMemo, gUploadFileRows, gHelpDeviceRows));
  if (written.Status != THelpWriteStatus::Written) {
    ShowMessage(written.Message);
    return;
  }

  int32_t result = 0;
  char ticket[64];
  std::memset(ticket, 0, sizeof ticket);
  UploadHelpFileFrm->StartUploadHelpFile(written.FilePath.c_str(), &result, ticket);
  UploadHelpFileFrm->ShowModal();

  if (result == 0) {
    // The file stays for the next try; the page keeps what the user entered.
    // When the program is closing (which ended the upload) nothing is shown.
    if (!Application().Closing()) ShowMessage(kSubmitFailedText);
    return;
  }
  platform::RemoveFile(LocalPath(written.FilePath));
  const THelpTicketRecord recorded = RecordHelpTicket(gHelpTicketIni, ticket, HelpUserWriteMemo->Text(),
                                                      HelpLocalTimeNow());
  // The program closed as the upload ended: the ticket is kept, nothing shown.
  if (Application().Closing()) return;
  HelpCancelImg2Click(HelpCancelImg2);
  HelpTickButtomClick(TicketImgBut1);
  HelpTicketRefreshLabClick(HelpTicketRefreshLab);
  ShowMessage(kSubmitSucceededText);
  // The service has the request, so it stays a success; the user learns
  // that the ticket list will not show it (and the ticket, when it is one).
  if (recorded == THelpTicketRecord::WriteFailed) {
    ShowMessage(std::string(kTicketNotRecordedText) + " Ticket: " + ticket);
  } else if (recorded == THelpTicketRecord::Refused) {
    ShowMessage(kTicketNotRecordedText);
  }
}

}  // namespace qv
