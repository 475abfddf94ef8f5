/*
 * Implements the headless backend that tests drive. Instead of drawing, it records shown forms,
 * boxes, posted messages, regions and halts, and it answers boxes and open dialogs from queues the
 * test fills. Posted messages wait in Posted until ProcessMessages hands them to each target
 * form's HandleMessage; RunLoop does this once. ScopedNoGui installs a backend and a fresh
 * application together, and on teardown frees the forms before uninstalling both.
 */
#include "ui/nogui/nogui.h"

#include <algorithm>

namespace qv::ui::nogui {

void NoGuiBackend::TickTimers()
{
  // Ticks a snapshot of the list. A timer removed during the round is skipped by the membership
  // check, and one added waits for the next call.
  std::vector<Timer*> timers = Timers;  // a handler may change the list
  for (Timer* t : timers) {
    if (std::find(Timers.begin(), Timers.end(), t) != Timers.end()) t->Tick();
  }
}

void NoGuiBackend::ShowForm(Form& form)
{
  ShownForms.push_back(&form);
}

void NoGuiBackend::RunModal(Form& form)
{
  ShownForms.push_back(&form);
  if (OnModal) OnModal(form);
  // A handler that neither closed the form nor set a result leaves the show cancelled.
  if (form.ModalResult == mrNone) form.ModalResult = mrCancel;
}

void NoGuiBackend::SetRoundRegion(Form&, int width, int height, int ellipseW, int ellipseH)
{
  RegionWidth = width;
  RegionHeight = height;
  RegionEllipseW = ellipseW;
  RegionEllipseH = ellipseH;
}

void NoGuiBackend::PostFormMessage(Form& form, uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  Posted.push_back({&form, msg, wParam, lParam});
}

void NoGuiBackend::RunLoop()
{
  ProcessMessages();
}

void NoGuiBackend::ProcessMessages()
{
  ++ProcessMessagesCount;
  std::vector<PostedMessage> posted;
  // Swapped out first, so messages posted by handlers wait for the next call.
  posted.swap(Posted);
  for (const auto& m : posted) m.Target->HandleMessage(m.Msg, m.WParam, m.LParam);
  if (OnProcessMessages) OnProcessMessages();
}

void NoGuiBackend::Halt(int exitCode)
{
  Halted = true;
  HaltCode = exitCode;
}

int NoGuiBackend::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags)
{
  int answer;
  if (!Answers.empty()) {
    answer = Answers.front();
    Answers.pop_front();
  } else {
    // The low four bits hold the button set; MB_YESNO_ | MB_ICONQUESTION_ gives 0x4, which answers
    // IDNO_.
    uint32_t buttons = flags & 0xF;
    answer = buttons == MB_YESNO_ ? IDNO_ : buttons == MB_OKCANCEL_ ? IDCANCEL_ : IDOK_;
  }
  Boxes.push_back({text, caption, flags, false, answer});
  return answer;
}

int NoGuiBackend::ExceptionBox(const std::string& text, const std::string& caption)
{
  int answer = IDOK_;
  if (!Answers.empty()) {
    answer = Answers.front();
    Answers.pop_front();
  }
  Boxes.push_back({text, caption, MB_OKCANCEL_ | MB_ICONERROR_, true, answer});
  return answer;
}

bool NoGuiBackend::ExecuteOpenDialog(OpenDialog& dialog)
{
  if (OpenDialogAnswers.empty()) return false;
  std::string name = OpenDialogAnswers.front();
  OpenDialogAnswers.pop_front();
  // An empty queued name means Cancel and still uses up its entry.
  if (name.empty()) return false;
  dialog.FileName = name;
  return true;
}

bool NoGuiBackend::LoadPicture(const std::string& fileName, TPicture& picture)
{
  // Recorded before the lookup, so failed loads are listed too.
  LoadedPictures.push_back(fileName);
  auto it = PictureFiles.find(fileName);
  if (it == PictureFiles.end()) return false;
  // Reset so no earlier art or icon stays on the picture.
  picture = TPicture();
  picture.FileName = fileName;
  picture.Width = it->second.first;
  picture.Height = it->second.second;
  return true;
}

void NoGuiBackend::TimerChanged(Timer& timer)
{
  // Adds each timer once, in the order they first report.
  if (std::find(Timers.begin(), Timers.end(), &timer) == Timers.end()) Timers.push_back(&timer);
}

void NoGuiBackend::TimerDestroyed(Timer& timer)
{
  Timers.erase(std::remove(Timers.begin(), Timers.end(), &timer), Timers.end());
}

ScopedNoGui::ScopedNoGui() : app_(std::make_unique<TApplication>())
{
  UseApplication(app_.get());
  InstallBackend(&backend_);
}

ScopedNoGui::~ScopedNoGui()
{
  // Forms are freed while the backend is still installed, so their destructors still reach it.
  app_->DestroyForms();
  UseApplication(nullptr);
  InstallBackend(nullptr);
}

void ScopedNoGui::NewApplication()
{
  // The old application's forms are freed first; the backend and its recorded state stay.
  app_->DestroyForms();
  app_ = std::make_unique<TApplication>();
  UseApplication(app_.get());
}

}  // namespace qv::ui::nogui
