// The help page's ticket tab: the tab switch, the refresh of the ticket
// list from helpTicket.ini and the service, the green rows and the "View"
// links that open a ticket's page.
#include <string>

#include "core/tickets.h"
#include "forms/mainfrm.h"
#include "forms/windowwait.h"
#include "platform/process.h"

namespace qv {

using namespace ui;

namespace {

// Columns of the list; the ticket column is hidden, the link lies over the
// last one.
constexpr int kClickColumn = 5;
// Sub-item of the state text (the caption is the time).
constexpr size_t kStateSubItem = 1;
constexpr size_t kTicketSubItem = 3;

Label* TicketLabel(Component* owner, Control* parent, int height, const std::string& caption)
{
  auto* l = new Label(owner);
  l->SetBounds(0, 0, 571, height);
  l->SetCaption(caption);
  l->WordWrap = true;
  l->SetAlign(alTop);
  l->SetParent(parent);
  return l;
}

}  // namespace

void TMainFrm::MakeTicketTab()
{
  TicketInfoPane = new Panel(this);
  TicketInfoPane->Name = "TicketInfoPane";
  TicketInfoPane->SetBounds(14, 60, 571, 406);
  TicketInfoPane->SetColor(clWhite);
  TicketInfoPane->SetVisible(false);
  TicketInfoPane->SetParent(HelpPanelSetp1);
  TicketTipLabel1 = TicketLabel(this, TicketInfoPane, 35,
                                "This is the help request list. You can click to view the specific content.  After "
                                "you send us a help request, please wait for a while, then run the software again and "
                                "come here to check.");
  TicketTipLabel2 = TicketLabel(this, TicketInfoPane, 17, "Once we reply to you, the latest response will be displayed here.");
  TicketTipLabel3 = TicketLabel(this, TicketInfoPane, 17, "Your help request is protected and will not be disclosed publicly.");

  HelpTicketRefreshLab = new Label(this);
  HelpTicketRefreshLab->Name = "HelpTicketRefreshLab";
  HelpTicketRefreshLab->SetBounds(3, 70, 50, 17);
  HelpTicketRefreshLab->SetCaption("Refresh");
  HelpTicketRefreshLab->SetFontColor(clBlue);
  HelpTicketRefreshLab->SetFontStyle(true, true);
  HelpTicketRefreshLab->Cursor = crHandPoint;
  HelpTicketRefreshLab->OnClick = [this](Control* s) { HelpTicketRefreshLabClick(s); };
  HelpTicketRefreshLab->SetParent(TicketInfoPane);

  HelpUserListView = new ListView(this);
  HelpUserListView->Name = "HelpUserListView";
  HelpUserListView->SetBounds(0, 91, 571, 305);
  HelpUserListView->ViewStyle = vsReport;
  HelpUserListView->ReadOnly = true;
  HelpUserListView->RowSelect = true;
  HelpUserListView->AddColumn("Time", 120);
  HelpUserListView->AddColumn("Title", 210);
  HelpUserListView->AddColumn("State", 120);
  HelpUserListView->AddColumn("Level", 60);
  HelpUserListView->AddColumn("Ticket", 0);
  HelpUserListView->AddColumn("Click", 51);
  HelpUserListView->OnCustomDraw = [this](ListView* list, TListItem* item, int sub, TCustomDrawColors& colors) {
    HelpUserListViewAdvancedCustomDrawItem(list, item, colors);
    HelpUserListViewCustomDrawSubItem(list, item, sub, colors);
  };
  HelpUserListView->OnScroll = [this](Control*) { PlaceTicketLinks(); };
  HelpUserListView->SetParent(TicketInfoPane);
}

void TMainFrm::HelpTickButtomClick(Control* Sender)
{
  if (Sender == HelpImgBut1) {
    HelpImgBut1->SetVisible(false);
    HelpImgBut2->SetVisible(true);
    HelpInfoPane->SetVisible(true);
    TicketImgBut1->SetVisible(true);
    TicketImgBut2->SetVisible(false);
    TicketInfoPane->SetVisible(false);
  } else if (Sender == TicketImgBut1) {
    HelpImgBut1->SetVisible(true);
    HelpImgBut2->SetVisible(false);
    HelpInfoPane->SetVisible(false);
    TicketImgBut1->SetVisible(false);
    TicketImgBut2->SetVisible(true);
    TicketInfoPane->SetVisible(true);
    if (HelpUserListView->Count() == 0) HelpTicketRefreshLab->Click();
  }
}

Label* TMainFrm::UserHelpLabel(int32_t k)
{
  if (k < kUserHelpLabelCount) {
    if (!gUserHelpLabels[k]) gUserHelpLabels[k] = new Label(this);
    return gUserHelpLabels[k];
  }
  const size_t more = static_cast<size_t>(k - kUserHelpLabelCount);
  while (moreUserHelpLabels_.size() <= more) {
    auto* label = new Label(this);
    label->SetVisible(false);
    moreUserHelpLabels_.push_back(label);
  }
  return moreUserHelpLabels_[more];
}

void TMainFrm::HelpTicketRefreshLabClick(Control*)
{
  // Asked again while a refresh waits for the service (a click, the tab
  // switch, a Submit): the running one lists the file.
  if (ticketRefreshing_) return;
  const TRunningScope running(ticketRefreshing_);
  HelpUserListView->Clear();
  gUserHelpLabelUsed = 0;
  for (Label* label : gUserHelpLabels) {
    if (label) label->SetVisible(false);
  }
  for (Label* label : moreUserHelpLabels_) label->SetVisible(false);
  Application().ProcessMessages();
  const TTicketRefreshResult done = RefreshTickets(
      gHelpTicketIni, TicketServiceBase(), TicketRequest,
      [this](const TTicketRow& row) {
        TListItem* item = HelpUserListView->AddItem();
        item->SetCaption(row.Time);
        item->AddSubItem(row.Title);
        item->AddSubItem(row.StateText);
        item->AddSubItem(row.Level);
        item->AddSubItem(row.Ticket);
      },
      ticketAskFirst_, WindowRequestStop(nullptr));
  ticketAskFirst_ = done.NextFirst;
}

void TMainFrm::HelpUserListViewAdvancedCustomDrawItem(ListView*, TListItem* Item, TCustomDrawColors& Colors)
{
  const auto& subs = Item->SubItems();
  if (subs.size() > kStateSubItem && TicketRowHasNewMsg(subs[kStateSubItem])) Colors.BackColor = kTicketNewMsgColor;
}

void TMainFrm::HelpUserListViewCustomDrawSubItem(ListView* Sender, TListItem* Item, int SubItem,
                                                 TCustomDrawColors& Colors)
{
  if (SubItem != kClickColumn) return;
  // The link covers the cell.
  Colors.SkipDefault = true;
  if (Item->Data != 0) return;
  const int32_t k = gUserHelpLabelUsed;
  Label* label = UserHelpLabel(k);
  label->Name = TicketLinkName(k);
  label->SetParent(Sender);
  label->SetCaption(kTicketLinkCaption);
  label->Cursor = crHandPoint;
  label->SetFontStyle(false, true);
  label->SetFontColor(clBlue);
  label->SetAutoSize(false);
  label->OnClick = [this](Control* s) { GotoViewUserHelpMsgClick(s); };
  // The row holds its link: a click finds the row through it, whatever
  // order the rows were first drawn in.
  Item->Data = reinterpret_cast<intptr_t>(label);
  gUserHelpLabelUsed = k + 1;
  // All of them: when the list scrolls it paints the new rows before it
  // reports the scroll, and a link left at its old place meanwhile stays
  // painted there.
  PlaceTicketLinks();
}

void TMainFrm::PlaceTicketLink(TListItem* item, int index)
{
  auto* label = reinterpret_cast<Label*>(item->Data);
  if (!label) return;
  ListView* list = HelpUserListView;
  const int width = list->Columns()[kClickColumn].Width;
  const TRect row = item->DisplayRect();
  // As high as the row, so that a link never reaches over the next row's.
  label->SetBounds(row.Right - width, row.Top, width, row.Height());
  // Rows scrolled above the first shown one would lie over the header.
  label->SetVisible(index >= list->TopIndex() && row.Top < list->Height());
}

void TMainFrm::PlaceTicketLinks()
{
  for (int i = 0; i < HelpUserListView->Count(); ++i) PlaceTicketLink(HelpUserListView->Item(i), i);
}

void TMainFrm::GotoViewUserHelpMsgClick(Control* Sender)
{
  ListView* list = HelpUserListView;
  for (int i = 0; i < list->Count(); ++i) {
    TListItem* item = list->Item(i);
    if (item->Data != reinterpret_cast<intptr_t>(Sender)) continue;
    const auto& subs = item->SubItems();
    if (subs.size() <= kTicketSubItem) return;
    platform::TheProcess().ShellOpen(Handle(), TicketViewUrl(TicketWebBase(), subs[kTicketSubItem]));
    return;
  }
}

}  // namespace qv
