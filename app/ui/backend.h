// What a backend does for the toolkit: mirror controls on screen, run the
// message loop, timers, boxes and dialogs. The win32 backend is the real one;
// the nogui backend keeps state only, for tests.
#pragma once
#include <cstdint>
#include <string>

#include "ui/forms.h"

namespace qv::ui {

class Backend {
 public:
  virtual ~Backend() = default;

  virtual void ControlChanged(Control& control, Change what) = 0;
  virtual void ControlDestroyed(Control& control) = 0;

  virtual void ShowForm(Form& form) = 0;
  virtual void HideForm(Form& form) = 0;
  // Runs a modal loop until form.ModalResult is set or the application ends.
  virtual void RunModal(Form& form) = 0;
  virtual uintptr_t FormHandle(Form& form) = 0;
  virtual void SetRoundRegion(Form& form, int width, int height, int ellipseW, int ellipseH) = 0;
  virtual void BeginDrag(Form& form) = 0;
  virtual void PostFormMessage(Form& form, uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;

  // Runs until Quit.
  virtual void RunLoop() = 0;
  virtual void ProcessMessages() = 0;
  virtual void Quit() = 0;
  // Ends the process (the exception box's Abort).
  virtual void Halt(int exitCode) = 0;

  virtual int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;
  // OK or Abort: IDOK_ or IDABORT_.
  virtual int ExceptionBox(const std::string& text, const std::string& caption) = 0;
  virtual bool ExecuteOpenDialog(OpenDialog& dialog) = 0;
  // Reads a picture file's size (and checks it decodes); false when it
  // cannot be read as a picture.
  virtual bool LoadPicture(const std::string& fileName, TPicture& picture) = 0;
  // The rectangle of a list view cell in the list's client area (sub-item 0
  // = the caption column); false when the row is not there.
  virtual bool ItemRect(ListView& list, int item, int subItem, TRect& rect) = 0;

  virtual void TimerChanged(Timer& timer) = 0;
  virtual void TimerDestroyed(Timer& timer) = 0;
  virtual void ImageListChanged(ImageList&) {}
  virtual void ImageListDestroyed(ImageList&) {}
  // Copies a native icon for an image list; 0 when it cannot.
  virtual uintptr_t CopyIcon(uintptr_t) { return 0; }
  virtual void DestroyIcon(uintptr_t) {}
};

// The backend in use. Without one installed, nothing is mirrored: the
// controls keep state only.
Backend* TheBackend();
void InstallBackend(Backend* backend);

}  // namespace qv::ui
