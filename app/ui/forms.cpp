/*
 * Implements the form lifecycle of show, hide, close and modal show, plus the application object
 * that creates forms, runs the loop and shuts down. Close picks free for the main form or hide
 * otherwise, lets OnClose change that, then does one of three things: sets ModalResult to end a
 * modal show, terminates the application for the main form, or hides the form. ShowModal lists
 * itself in the application's modal shows, so Terminate and BeginClosing can close every show
 * still lacking a result. Native work goes through the installed backend and falls back to a
 * default when there is none.
 */
#include "ui/forms.h"

#include <algorithm>
#include <atomic>

#include "ui/backend.h"

namespace qv::ui {

// --- Form -------------------------------------------------------------------

Form::Form(Component* owner) : Control(owner)
{
  // Forms start hidden until ShowForm or ShowModal.
  SetVisible(false);
}

Form::~Form()
{
  // Children go before the form's window.
  while (!Components().empty()) delete Components().back();
}

void Form::DoCreate()
{
  if (OnCreate) SafeCall([this] { OnCreate(this); });
}

void Form::ShowForm()
{
  SetVisible(true);
  if (Backend* b = TheBackend()) b->ShowForm(*this);
  if (OnShow) SafeCall([this] { OnShow(this); });
}

void Form::HideForm()
{
  SetVisible(false);
  if (Backend* b = TheBackend()) b->HideForm(*this);
}

void Form::Close()
{
  // OnClose may change the action; caNone cancels the close entirely.
  TCloseAction action = (Application().MainForm() == this) ? caFree : caHide;
  if (OnClose) SafeCall([this, &action] { OnClose(this, action); });
  if (action == caNone) return;
  // A modal close only sets the result (mrCancel unless one is set already); ShowModal then hides
  // the form.
  if (modal_) {
    if (ModalResult == mrNone) ModalResult = mrCancel;
    return;
  }
  // Any action other than caNone on the main form ends the application.
  if (Application().MainForm() == this) {
    Application().Terminate();
  }
  HideForm();
}

int Form::ShowModal()
{
  ModalResult = mrNone;
  modal_ = true;
  TApplication& app = Application();
  // Listed before running so EndModalShows can reach it; nested shows stack with the innermost
  // last.
  app.modalShows_.push_back(this);
  // Asked for once the program closes: it ends before it shows.
  if (app.Closing())
    Close();
  // If Close above set mrCancel, the form is never made visible.
  if (ModalResult == mrNone) {
    SetVisible(true);
    if (Backend* b = TheBackend()) {
      b->RunModal(*this);
    } else {
      // With no backend there is no loop to wait in, so the show ends cancelled.
      ModalResult = mrCancel;
    }
  }
  app.modalShows_.erase(std::find(app.modalShows_.begin(), app.modalShows_.end(), this));
  modal_ = false;
  HideForm();
  return ModalResult;
}

uintptr_t Form::Handle()
{
  Backend* b = TheBackend();
  return b ? b->FormHandle(*this) : 0;
}

void Form::SetRoundRegion(int width, int height, int ellipseW, int ellipseH)
{
  if (Backend* b = TheBackend()) b->SetRoundRegion(*this, width, height, ellipseW, ellipseH);
}

void Form::BeginDrag()
{
  if (Backend* b = TheBackend()) b->BeginDrag(*this);
}

void Form::Post(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  if (Backend* b = TheBackend()) b->PostFormMessage(*this, msg, wParam, lParam);
}

bool Form::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  if (!OnMessage) return false;
  bool handled = false;
  // An exception from the handler goes to the exception box, and the message counts as unhandled.
  SafeCall([&] { handled = OnMessage(msg, wParam, lParam); });
  return handled;
}

// --- Application ----------------------------------------------------------------

namespace {

std::atomic<TApplication*> gApplicationInUse{nullptr};

}  // namespace

TApplication& Application()
{
  // The program's own instance, returned whenever UseApplication has installed none.
  static TApplication app;
  TApplication* inUse = gApplicationInUse.load();
  return inUse ? *inUse : app;
}

void UseApplication(TApplication* app)
{
  gApplicationInUse = app;
}

void TApplication::Initialize()
{
  terminated_ = false;
  closing_ = false;
}

void TApplication::Run()
{
  // An OnShow that calls Terminate also keeps the loop from starting.
  if (terminated_ || !mainForm_) return;
  mainForm_->ShowForm();
  if (Backend* b = TheBackend()) {
    if (!terminated_) b->RunLoop();
  }
}

void TApplication::ProcessMessages()
{
  if (Backend* b = TheBackend()) b->ProcessMessages();
}

void TApplication::Terminate()
{
  if (terminated_) return;
  terminated_ = true;
  // Open modal shows are closed before the backend quits.
  EndModalShows();
  if (Backend* b = TheBackend()) b->Quit();
}

void TApplication::BeginClosing()
{
  if (Closing())
    return;
  closing_ = true;
  EndModalShows();
}

// A modal loop ends when its form has a result, so a show under way would
// otherwise hold the close until its form closed itself.
void TApplication::EndModalShows()
{
  const std::vector<Form*> shows = modalShows_;  // a close may end a show
  for (auto it = shows.rbegin(); it != shows.rend(); ++it) {
    // A show that already holds a result is left alone, so that result is kept; shows close
    // innermost first.
    if ((*it)->ModalResult == mrNone)
      (*it)->Close();
  }
}

void TApplication::DestroyForms()
{
  while (!forms_.empty()) {
    Form* f = forms_.back();
    // Popped before delete so the list never holds a form that is being destroyed.
    forms_.pop_back();
    delete f;
  }
  mainForm_ = nullptr;
}

std::string ExceptionBoxText(const std::string& message)
{
  return message + "\r\n\r\nPress OK to ignore and risk data corruption.";
}

void TApplication::HandleException(std::exception_ptr error)
{
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  Backend* b = TheBackend();
  if (!b) return;
  int answer = b->ExceptionBox(ExceptionBoxText(message), "Error");
  // Only Abort ends the program; any other answer lets the caller continue.
  if (answer == IDABORT_) {
    terminated_ = true;
    b->Halt(1);
  }
}

int TApplication::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags)
{
  Backend* b = TheBackend();
  // Without a backend every box answers Cancel.
  return b ? b->ShowMessageBox(text, caption, flags) : IDCANCEL_;
}

void ShowMessage(const std::string& text)
{
  Application().ShowMessageBox(text, "", MB_OK_);
}

}  // namespace qv::ui
