// The headless backend: controls keep their state, nothing is drawn.
// Message boxes answer from a script, timers tick when told, a modal show
// runs the test's modal handler and returns when the form has a result.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/backend.h"

namespace qv::ui::nogui {

struct ShownBox {
  std::string Text;
  std::string Caption;
  uint32_t Flags = 0;
  bool ExceptionBox = false;
  int Answer = 0;
};

struct PostedMessage {
  Form* Target;
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
};

class NoGuiBackend : public Backend {
 public:
  // Answers for the next boxes, in order. With none left, a message box
  // answers No (Yes/No), Cancel (OK/Cancel) or OK, and the exception box OK.
  std::deque<int> Answers;
  std::vector<ShownBox> Boxes;
  // Answers for OpenDialog.Execute: a file name, or empty for Cancel.
  std::deque<std::string> OpenDialogAnswers;
  // Runs while a form is shown modally; it should close the form or set its
  // ModalResult. A modal show without a result afterwards returns mrCancel.
  std::function<void(Form&)> OnModal;
  std::vector<PostedMessage> Posted;
  // Picture files by name and the size each decodes to; a file not listed
  // does not decode. LoadedPictures records every file asked for.
  std::map<std::string, std::pair<int, int>> PictureFiles;
  std::vector<std::string> LoadedPictures;

  int DragCount = 0;
  int RegionWidth = 0, RegionHeight = 0, RegionEllipseW = 0, RegionEllipseH = 0;
  bool Halted = false;
  int HaltCode = 0;
  bool Quitted = false;
  int ProcessMessagesCount = 0;
  std::vector<Form*> ShownForms;
  // Called from each ProcessMessages (tests use it to act during waits).
  std::function<void()> OnProcessMessages;

  // Timers that are enabled, in creation order.
  std::vector<Timer*> Timers;
  // Ticks every enabled timer once.
  void TickTimers();

  void ControlChanged(Control&, Change) override {}
  void ControlDestroyed(Control&) override {}
  void ShowForm(Form& form) override;
  void HideForm(Form&) override {}
  void RunModal(Form& form) override;
  uintptr_t FormHandle(Form& form) override { return reinterpret_cast<uintptr_t>(&form); }
  void SetRoundRegion(Form&, int width, int height, int ellipseW, int ellipseH) override;
  void BeginDrag(Form&) override { ++DragCount; }
  void PostFormMessage(Form& form, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  void RunLoop() override;
  void ProcessMessages() override;
  void Quit() override { Quitted = true; }
  void Halt(int exitCode) override;
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
  int ExceptionBox(const std::string& text, const std::string& caption) override;
  bool ExecuteOpenDialog(OpenDialog& dialog) override;
  bool LoadPicture(const std::string& fileName, TPicture& picture) override;
  // No window: the list's rows are laid out by the toolkit's model.
  bool ItemRect(ListView&, int, int, TRect&) override { return false; }
  void TimerChanged(Timer& timer) override;
  void TimerDestroyed(Timer& timer) override;
  uintptr_t CopyIcon(uintptr_t icon) override { return icon; }
};

// Installs a fresh backend for the duration of a test and removes it after.
class ScopedNoGui {
 public:
  ScopedNoGui();
  ~ScopedNoGui();
  NoGuiBackend& operator*() { return backend_; }
  NoGuiBackend* operator->() { return &backend_; }
  // Frees the forms made so far and puts a fresh application in place, as
  // a new run of the program would have.
  void NewApplication();

 private:
  NoGuiBackend backend_;
  std::unique_ptr<TApplication> app_;
};

}  // namespace qv::ui::nogui
