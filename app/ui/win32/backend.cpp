/*
 * Connects the toolkit's controls to Win32 windows: forms and windowed controls get peers and
 * windows, created lazily, while windowless ones are only tracked for redraw. Changes post at most
 * one sync message per form; the sync creates any missing windows, updates every peer and then
 * redraws the changed windowless places. Timers run through one message-only window, whose
 * WM_TIMER messages map back to Timer objects by id. The main loop and the modal loop both flush
 * deferred syncs and hand out gathered dirty places before each GetMessageW wait.
 */
#include "ui/win32/backend.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "ui/win32/text.h"

namespace qv::ui::win32 {

namespace {

const wchar_t kUtilClass[] = L"QuorvalindeUtil";

// The message-only window that receives the timers.
LRESULT CALLBACK UtilProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  // GWLP_USERDATA stays zero until the constructor stores `this`, so messages arriving during
  // CreateWindowExW fall through to DefWindowProcW.
  auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_TIMER && backend) {
    backend->Tick(wp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

Win32Backend::Win32Backend(const Win32Settings& settings)
    : instance_(GetModuleHandleW(nullptr)),
      formColour_(settings.FormColor),
      mouse_(*this),
      pacing_([this] { SendDirtyPlaces(); })
{
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // Lower readings are raised to 96, so S() never shrinks the 96-DPI layout.
  if (dpi_ < 96) dpi_ = 96;
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr);
  RegisterClasses();
  util_ = CreateWindowExW(0, kUtilClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, nullptr);
  // Tick is reachable only after this line.
  SetWindowLongPtrW(util_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32Backend::~Win32Backend()
{
  // Timers are killed while util_ still exists, because KillTimer needs the window they were set
  // on.
  for (auto& t : timerIds_) KillTimer(util_, t.second);
  if (util_) DestroyWindow(util_);
  for (auto& f : fonts_) DeleteObject(f.second);
  for (auto& b : brushes_) DeleteObject(b.second);
  // The cached bitmaps are freed while GDI+ is still started.
  art_.Clear();
  if (gdiplusToken_) Gdiplus::GdiplusShutdown(gdiplusToken_);
}

void Win32Backend::RegisterClasses()
{
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = FormProc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Only the form class gets the icon from resource 1; it is cleared for the classes below, which
  // reuse the same struct.
  wc.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(1));
  wc.lpszClassName = kFormClass;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = ScrollBoxProc;
  wc.hIcon = nullptr;
  wc.lpszClassName = kScrollBoxClass;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = UtilProc;
  wc.lpszClassName = kUtilClass;
  RegisterClassExW(&wc);
}

HFONT Win32Backend::Font(const TFont& f, bool scaled)
{
  // A non-positive height becomes 12. With scaling at 144 DPI, MulDiv(12, 144, 96) gives 18, and
  // the key holds 18, not 12.
  int height = f.Height > 0 ? f.Height : 12;
  if (scaled) height = S(height);
  auto key = std::make_tuple(height, f.Bold, f.Underline, f.Name);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  // The key keeps the empty name, so the Tahoma fallback is shared by every font that has no name.
  std::wstring face = f.Name.empty() ? L"Tahoma" : Wide(f.Name);
  // A negative height asks for the character height rather than the cell height.
  HFONT font = CreateFontW(-height, 0, 0, 0, f.Bold ? FW_BOLD : FW_NORMAL, FALSE, f.Underline, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face.c_str());
  fonts_[key] = font;
  return font;
}

HBRUSH Win32Backend::Brush(COLORREF colour)
{
  // operator[] inserts a null handle on first use, so each colour creates its brush only once.
  HBRUSH& brush = brushes_[colour];
  if (!brush) brush = CreateSolidBrush(colour);
  return brush;
}

COLORREF Win32Backend::FormColour() const
{
  // The system button-face colour is passed along as the alternative to the form's own colour.
  return Rgb(formColour_, GetSysColor(COLOR_BTNFACE));
}

// --- Windows of controls ------------------------------------------------------

void Win32Backend::CreateForm(Form& form)
{
  auto* peer = new FormPeer(*this, form);
  form.Peer = peer;
  Form* main = Application().MainForm();
  // Every form other than the main form is owned by the main form's window, when that window
  // exists.
  HWND owner = main && main != &form && PeerOf(*main) ? PeerOf(*main)->Hwnd() : nullptr;
  peer->CreateForm(owner);
  CreateChildren(form);
  Sync(form);
}

void Win32Backend::CreateWindowFor(Control& c)
{
  // Repeated calls are harmless: a control that already has a peer is left alone.
  if (PeerOf(c)) return;
  if (c.ControlKind() == Control::Kind::Form) {
    CreateForm(static_cast<Form&>(c));
    return;
  }
  if (!c.IsWindowed()) return;
  Control* host = HostOf(&c);
  WindowPeer* hp = host ? PeerOf(*host) : nullptr;
  // No window can be made until the host's window exists; a later sync reaches this control again.
  if (!hp || !hp->Hwnd()) return;
  // A control that cannot be seen gets its window when it is first shown:
  // most of the pages' windows are not needed for the first paint, nor
  // ever if the page is not visited.
  if (!ShownInHost(&c, host)) return;
  WindowPeer* peer = NewPeer(*this, c);
  if (!peer) return;
  c.Peer = peer;
  peer->Create(hp->Hwnd());
  // Without this the new window would lie on top of every sibling window.
  PlaceInOrder(c, *host);
  if (c.IsContainer()) CreateChildren(c);
}

// A control made later lies over its earlier siblings; a window made late
// goes below the first later control that already has one.
void Win32Backend::PlaceInOrder(Control& c, Control& host)
{
  bool after = false;
  HWND above = nullptr;
  // Windowless children are searched through because their windowed descendants are siblings in
  // the same host window. For children A, c, B, where only B has a window, c goes just below B.
  std::function<bool(Control&)> walk = [&](Control& parent) {
    for (Control* child : parent.Children()) {
      if (child == &c) {
        after = true;
      } else if (!child->IsWindowed()) {
        if (walk(*child)) return true;
      } else if (after && PeerOf(*child) && PeerOf(*child)->Hwnd()) {
        above = PeerOf(*child)->Hwnd();
        return true;
      }
    }
    return false;
  };
  walk(host);
  if (above) SetWindowPos(PeerOf(c)->Hwnd(), above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32Backend::CreateChildren(Control& parent)
{
  for (Control* child : parent.Children()) {
    CreateWindowFor(*child);
    // A windowless child has no window to hold its descendants, so they are created here in the
    // current host. Windowed containers create their own children in CreateWindowFor.
    if (!child->IsWindowed()) CreateChildren(*child);
  }
}

// Brings the windows of a form in line with the controls.
void Win32Backend::Sync(Form& form)
{
  auto* fp = static_cast<FormPeer*>(PeerOf(form));
  if (!fp || !fp->Hwnd()) return;
  // The flag is cleared before syncing so that any change made during the sync posts a new sync.
  fp->syncPending = false;
  SyncChildren(form, &form);
  RedrawChanged(*fp);
}

void Win32Backend::SyncChildren(Control& parent, Control* host)
{
  for (Control* c : parent.Children()) {
    if (!c->IsWindowed()) {
      SyncChildren(*c, host);
      continue;
    }
    CreateWindowFor(*c);
    if (WindowPeer* p = PeerOf(*c)) p->Sync(host);
  }
}

void Win32Backend::RequestSync(Control& c)
{
  Form* form = c.ParentForm();
  auto* fp = form ? static_cast<FormPeer*>(PeerOf(*form)) : nullptr;
  // At most one sync message is outstanding per form; later requests fold into it.
  if (!fp || !fp->Hwnd() || fp->syncPending) return;
  fp->syncPending = true;
  pacing_.Posted();
  PostMessageW(fp->Hwnd(), kSyncMessage, 0, 0);
}

void Win32Backend::ControlChanged(Control& c, Change what)
{
  WindowPeer* p = PeerOf(c);
  // The form only gets flagged; its actual drawing waits for the sync that RequestSync posts at
  // the end.
  if (what == Change::Items && p) p->ItemsChanged();
  if (c.ControlKind() == Control::Kind::Form) {
    if (p) static_cast<FormPeer*>(p)->redrawAll = true;
  } else if (!c.IsWindowed()) {
    QueueRedraw(c);
  }
  if (c.ControlKind() == Control::Kind::Form && p && p->Hwnd()) {
    if (what == Change::Caption) SetWindowTextW(p->Hwnd(), Wide(c.Caption()).c_str());
    if (what == Change::Bounds) {
      // The client size is scaled, and AdjustWindowRectEx adds the frame. A width of 400 at 120
      // DPI becomes a 500-pixel client area.
      RECT r{0, 0, S(c.Width()), S(c.Height())};
      AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(p->Hwnd(), GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrW(p->Hwnd(), GWL_EXSTYLE)));
      SetWindowPos(p->Hwnd(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  RequestSync(c);
}

void Win32Backend::ControlDestroyed(Control& c)
{
  mouse_.Forget(&c);
  auto d = drawn_.find(&c);
  if (d != drawn_.end()) {
    // The control is taken off the queue, and its last place is invalidated so the area it leaves
    // is painted again. Those places are only gathered in dirty_ here.
    if (d->second.queued) redraw_.erase(std::find(redraw_.begin(), redraw_.end(), &c));
    InvalidatePlace(dirty_, d->second.host, d->second.rect);
    drawn_.erase(d);
  }
  delete PeerOf(c);
  c.Peer = nullptr;
}

// --- Forms ----------------------------------------------------------------------

void Win32Backend::Place(Form& form)
{
  HWND hwnd = PeerOf(form)->Hwnd();
  RECT wr;
  GetWindowRect(hwnd, &wr);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  RECT area;
  Form* main = Application().MainForm();
  if (form.Position == poMainFormCenter && main && main != &form && PeerOf(*main) && PeerOf(*main)->Hwnd()) {
    GetWindowRect(PeerOf(*main)->Hwnd(), &area);
  } else if (form.Position == poScreenCenter || form.Position == poMainFormCenter) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  } else {
    return;
  }
  // The form is centred: a 800-pixel window in a 0–1920 work area gets x = 560. Any other Position
  // leaves the window where it is.
  int x = area.left + ((area.right - area.left) - w) / 2;
  int y = area.top + ((area.bottom - area.top) - h) / 2;
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Backend::ShowForm(Form& form)
{
  FormHandle(form);
  // Syncing before Place lets GetWindowRect read the final size.
  Sync(form);
  Place(form);
  HWND hwnd = PeerOf(form)->Hwnd();
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  // The window is painted now, rather than when the queue next empties.
  UpdateWindow(hwnd);
}

void Win32Backend::HideForm(Form& form)
{
  if (WindowPeer* p = PeerOf(form)) {
    if (p->Hwnd()) ShowWindow(p->Hwnd(), SW_HIDE);
  }
}

void Win32Backend::RunModal(Form& form)
{
  std::vector<HWND> disabled;
  for (Form* f : Application().Forms()) {
    if (f == &form || !PeerOf(*f) || !PeerOf(*f)->Hwnd()) continue;
    HWND h = PeerOf(*f)->Hwnd();
    // Only windows this call disables are re-enabled afterwards, so windows disabled by an outer
    // modal loop stay disabled.
    if (IsWindowEnabled(h)) {
      EnableWindow(h, FALSE);
      disabled.push_back(h);
    }
  }
  ShowForm(form);
  MSG msg;
  while (form.ModalResult == mrNone && !Application().Terminated()) {
    pacing_.FlushDeferredSyncs();
    SendDirtyPlaces();
    BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 on error; the quit is posted again so the outer
    // loop also stops.
    if (r <= 0) {
      PostQuitMessage(0);
      break;
    }
    pacing_.DispatchLoopMessage(msg);
  }
  for (HWND h : disabled) EnableWindow(h, TRUE);
  HideForm(form);
  // Activation goes back to one of the disabled forms, since hiding this form would otherwise
  // leave none chosen.
  if (!disabled.empty()) SetForegroundWindow(disabled.front());
}

uintptr_t Win32Backend::FormHandle(Form& form)
{
  // The window is created on demand, so callers get a valid handle even before the form is shown.
  CreateWindowFor(form);
  return reinterpret_cast<uintptr_t>(PeerOf(form)->Hwnd());
}

void Win32Backend::SetRoundRegion(Form& form, int width, int height, int ellipseW, int ellipseH)
{
  auto hwnd = reinterpret_cast<HWND>(FormHandle(form));
  HRGN rgn = CreateRoundRectRgn(0, 0, S(width), S(height), S(ellipseW), S(ellipseH));
  SetWindowRgn(hwnd, rgn, TRUE);  // the window owns the region now
}

void Win32Backend::BeginDrag(Form& form)
{
  auto hwnd = reinterpret_cast<HWND>(FormHandle(form));
  // The pending press is dropped and capture released before the system command takes over the
  // mouse.
  mouse_.CancelPress();
  ReleaseCapture();
  SendMessageA(hwnd, WM_SYSCOMMAND, 0xF012, 0);
}

void Win32Backend::PostFormMessage(Form& form, uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
  pacing_.Posted();
  PostMessageW(reinterpret_cast<HWND>(FormHandle(form)), msg, wParam, lParam);
}

void Win32Backend::RunLoop()
{
  MSG msg;
  while (!Application().Terminated()) {
    pacing_.FlushDeferredSyncs();
    SendDirtyPlaces();
    // The loop leaves on WM_QUIT or on an error return.
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    pacing_.DispatchLoopMessage(msg);
  }
}

// Long work in a message handler pumps here between its steps.
void Win32Backend::ProcessMessages()
{
  pacing_.Pump();
}

// --- Timers ---------------------------------------------------------------------

void Win32Backend::KillTimerOf(Timer& t)
{
  auto it = timerIds_.find(&t);
  if (it == timerIds_.end()) return;
  KillTimer(util_, it->second);
  timers_.erase(it->second);
  timerIds_.erase(it);
}

void Win32Backend::TimerChanged(Timer& t)
{
  KillTimerOf(t);
  if (t.Enabled() && t.Interval() > 0) {
    // Each enable or change gets a fresh id, so a WM_TIMER already queued for the old id finds
    // nothing in timers_ and Tick ignores it.
    UINT_PTR id = nextTimerId_++;
    timers_[id] = &t;
    timerIds_[&t] = id;
    SetTimer(util_, id, t.Interval(), nullptr);
  }
}

void Win32Backend::TimerDestroyed(Timer& t)
{
  KillTimerOf(t);
}

void Win32Backend::Tick(UINT_PTR id)
{
  auto it = timers_.find(id);
  if (it != timers_.end()) it->second->Tick();
}

// --- Installation ---------------------------------------------------------------

void InstallWin32Backend(const Win32Settings& settings)
{
  InstallBackend(new Win32Backend(settings));
}

void UninstallWin32Backend()
{
  // The cast gives null when another kind of backend is installed, and deleting null does nothing.
  // The backend is uninstalled before it is deleted.
  auto* backend = dynamic_cast<Win32Backend*>(TheBackend());
  InstallBackend(nullptr);
  delete backend;
}

}  // namespace qv::ui::win32
