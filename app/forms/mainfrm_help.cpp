// The help page: step 1 with the information tab and its device check
// boxes, step 2 with the ticked devices, the attached files and the
// description, and the change between the steps. The ticket tab is in
// mainfrm_tickets.cpp.
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/helppage.h"
#include "forms/form_parts.h"
#include "forms/mainfrm.h"
#include "ui/artwork.h"

namespace qv {

using namespace ui;

namespace {

using forms::MakePicture;
// Passes its arguments unchanged to forms::Make, so every control on this page is built through
// one call shape with this form as owner.
template <class T>
T* Place(Component* owner, Control* parent, const char* name, int left, int top, int width, int height)
{
  return forms::Make<T>(owner, parent, name, left, top, width, height);
}

// A label docked to the top of its pane, 571 wide.
Label* TopLabel(Component* owner, Control* parent, const char* name, int height, const std::string& caption,
                bool wrap)
{
  // Left and top are 0 because the top docking set below decides the position. The width equals
  // HelpInfoPane's 571, so wrapped captions break at the pane's edge.
  Label* l = Place<Label>(owner, parent, name, 0, 0, 571, height);
  l->SetCaption(caption);
  // Only the two-line captions wrap. Their heights of 35 or 40 leave room for a second line, while
  // a one-line label is 17 high.
  l->WordWrap = wrap;
  l->SetAlign(alTop);
  return l;
}

// A link-looking label: blue, underlined, hand cursor.
void MakeLink(Label* l)
{
  l->SetFontColor(clBlue);
  l->SetFontStyle(false, true);
  l->Cursor = crHandPoint;
}

}  // namespace

// Builds both help steps inside HelpPanel. Step 1 holds the tabs, the information pane and the
// ticket tab; step 2 is built hidden. HelpButCreateNewTick2Click and HelpCancelImg2Click switch
// between the steps by visibility alone.
void TMainFrm::MakeHelpPage()
{
  // Step 1: the two tab pictures over the two tab panes.
  HelpPanelSetp1 = Place<Panel>(this, HelpPanel, "HelpPanelSetp1", 0, 0, 601, 472);
  Image17 = MakePicture(this, HelpPanelSetp1, "Image17", 0, 0, art::Picture(art::kPageBackground, 601, 472));
  // Autosize is turned off so the client alignment below, not the picture's own 601 by 472, sets
  // the background's size.
  Image17->SetAutoSize(false);
  Image17->SetAlign(alClient);
  // A single handler serves all four tab pictures; HelpTickButtomClick receives the picture that
  // was clicked as Sender.
  auto tabClick = [this](Control* s) { HelpTickButtomClick(s); };
  HelpImgBut1 = MakePicture(this, HelpPanelSetp1, "HelpImgBut1", 22, 12,
                        art::Picture(art::kHelpTab, 88, 26, art::kNormal, "Get Help"));
  // Same spot as HelpImgBut1: a tab's normal and selected pictures overlap, and the visible one
  // shows the tab's state.
  HelpImgBut2 = MakePicture(this, HelpPanelSetp1, "HelpImgBut2", 22, 12,
                        art::Picture(art::kHelpTab, 88, 26, art::kSelected, "Get Help"), false);
  TicketImgBut1 = MakePicture(this, HelpPanelSetp1, "TicketImgBut1", 109, 12,
                          art::Picture(art::kHelpTab, 87, 26, art::kNormal, "My Tickets"));
  TicketImgBut2 = MakePicture(this, HelpPanelSetp1, "TicketImgBut2", 109, 12,
                          art::Picture(art::kHelpTab, 87, 26, art::kSelected, "My Tickets"), false);
  // Both pictures of both tabs get the handler, so a click reaches HelpTickButtomClick whichever
  // picture is showing.
  for (Image* tab : {HelpImgBut1, HelpImgBut2, TicketImgBut1, TicketImgBut2}) tab->OnClick = tabClick;
  // Only the normal pictures get the hand cursor; the selected picture marks the tab already open.
  for (Image* tab : {HelpImgBut1, TicketImgBut1}) tab->Cursor = crHandPoint;
  // A label one pixel high painted 0xEDEDED serves as the rule under the tabs at y 51.
  Label5 = Place<Label>(this, HelpPanelSetp1, "Label5", 14, 51, 571, 1);
  Label5->SetColor(0xEDEDED);
  // Without Transparent turned off the label's colour would not be painted and the rule would not
  // show.
  Label5->Transparent = false;

  // PlaceHelpInfoPanes later sets these same 14, 60 coordinates and puts TicketInfoPane on top of
  // this pane.
  HelpInfoPane = Place<Panel>(this, HelpPanelSetp1, "HelpInfoPane", 14, 60, 571, 406);
  HelpInfoPane->SetColor(clWhite);
  // Docked to the top in this order, top to bottom.
  Label2 = TopLabel(this, HelpInfoPane, "Label2", 35,
                    "Dear user, if you cannot find suitable drivers or have issues related to drivers, you can send "
                    "us a message here. We will promptly assist you in finding the appropriate driver.",
                    true);
  Label3 = TopLabel(this, HelpInfoPane, "Label3", 35,
                    "Furthermore, we are not only here to help you with driver-related problems, but you can also "
                    "consult us on various computer-related issues, such as:",
                    true);
  Label11 = TopLabel(this, HelpInfoPane, "Label11", 17, "1. Certain devices not functioning properly.", false);
  Label12 = TopLabel(this, HelpInfoPane, "Label12", 17, "2. Inability to completely uninstall drivers.", false);
  Label13 = TopLabel(this, HelpInfoPane, "Label13", 17, "3. Receiving error messages after every system restart, etc.",
                     false);
  Label4 = TopLabel(this, HelpInfoPane, "Label4", 40,
                    "From the list of devices below, please check the ones with problems, such as: inability to "
                    "install drivers, inability to find drivers, drivers not working properly after installation, "
                    "etc.",
                    true);
  Label16 = TopLabel(this, HelpInfoPane, "Label16", 17,
                     "If your issue is not related to the devices listed below, you can leave those unchecked.", false);
  // Docked after the labels, so it sits below them. ScanTableReady (mainfrm_scan.cpp) parents one
  // row panel per scan record to this box.
  HelpDeviceScrollBox = Place<ScrollBox>(this, HelpInfoPane, "HelpDeviceScrollBox", 0, 0, 571, 193);
  HelpDeviceScrollBox->SetColor(clWhite);
  HelpDeviceScrollBox->SetAlign(alTop);
  HelpButCreateNewTick1 = MakePicture(this, HelpInfoPane, "HelpButCreateNewTick1", 204, 378,
                                  art::Picture(art::kActionButton, 151, 25, art::kNormal, "Next Step"));
  HelpButCreateNewTick2 = MakePicture(this, HelpInfoPane, "HelpButCreateNewTick2", 204, 378,
                                  art::Picture(art::kActionButton, 151, 25, art::kHover, "Next Step"), false);
  // The lambda hands a click on either picture of the pair to HelpButCreateNewTick2Click.
  AddPicturePair(HelpButCreateNewTick1, HelpButCreateNewTick2, [this](Control* s) { HelpButCreateNewTick2Click(s); });

  // Called once HelpPanelSetp1 and HelpInfoPane exist; PlaceHelpInfoPanes needs both panes.
  MakeTicketTab();

  // Step 2.
  HelpPanelSetp2 = Place<Panel>(this, HelpPanel, "HelpPanelSetp2", 0, 0, 601, 472);
  // Same bounds as step 1. It stays hidden until HelpButCreateNewTick2Click lets the user through.
  HelpPanelSetp2->SetVisible(false);
  Image18 = MakePicture(this, HelpPanelSetp2, "Image18", 0, 0, art::Picture(art::kPageBackground, 601, 472));
  Image18->SetAutoSize(false);
  Image18->SetAlign(alClient);
  Label21 = Place<Label>(this, HelpPanelSetp2, "Label21", 3, 9, 590, 45);
  Label21->WordWrap = true;
  Label21->SetCaption(
      "Tips: When you encounter an issue, it would be beneficial for us to assist you in resolving the problem if "
      "you could take a screenshot of the situation at that time and provide a detailed description. You can upload "
      "any files, The file size must not exceed 6MB.");
  HelpOpenUploadFileLabel = Place<Label>(this, HelpPanelSetp2, "HelpOpenUploadFileLabel", 3, 53, 500, 17);
  HelpOpenUploadFileLabel->SetCaption("Click here to upload a file.");
  MakeLink(HelpOpenUploadFileLabel);
  HelpOpenUploadFileLabel->OnClick = [this](Control* s) { HelpOpenUploadFileLabelClick(s); };
  // Holds the attached-file rows of gUploadFileRows. Its 324 width and the memo's 331 left put the
  // two boxes side by side.
  HelpUploadObjScrollBox = Place<ScrollBox>(this, HelpPanelSetp2, "HelpUploadObjScrollBox", 3, 72, 324, 131);
  HelpUploadObjScrollBox->SetColor(clWhite);
  // Read-only: HelpButCreateNewTick2Click fills it with the ticked devices on each entry to step
  // 2.
  HelpSelectDeviceMemo = Place<Memo>(this, HelpPanelSetp2, "HelpSelectDeviceMemo", 331, 72, 268, 131);
  HelpSelectDeviceMemo->ReadOnly = true;
  HelpSelectDeviceMemo->ScrollBars = ssBoth;
  HelpSelectDeviceMemo->WordWrap = false;
  Label24 = Place<Label>(this, HelpPanelSetp2, "Label24", 3, 207, 590, 17);
  Label24->SetCaption("Please provide a detailed description of the specific situation regarding the issue.");
  // HelpSubmitImg2Click refuses to submit while this memo is empty.
  HelpUserWriteMemo = Place<Memo>(this, HelpPanelSetp2, "HelpUserWriteMemo", 3, 229, 596, 209);
  HelpUserWriteMemo->ScrollBars = ssBoth;
  HelpSubmitImg1 = MakePicture(this, HelpPanelSetp2, "HelpSubmitImg1", 216, 443,
                           art::Picture(art::kActionButton, 75, 25, art::kNormal, "Submit"));
  HelpSubmitImg2 = MakePicture(this, HelpPanelSetp2, "HelpSubmitImg2", 216, 443,
                           art::Picture(art::kActionButton, 75, 25, art::kHover, "Submit"), false);
  AddPicturePair(HelpSubmitImg1, HelpSubmitImg2, [this](Control* s) { HelpSubmitImg2Click(s); });
  HelpCancelImg1 = MakePicture(this, HelpPanelSetp2, "HelpCancelImg1", 312, 443,
                           art::Picture(art::kActionButton, 75, 25, art::kNormal, "Cancel"));
  HelpCancelImg2 = MakePicture(this, HelpPanelSetp2, "HelpCancelImg2", 312, 443,
                           art::Picture(art::kActionButton, 75, 25, art::kHover, "Cancel"), false);
  AddPicturePair(HelpCancelImg1, HelpCancelImg2, [this](Control* s) { HelpCancelImg2Click(s); });
}

// --- Start-up steps ---------------------------------------------------------------

void TMainFrm::AlignHelpSteps()
{
  // Both step panels fill HelpPanel and overlap, so visibility alone decides which step is seen.
  HelpPanelSetp1->SetAlign(alClient);
  HelpPanelSetp2->SetAlign(alClient);
}

void TMainFrm::PlaceHelpInfoPanes()
{
  // Left and top are reset and the size is kept. TicketInfoPane then copies the position so the
  // two tabs share one area.
  HelpInfoPane->SetBounds(14, 60, HelpInfoPane->Width(), HelpInfoPane->Height());
  TicketInfoPane->SetBounds(HelpInfoPane->Left(), HelpInfoPane->Top(), TicketInfoPane->Width(),
                            TicketInfoPane->Height());
}

void TMainFrm::ShowHelpInformationTab()
{
  // Clicking the normal information-tab picture sends the start-up state through the same handler
  // as a user click.
  HelpImgBut1->Click();
}

// --- Device check boxes -------------------------------------------------------------

void TMainFrm::ShowScanResultInHelpScrollBox(const TStringList& List, const std::string&)
{
  // rows and inUse are parallel, in list order from gHelpDeviceRows; PlanHelpDeviceRows answers
  // with positions in this order.
  std::vector<THelpDeviceRow*> rows;
  std::vector<bool> inUse;
  for (THelpDeviceRow* row = gHelpDeviceRows; row; row = row->Next) {
    rows.push_back(row);
    inUse.push_back(row->Panel->Visible());
  }
  // Called once per result group. Rows still visible from an earlier group are marked in use, so
  // each group takes further rows rather than overwriting the earlier ones.
  for (const THelpDeviceFill& fill : PlanHelpDeviceRows(List, gScanDevices, gScanCapacity, inUse)) {
    THelpDeviceRow* row = rows[static_cast<size_t>(fill.Row)];
    row->DeviceIndex = fill.DeviceIndex;
    // The old picture is cleared first, so a reused row shows no stale icon when gClassImageList
    // is missing.
    row->Icon->SetPicture(TPicture());
    if (gClassImageList) row->Icon->SetPicture(gClassImageList->PictureOf(static_cast<int>(fill.ClassImageIndex)));
    row->CheckBox->SetCaption(fill.Caption);
    // Rows dock to the bottom; the one shown last goes lowest, so the page
    // reads in the order the device memo numbers them.
    row->Panel->SendToBack();
    // Visibility is what marks a row as holding a device: later plans and both step handlers test
    // it.
    row->Panel->SetVisible(true);
  }
}

// --- Steps ------------------------------------------------------------------------------

void TMainFrm::HelpButCreateNewTick2Click(Control*)
{
  // Cleared on every entry, so devices ticked on an earlier visit do not pile up in the memo.
  HelpSelectDeviceMemo->Clear();
  TStringList ticked;
  for (THelpDeviceRow* row = gHelpDeviceRows; row; row = row->Next) {
    // A hidden row stands for no device of the current scan, so any tick it still holds is
    // ignored.
    if (row->Panel->Visible() && row->CheckBox->Checked()) ticked.push_back(row->CheckBox->Caption());
  }
  const THelpStep2Entry entry = PlanEnterStep2(ticked);
  HelpSelectDeviceMemo->SetLines(entry.MemoLines);
  // The memo is filled before the question; answering No leaves the user on step 1 with that memo
  // content.
  if (entry.AskNoDevice &&
      Application().ShowMessageBox(kNoDeviceQuestion, kNoDeviceQuestionCaption, MB_YESNO_ | MB_ICONQUESTION_) ==
          IDNO_) {
    return;
  }
  // Each entry to step 2 starts without attachments.
  for (TUploadFileRow* row = gUploadFileRows; row; row = row->Next) row->Panel->SetVisible(false);
  HelpPanelSetp1->SetVisible(false);
  HelpPanelSetp2->SetVisible(true);
}

void TMainFrm::HelpCancelImg2Click(Control*)
{
  // Back to step 1. The description and attached rows stay until the next entry to step 2 hides
  // the rows.
  HelpPanelSetp1->SetVisible(true);
  HelpPanelSetp2->SetVisible(false);
}

// --- Attached files ---------------------------------------------------------------------

void TMainFrm::HelpOpenUploadFileLabelClick(Control*)
{
  // A cancelled dialog attaches nothing.
  if (!HelpOpenDialg->Execute()) return;
  const std::string path = HelpOpenDialg->FileName;
  std::vector<TUploadFileRow*> rows;
  std::vector<bool> inUse;
  for (TUploadFileRow* row = gUploadFileRows; row; row = row->Next) {
    rows.push_back(row);
    inUse.push_back(row->Panel->Visible());
  }
  // The plan chooses a free row from inUse, or a message to show instead.
  const TAttachPlan plan = PlanAttachFile(path, inUse);
  switch (plan.Action) {
    case TAttachAction::None:
      return;
    case TAttachAction::SizeMessage:
    case TAttachAction::MaxMessage:
      ShowMessage(plan.Message);
      return;
    case TAttachAction::Attach:
      break;
  }
  // plan.Row is a position in rows, counted from gUploadFileRows' head.
  TUploadFileRow* row = rows[static_cast<size_t>(plan.Row)];
  // The caption holds the full path; GatherHelpRequest in mainfrm_helpsubmit.cpp reads it back as
  // the attached file.
  row->NameLabel->SetCaption(path);
  row->Icon->SetPicture(TPicture());
  // A picture that does not load throws before the row is shown: the file
  // is not attached.
  if (plan.Thumbnail) {
    row->Icon->LoadFromFile(path);
  } else {
    // A file that gets no thumbnail shows the blank page picture from ImageList1.
    row->Icon->SetPicture(ImageList1->PictureOf(kBlankPageImageIndex));
  }
  // Showing the row is what attaches the file: GatherHelpRequest and the next PlanAttachFile both
  // test visibility.
  row->Panel->SetVisible(true);
}

void TMainFrm::HelpUploadFileDelScrollBox(Control* Sender)
{
  const int answer = Application().ShowMessageBox(kCancelUploadQuestion, kCancelUploadCaption,
                                                  MB_YESNO_ | MB_ICONQUESTION_);
  // Hiding the row's panel removes the file from the request and frees the row for the next
  // attachment.
  if (answer != IDNO_ && Sender && Sender->Parent()) Sender->Parent()->SetVisible(false);
}

}  // namespace qv
