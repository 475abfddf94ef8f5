// The Windows backend: forms, modal loops, boxes, dialogs, timers and the
// window classes. The common controls are peers (peer.h), the windowless
// controls are painted by their host (paint.h) and get the mouse from it
// (mouse.h).
#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ui/backend.h"
#include "ui/win32/artwork.h"
#include "ui/win32/mouse.h"
#include "ui/win32/pacing.h"
#include "ui/win32/peer.h"
#include "ui/win32/win32_backend.h"

namespace qv::ui::win32 {

constexpr UINT kSyncMessage = WM_APP + 0x100;
// A button's click runs after the button has finished with the mouse, so a
// box shown by the handler starts from a quiet button.
constexpr UINT kClickMessage = WM_APP + 0x101;
extern const wchar_t kFormClass[];
extern const wchar_t kScrollBoxClass[];

// A form's top-level window.
class FormPeer : public WindowPeer {
 public:
  using WindowPeer::WindowPeer;
  // Makes the window, owned by `owner` (null: a window of its own on the
  // task bar).
  void CreateForm(HWND owner);
  // A sync is posted and not yet run.
  bool syncPending = false;
  // The next sync draws all of the form again.
  bool redrawAll = true;

 protected:
  CreateArgs Args() const override;
};

// Places of windowless controls to draw again, gathered per host window so
// that each host is told once: every call is a trip to the window server,
// and a sync may move hundreds of labels.
class DirtyPlaces {
 public:
  DirtyPlaces() = default;
  ~DirtyPlaces();
  DirtyPlaces(const DirtyPlaces&) = delete;
  DirtyPlaces& operator=(const DirtyPlaces&) = delete;
  // `r`: window pixels of `host`'s client area.
  void Add(HWND host, const RECT& r);
  // Hands every host its places; returns the number of calls made.
  unsigned Send();

 private:
  std::vector<std::pair<HWND, HRGN>> hosts_;
};

class Win32Backend : public Backend {
 public:
  explicit Win32Backend(const Win32Settings& settings);
  ~Win32Backend() override;

  HINSTANCE Instance() const { return instance_; }
  // Forms are laid out at 96 DPI and scaled to the screen's DPI on the way
  // to the windows (positions, sizes, fonts, the drawn area and the mouse).
  int Dpi() const { return dpi_; }
  int S(int v) const { return MulDiv(v, dpi_, 96); }
  int U(int v) const { return MulDiv(v, 96, dpi_); }
  // `scaled`: for a window of its own (drawn at screen DPI); windowless text
  // is drawn at 96 DPI and scaled with its host's picture.
  HFONT Font(const TFont& f, bool scaled = false);
  HBRUSH Brush(COLORREF colour);
  ArtCache& Art() { return art_; }
  MouseRouter& Mouse() { return mouse_; }
  // The background of a form without a colour of its own.
  COLORREF FormColour() const;
  HIMAGELIST ImagesOf(ImageList* list);

  // Windows of controls.
  void CreateWindowFor(Control& c);
  void CreateChildren(Control& parent);
  void Sync(Form& form);
  void SyncChildren(Control& parent, Control* host);
  void PlaceInOrder(Control& c, Control& host);
  void Tick(UINT_PTR id);
  // How many times windows were told places of windowless controls to draw
  // again (calls to the window server); for tests and measurements.
  unsigned PlacesSent() const { return placesSent_; }

  // Backend interface.
  void ControlChanged(Control& c, Change what) override;
  void ControlDestroyed(Control& c) override;
  void ShowForm(Form& form) override;
  void HideForm(Form& form) override;
  void RunModal(Form& form) override;
  uintptr_t FormHandle(Form& form) override;
  void SetRoundRegion(Form& form, int width, int height, int ellipseW, int ellipseH) override;
  void BeginDrag(Form& form) override;
  void PostFormMessage(Form& form, uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  void RunLoop() override;
  void ProcessMessages() override;
  void Quit() override { PostQuitMessage(0); }
  void Halt(int exitCode) override { ExitProcess(static_cast<UINT>(exitCode)); }
  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
  int ExceptionBox(const std::string& text, const std::string& caption) override;
  bool ExecuteOpenDialog(OpenDialog& dialog) override;
  bool LoadPicture(const std::string& fileName, TPicture& picture) override;
  void TimerChanged(Timer& timer) override;
  void TimerDestroyed(Timer& timer) override;
  void ImageListChanged(ImageList& list) override;
  void ImageListDestroyed(ImageList& list) override;
  uintptr_t CopyIcon(uintptr_t icon) override;
  void DestroyIcon(uintptr_t icon) override;
  bool ItemRect(ListView& list, int item, int subItem, TRect& rect) override;

 private:
  void RegisterClasses();
  void CreateForm(Form& form);
  void RequestSync(Control& c);
  // Windowless controls: only the places they left and took are drawn again.
  void QueueRedraw(Control& c);
  void RecordDrawn(Control* c, DirtyPlaces* dirty);
  void InvalidatePlace(DirtyPlaces& dirty, HWND host, const RECT& r);
  void RedrawChanged(FormPeer& fp);
  // Hands the gathered places to their windows: at every sync, and before a
  // loop looks at its queue (a destroyed control's place waits until then).
  void SendDirtyPlaces();
  void Place(Form& form);
  HWND ActiveOwner();
  void KillTimerOf(Timer& t);

  HINSTANCE instance_ = nullptr;
  HWND util_ = nullptr;
  ULONG_PTR gdiplusToken_ = 0;
  int dpi_ = 96;
  TColor formColour_;
  std::map<std::tuple<int, bool, bool, std::string>, HFONT> fonts_;
  std::map<COLORREF, HBRUSH> brushes_;
  ArtCache art_;
  MouseRouter mouse_;
  std::map<UINT_PTR, Timer*> timers_;
  std::map<Timer*, UINT_PTR> timerIds_;
  UINT_PTR nextTimerId_ = 1;

  // Where a windowless control was last drawn: its host window and its
  // place in the host's content (96 DPI, not scrolled).
  struct Drawn {
    HWND host = nullptr;
    RECT rect{0, 0, 0, 0};
    bool queued = false;
  };
  std::unordered_map<Control*, Drawn> drawn_;
  // Windowless controls changed since the last sync.
  std::vector<Control*> redraw_;
  unsigned placesSent_ = 0;
  DirtyPlaces dirty_;

  // Long work inside a handler: when its updates run.
  HandlerPacing pacing_;
};

// Messages every host window (form or scroll box) shares.
bool HostMessage(Win32Backend& backend, HWND hwnd, Control* host, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK ScrollBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

}  // namespace qv::ui::win32
