// Forms, the application object and message boxes.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/controls.h"
#include "ui/widgets.h"

namespace qv::ui {

class Form : public Control {
 public:
  explicit Form(Component* owner = nullptr);
  ~Form() override;
  Kind ControlKind() const override { return Kind::Form; }
  bool IsWindowed() const override { return true; }
  bool IsContainer() const override { return true; }

  TBorderStyle BorderStyle = bsSizeable;
  TPosition Position = poDesigned;
  // Client area size; the form has no frame of its own when bsNone.
  void SetClientSize(int width, int height) { SetBounds(Left(), Top(), width, height); }

  TNotifyEvent OnCreate;
  TCloseEvent OnClose;
  TNotifyEvent OnShow;
  // Messages posted to the form's window (WM_USER and up); return true when
  // handled.
  std::function<bool(uint32_t Msg, uintptr_t WParam, intptr_t LParam)> OnMessage;

  // Runs OnCreate (the application does this once after construction).
  void DoCreate();
  void ShowForm();
  void HideForm();
  void Close();
  int ShowModal();
  bool Modal() const { return modal_; }
  int ModalResult = mrNone;

  // Native window handle (HWND on Windows); creates the window when needed.
  uintptr_t Handle();
  // CreateRoundRectRgn(0, 0, width, height, ellipseW, ellipseH) + SetWindowRgn.
  void SetRoundRegion(int width, int height, int ellipseW, int ellipseH);
  // ReleaseCapture, then WM_SYSCOMMAND 0xF012 so the system drags the window.
  void BeginDrag();
  void Post(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  // Dispatches a posted message to OnMessage.
  bool HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);

 private:
  friend class TApplication;
  bool modal_ = false;
};

class TApplication {
 public:
  void Initialize();
  // Creates the form (its constructor makes the controls), stores it in
  // `ref`, makes the first form the main window and runs its OnCreate.
  // `args` go to the form's constructor.
  template <class T, class... Args>
  void CreateForm(T*& ref, Args&&... args)
  {
    T* form = new T(std::forward<Args>(args)...);
    ref = form;
    forms_.push_back(form);
    if (!mainForm_) mainForm_ = form;
    form->DoCreate();
  }
  Form* MainForm() const { return mainForm_; }
  const std::vector<Form*>& Forms() const { return forms_; }

  // Shows the main window and processes messages until Terminate; returns
  // at once when terminated already.
  void Run();
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // The program's close has begun: its main window may still let messages
  // through while it shuts down, before Terminate. Waits on the window's
  // thread end from here on, and so do modal shows: each under way closes
  // its form, and one asked for later closes it before it shows.
  void BeginClosing();
  bool Closing() const { return closing_ || terminated_; }
  // Frees the forms (reverse order of creation).
  void DestroyForms();

  // Shows the exception box; on Abort the program ends.
  void HandleException(std::exception_ptr error);
  // Application.ShowMessageBox(Text, Caption, Flags): the answer (IDxxx).
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags);

 private:
  friend class Form;
  void EndModalShows();

  std::vector<Form*> forms_;
  // The modal shows under way, the innermost last.
  std::vector<Form*> modalShows_;
  Form* mainForm_ = nullptr;
  bool terminated_ = false;
  bool closing_ = false;
};

// The application in use: the program's own, or one put in its place.
TApplication& Application();
// Puts `app` in the program's own one's place (null: the program's own
// again); a test puts a fresh one there for as long as it runs.
void UseApplication(TApplication* app);

// A plain box with the text and OK.
void ShowMessage(const std::string& text);

// The text of the exception box.
std::string ExceptionBoxText(const std::string& message);

}  // namespace qv::ui
