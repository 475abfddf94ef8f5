// A window with one of every control of the toolkit, for the end-to-end
// checks of the Windows backend. Its title reports what happened:
// "Gallery ticks=N answer=A clicks=C links=L view@X,Y file=F".
#include <windows.h>

#include <stdexcept>
#include <string>

#include "ui/artwork.h"
#include "ui/forms.h"
#include "ui/win32/win32_backend.h"

using namespace qv::ui;

class Gallery : public Form {
 public:
  // Each control is created with the form passed to its constructor and then placed with
  // SetParent; the ScrollBox rows and their contents further down get no constructor argument,
  // only a parent.
  Gallery()
  {
    BorderStyle = bsNone;
    Position = poScreenCenter;
    SetClientSize(700, 500);
    SetColor(0xF0F0F0);
    auto* images = new ImageList(this);
    // Four pictures, indexes 0 to 3, shared by the list view and the tree view; list item i shows
    // picture i.
    for (int i = 0; i < 4; ++i) images->Add(art::Picture(art::kSmallIcon, 16, 16, i));

    auto* lv = new ListView(this);
    lv->SetBounds(10, 10, 400, 150);
    lv->SetParent(this);
    lv->SmallImages = images;
    lv->AddColumn("Name", 150);
    lv->AddColumn("Value", 190);
    // The third column has no header and no item ever gets a second subitem, so cell 2 has no text
    // of its own and holds the link.
    lv->AddColumn("", 45);
    for (int i = 0; i < 4; ++i) {
      TListItem* it = lv->AddItem();
      it->SetCaption("Item " + std::to_string(i));
      it->AddSubItem("value " + std::to_string(i));
      it->SetImageIndex(i);
    }
    // A link over the last cell of row 2, placed when that cell is first
    // drawn; row 3 is painted green.
    auto* link = new Label(this);
    link->SetCaption("View");
    link->Cursor = crHandPoint;
    link->SetFont(TFont{clBlue, 0, false, true, ""});
    link->SetVisible(false);
    link->OnClick = [this](Control*) {
      ++links_;
      Report();
    };
    // Called with the item and the subitem index being drawn: row 1 gets red text, bold only in
    // column 0.
    lv->OnCustomDraw = [this, link](ListView* list, TListItem* it, int sub, TCustomDrawColors& c) {
      if (it->Index() == 1) {
        c.TextColor = clRed;
        c.Bold = sub == 0;
      }
      if (it->Index() == 3) c.BackColor = 0x33FF00;
      // The Visible test makes this branch run once: later paints of the cell neither move the
      // link nor skip default drawing.
      if (it->Index() == 2 && sub == 2 && !link->Visible()) {
        c.SkipDefault = true;
        // The link is parented to the list, so the cell rectangle's coordinates place it directly.
        TRect r = it->DisplayRectSubItem(2);
        link->SetParent(list);
        link->SetBounds(r.Left, r.Top, r.Width(), r.Height());
        link->SetVisible(true);
        // A point 10 right and 4 down from the cell's top-left corner, inside the link, is
        // reported in list coordinates.
        view_ = std::to_string(r.Left + 10) + "," + std::to_string(r.Top + 4);
        Report();
      }
    };

    auto* tv = new TreeView(this);
    tv->SetBounds(420, 10, 260, 150);
    tv->SetParent(this);
    tv->Images = images;
    TTreeNode* group = tv->Items().Add(nullptr, "Group A");
    group->SetImageIndex(0);
    tv->Items().AddChild(group, "Device A1")->SetImageIndex(3);
    tv->Items().AddChild(group, "Hidden device")->SetVisible(false);
    tv->Items().AddChild(group, "Device A2")->SetImageIndex(1);
    group->Expand();
    // Group B is added with group as its first argument, and Device B1 becomes its child.
    tv->Items().AddChild(tv->Items().Add(group, "Group B"), "Device B1");

    auto* memo = new Memo(this);
    memo->SetBounds(10, 170, 300, 100);
    memo->SetParent(this);
    memo->ScrollBars = ssVertical;
    memo->SetLines({"line one", "line two", "UTF-8: \xc3\xa9t\xc3\xa9"});

    auto* edit = new Edit(this);
    edit->SetBounds(320, 170, 200, 24);
    edit->SetParent(this);
    edit->SetText("edit text");

    auto* thrower = new Button(this);
    thrower->SetBounds(320, 200, 100, 28);
    thrower->SetParent(this);
    thrower->SetCaption("Throw");
    // The exception leaves the click handler; nothing in this file catches it.
    thrower->OnClick = [](Control*) { throw std::runtime_error("\"zz\" is an invalid integer"); };

    auto* ask = new Button(this);
    ask->SetBounds(530, 170, 100, 28);
    ask->SetParent(this);
    ask->SetCaption("Ask");
    ask->OnClick = [this](Control*) {
      int r = Application().ShowMessageBox("Proceed?", "Question", MB_YESNO_ | MB_ICONQUESTION_);
      // Only IDYES_ gives "yes"; any other result, including a closed box, gives "no".
      answer_ = r == IDYES_ ? "yes" : "no";
      Report();
    };

    auto* check = new CheckBox(this);
    check->SetBounds(430, 200, 150, 24);
    check->SetParent(this);
    check->SetCaption("Check me");
    check->SetChecked(true);

    auto* bar = new ProgressBar(this);
    bar->SetBounds(320, 240, 300, 20);
    bar->SetParent(this);
    bar->SetPosition(60);

    auto* box = new ScrollBox(this);
    box->SetBounds(10, 280, 300, 150);
    box->SetParent(this);
    box->SetColor(clWhite);
    for (int i = 0; i < 6; ++i) {
      auto* row = new Panel();
      row->SetParent(box);
      // Six rows of 38 pixels stacked from the top make 228 pixels, more than the box's 150-pixel
      // height.
      row->SetAlign(alTop);
      row->SetHeight(38);
      auto* icon = new Image();
      icon->SetParent(row);
      icon->SetBounds(3, 3, 32, 32);
      icon->Stretch = true;
      icon->SetPicture(art::Picture(art::kSmallIcon, 16, 16, art::kIconDocument));
      auto* name = new Label();
      name->SetParent(row);
      name->SetBounds(38, 9, 200, 20);
      name->SetCaption("Attached file " + std::to_string(i));
    }

    // A picture pair: the hover picture carries the click.
    auto* normal = new Image(this);
    normal->SetParent(this);
    normal->SetBounds(330, 280, 228, 23);
    normal->SetPicture(art::Picture(art::kActionButton, 228, 23, art::kNormal, "Picture button"));
    auto* hover = new Image(this);
    hover->SetParent(this);
    hover->SetBounds(330, 280, 228, 23);
    hover->SetPicture(art::Picture(art::kActionButton, 228, 23, art::kHover, "Picture button"));
    hover->SetVisible(false);
    // Both pictures share one rectangle; entering the normal one swaps in the hover one and
    // leaving the hover one swaps back, so a click reaches the counter only after the pointer has
    // entered.
    normal->OnMouseEnter = [normal, hover](Control*) {
      normal->Hide();
      hover->Show();
    };
    hover->OnMouseLeave = [normal, hover](Control*) {
      hover->Hide();
      normal->Show();
    };
    hover->OnClick = [this](Control*) {
      ++clicks_;
      Report();
    };

    // The open dialog; the chosen picture file is shown, fitted.
    auto* picture = new Image(this);
    picture->SetParent(this);
    picture->SetBounds(440, 320, 160, 100);
    picture->Proportional = true;
    picture->Stretch = true;
    auto* dialog = new OpenDialog(this);
    dialog->Filter = "Pictures|*.png;*.jpg;*.bmp;*.gif|All files|*.*";
    auto* open = new Button(this);
    open->SetBounds(330, 320, 100, 28);
    open->SetParent(this);
    open->SetCaption("Open");
    open->OnClick = [this, dialog, picture](Control*) {
      if (!dialog->Execute()) return;
      // Keeps the part after the last backslash; with none, npos plus 1 wraps to 0 and the whole
      // name is kept.
      file_ = dialog->FileName.substr(dialog->FileName.find_last_of('\\') + 1);
      picture->LoadFromFile(dialog->FileName);
      Report();
    };

    auto* timer = new Timer(this);
    // Every 200 ms ticks_ grows, but Report shows at most 3, so after three ticks the title stops
    // changing because of the timer.
    timer->SetInterval(200);
    timer->OnTimer = [this](Control*) {
      ++ticks_;
      Report();
    };
    // The first caption reads "Gallery ticks=0 answer=none clicks=0 links=0 view@none file=none".
    Report();
  }

 private:
  void Report()
  {
    SetCaption("Gallery ticks=" + std::to_string(ticks_ > 3 ? 3 : ticks_) + " answer=" + answer_ +
               " clicks=" + std::to_string(clicks_) + " links=" + std::to_string(links_) + " view@" + view_ +
               " file=" + file_);
  }
  int ticks_ = 0;
  int clicks_ = 0;
  int links_ = 0;
  std::string answer_ = "none";
  std::string view_ = "none";
  std::string file_ = "none";
};

// The backend is installed before any form exists, and DestroyForms runs only after Run returns.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
  qv::ui::win32::InstallWin32Backend();
  Gallery* gallery = nullptr;
  Application().CreateForm(gallery);
  Application().Run();
  Application().DestroyForms();
  return 0;
}
