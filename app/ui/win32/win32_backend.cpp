/*
 * Implements the toolkit Backend on Win32. Controls and image lists get a heap Peer in their Peer
 * slot that caches what was last sent to the window, so a sync sends only differences. Forms and
 * scroll boxes are host windows: windowed controls become their child windows, while labels,
 * images and panels have none and are painted into the host's back buffer and hit-tested here for
 * the mouse. Changes call RequestSync, which posts one kSyncMessage per form; FormProc then runs
 * Sync, which creates missing windows and pushes bounds, state, text and items. Layout is in
 * 96-DPI units, scaled by S and U.
 */
#include "ui/win32/win32_backend.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ui/backend.h"
#include "ui/win32/artwork.h"

namespace qv::ui::win32 {

namespace {

// Private message posted to a form to run a deferred Sync. RequestSync posts at most one while the
// form peer's itemsDirty flag is set.
constexpr UINT kSyncMessage = WM_APP + 0x100;
// A button's click runs after the button has finished with the mouse, so a
// box shown by the handler starts from a quiet button.
constexpr UINT kClickMessage = WM_APP + 0x101;
// Window classes registered in InstallWin32Backend: one for forms, one for scroll boxes and one
// for the hidden timer window.
const wchar_t kFormClass[] = L"QuorvalindeForm";
const wchar_t kScrollBoxClass[] = L"QuorvalindeScrollBox";
const wchar_t kUtilClass[] = L"QuorvalindeUtil";

// Local copies of the UTF-8/UTF-16 conversions. Each makes two calls, the first measuring and the
// second filling.
std::wstring Wide(const std::string& s)
{
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Utf8(const wchar_t* w, int len)
{
  if (len <= 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
  return s;
}

// clDefault and clNone take the fallback. A set high bit marks a system colour whose GetSysColor
// index is the low byte, and any other value is used as the COLORREF itself.
COLORREF Rgb(TColor c, COLORREF fallback)
{
  if (c == clDefault || c == clNone) return fallback;
  if (c & 0x80000000u) return GetSysColor(static_cast<int>(c & 0xFF));
  return static_cast<COLORREF>(c);
}

// Per-component cache of native state. Most fields hold the last value sent to the window, and
// sentinels such as a -1 rect, count, progress or checked value and a false textSet make the first
// sync send them. One struct serves every kind, and each kind uses its own subset of the fields.
struct Peer {
  HWND hwnd = nullptr;
  RECT rect{-1, -1, -1, -1};
  bool shown = false;
  bool enabled = true;
  std::wstring text;
  bool textSet = false;
  HFONT font = nullptr;
  std::string columnsKey;
  int count = -1;
  // Starts true. For a list or tree it means the items need resending, for an image list that its
  // HIMAGELIST must be refilled, and for a form that a kSyncMessage is pending, so no sync message
  // is posted before Sync first clears it.
  bool itemsDirty = true;
  HIMAGELIST images = nullptr;
  std::wstring dispText;
  // Set while the backend itself changes the window, so the notifications this triggers are not
  // reported as user actions.
  bool internalChange = false;
  // Scroll box offset in 96-DPI units, kept within 0 to content height minus box height.
  int scrollY = 0;
  int contentHeight = 0;
  // Last Min, Max and Position sent to a progress bar.
  int progress[3] = {-1, -1, -1};
  // Check state: -1 means not yet known, otherwise 0 or 1 as last sent or read back from the
  // button.
  int checked = -1;
};

Peer* PeerOf(Component& c)
{
  return static_cast<Peer*>(c.Peer);
}

// Creates the Peer lazily; ControlDestroyed or ImageListDestroyed deletes it.
Peer& EnsurePeer(Component& c)
{
  if (!c.Peer) c.Peer = new Peer();
  return *PeerOf(c);
}

// --- DPI ---------------------------------------------------------------------

// Forms are laid out at 96 DPI and scaled to the screen's DPI on the way to
// the windows (positions, sizes, fonts, the drawn area and the mouse).
int gDpi = 96;

// Converts 96-DPI units to screen pixels; for example, 100 at 144 DPI gives 150, with MulDiv
// rounding.
int S(int v)
{
  return MulDiv(v, gDpi, 96);
}

// Converts screen pixels back to 96-DPI units; for example, 150 at 144 DPI gives 100.
int U(int v)
{
  return MulDiv(v, 96, gDpi);
}

// --- Fonts -------------------------------------------------------------------

// `scaled`: for a window of its own (drawn at screen DPI); windowless text
// is drawn at 96 DPI and scaled with its host's picture.
HFONT FontFor(const TFont& f, bool scaled = false)
{
  // Fonts are shared by height, bold, underline and face, and the handed-out handles must not be
  // deleted by callers. Colour is not part of the key because it is applied when drawing.
  static std::map<std::tuple<int, bool, bool, std::string>, HFONT> cache;
  // A zero or negative height takes 12. The negative height passed to CreateFontW asks for
  // character height rather than cell height.
  int height = f.Height > 0 ? f.Height : 12;
  if (scaled) height = S(height);
  auto key = std::make_tuple(height, f.Bold, f.Underline, f.Name);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::wstring face = f.Name.empty() ? L"Tahoma" : Wide(f.Name);
  HFONT font = CreateFontW(-height, 0, 0, 0, f.Bold ? FW_BOLD : FW_NORMAL, FALSE, f.Underline, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face.c_str());
  cache[key] = font;
  return font;
}

// --- Tree helpers ------------------------------------------------------------

// The windowed ancestor that draws or holds `c` (never `c` itself).
Control* HostOf(Control* c)
{
  for (Control* p = c->Parent(); p; p = p->Parent()) {
    if (p->IsWindowed()) return p;
  }
  return nullptr;
}

// Position of `c` in its host's client area.
POINT OffsetInHost(Control* c, Control* host)
{
  POINT pt{0, 0};
  for (Control* p = c; p && p != host; p = p->Parent()) {
    pt.x += p->Left();
    pt.y += p->Top();
  }
  // Children of a scroll box move up by its scroll offset; for example, Top 300 with scrollY 120
  // lands at 180.
  if (host && host->ControlKind() == Control::Kind::ScrollBox) {
    if (Peer* hp = PeerOf(*host)) pt.y -= hp->scrollY;
  }
  return pt;
}

// Visible up to (not including) its host window.
bool ShownInHost(Control* c, Control* host)
{
  for (Control* p = c; p && p != host; p = p->Parent()) {
    if (!p->Visible()) return false;
  }
  return true;
}

// Enabled only if the control and every ancestor up to the root are enabled, unlike ShownInHost,
// which stops at the host.
bool EnabledUpTo(Control* c)
{
  for (Control* p = c; p; p = p->Parent()) {
    if (!p->Enabled()) return false;
  }
  return true;
}

class Win32Backend;
// The single backend instance, set in InstallWin32Backend. The window procedures reach the backend
// through this pointer.
Win32Backend* gBackend = nullptr;
HINSTANCE gInstance = nullptr;
// Message-only window that owns the timers started by TimerChanged.
HWND gUtil = nullptr;
ULONG_PTR gGdiplusToken = 0;

// The mouse: the windowless control under it, its host and the pressed one.
Control* gHover = nullptr;
// The host window gHover was found in. Leave and cursor messages from other hosts do not act on
// gHover.
HWND gHoverHost = nullptr;
// Set on left button down. A Click fires on release only if the same control is still under the
// mouse.
Control* gPressed = nullptr;

LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK UtilProc(HWND, UINT, WPARAM, LPARAM);

// Controls are tied to their windows through GWLP_USERDATA, which reads null before it is set and
// after ControlDestroyed.
Control* ControlOfWindow(HWND hwnd)
{
  return reinterpret_cast<Control*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// --- Painting ----------------------------------------------------------------

void DrawPicture(HDC dc, Image* img, int x, int y)
{
  const TPicture& pic = img->Picture();
  // Icons are drawn at the picture's size unless the control is stretched or client-aligned, in
  // which case they are drawn at the control's size.
  if (pic.Icon) {
    bool fill = img->Stretch || img->Align() == alClient;
    DrawIconEx(dc, x, y, reinterpret_cast<HICON>(pic.Icon), fill ? img->Width() : pic.Width,
               fill ? img->Height() : pic.Height, 0, nullptr, DI_NORMAL);
    return;
  }
  int w = img->Width(), h = img->Height();
  // A client-aligned picture is stretched only when the control's size differs from the picture's.
  bool fill = img->Stretch || (img->Align() == alClient && (w != pic.Width || h != pic.Height));
  // Pictures are drawn in code: a stretched one is drawn again at the size
  // it fills rather than scaled up from its small form.
  TPicture sized = pic;
  if (fill && w > 0 && h > 0) {
    sized.Width = w;
    sized.Height = h;
  }
  HBITMAP bmp = ArtBitmap(sized);
  if (!bmp) return;
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, bmp);
  // Uses per-pixel alpha with full constant alpha, so the bitmap's colours must be premultiplied.
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (fill) {
    // Blends sized.Width by sized.Height into w by h, which is 1:1 when the bitmap was made at w
    // by h. Otherwise the picture keeps its own size, cropped to the control.
    AlphaBlend(dc, x, y, w, h, src, 0, 0, sized.Width, sized.Height, bf);
  } else {
    AlphaBlend(dc, x, y, std::min(w, pic.Width), std::min(h, pic.Height), src, 0, 0, std::min(w, pic.Width),
               std::min(h, pic.Height), bf);
  }
  SelectObject(src, old);
  DeleteDC(src);
}

void DrawLabel(HDC dc, Label* label, const RECT& r)
{
  // A transparent label, or one with the clDefault colour, leaves the host's background showing.
  if (!label->Transparent && label->Color() != clDefault) {
    HBRUSH b = CreateSolidBrush(Rgb(label->Color(), 0));
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  std::wstring text = Wide(label->Caption());
  if (text.empty()) return;
  HGDIOBJ old = SelectObject(dc, FontFor(label->Font()));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Rgb(label->Font().Color, GetSysColor(COLOR_WINDOWTEXT)));
  RECT rr = r;
  // DT_NOPREFIX shows & literally rather than as an access-key marker.
  UINT flags = DT_NOPREFIX | DT_TOP | DT_EXPANDTABS;
  flags |= label->Alignment == taCenter ? DT_CENTER : label->Alignment == taRightJustify ? DT_RIGHT : DT_LEFT;
  if (label->WordWrap) flags |= DT_WORDBREAK;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rr, flags);
  SelectObject(dc, old);
}

// Draws the windowless controls under `parent`, clipped to `clip`.
void PaintChildren(HDC dc, Control* parent, Control* host, const RECT& clip)
{
  // Children are drawn in list order, so later ones paint over earlier ones. Windowed children are
  // skipped because they paint themselves.
  for (Control* c : parent->Children()) {
    if (!c->Visible() || c->IsWindowed()) continue;
    POINT pt = OffsetInHost(c, host);
    RECT r{pt.x, pt.y, pt.x + c->Width(), pt.y + c->Height()};
    RECT vis;
    if (!IntersectRect(&vis, &r, &clip)) continue;
    // The clip is saved and narrowed for each child so it cannot draw outside its own rectangle,
    // and it is restored before the next sibling.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, vis.left, vis.top, vis.right, vis.bottom);
    switch (c->ControlKind()) {
      case Control::Kind::Image:
        DrawPicture(dc, static_cast<Image*>(c), pt.x, pt.y);
        break;
      case Control::Kind::Label:
        DrawLabel(dc, static_cast<Label*>(c), r);
        break;
      case Control::Kind::Panel:
        if (c->Color() != clDefault) {
          HBRUSH b = CreateSolidBrush(Rgb(c->Color(), 0));
          FillRect(dc, &r, b);
          DeleteObject(b);
        }
        if (static_cast<Panel*>(c)->BevelOuter != bvNone) {
          RECT edge = r;
          DrawEdge(dc, &edge, static_cast<Panel*>(c)->BevelOuter == bvRaised ? BDR_RAISEDOUTER : BDR_SUNKENOUTER,
                   BF_RECT);
        }
        // A panel's children are clipped to the part of the panel that is itself visible.
        PaintChildren(dc, c, host, vis);
        break;
      default:
        break;
    }
    RestoreDC(dc, saved);
  }
}

// Paints the whole host into a memory bitmap at 96-DPI size and then copies it, stretched when the
// DPI differs. Windowless controls are therefore drawn in layout units without flicker; for
// example, a 300-pixel client at 144 DPI is drawn 200 wide and stretched to 300.
void PaintHost(HWND hwnd, Control* host)
{
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  RECT screen = client;
  client.right = U(client.right);
  client.bottom = U(client.bottom);
  int w = client.right, h = client.bottom;
  // A minimised or empty window has zero size, so only BeginPaint and EndPaint run.
  if (w > 0 && h > 0) {
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    COLORREF back = Rgb(host->Color(), host->ControlKind() == Control::Kind::Form ? RGB(16, 42, 67)
                                                                                 : GetSysColor(COLOR_WINDOW));
    HBRUSH b = CreateSolidBrush(back);
    FillRect(mem, &client, b);
    DeleteObject(b);
    PaintChildren(mem, host, host, client);
    if (gDpi == 96) {
      BitBlt(dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    } else {
      // HALFTONE stretching requires the brush origin to be reset after SetStretchBltMode.
      SetStretchBltMode(dc, HALFTONE);
      SetBrushOrgEx(dc, 0, 0, nullptr);
      StretchBlt(dc, 0, 0, screen.right, screen.bottom, mem, 0, 0, w, h, SRCCOPY);
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
  }
  EndPaint(hwnd, &ps);
}

// --- Mouse -------------------------------------------------------------------

// The topmost enabled windowless control under the point, or the deepest
// panel, or the host itself.
Control* HitTest(Control* parent, Control* host, POINT pt)
{
  // Searches children from last to first, the reverse of paint order, so the topmost drawn control
  // wins. A container recurses, and the recursion returns the container itself when none of its
  // children match.
  const auto& kids = parent->Children();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    Control* c = *it;
    // Hidden, windowed and disabled controls are passed over, so the point falls through to
    // whatever lies beneath them.
    if (!c->Visible() || c->IsWindowed() || !c->Enabled()) continue;
    POINT o = OffsetInHost(c, host);
    if (pt.x < o.x || pt.y < o.y || pt.x >= o.x + c->Width() || pt.y >= o.y + c->Height()) continue;
    if (c->IsContainer()) return HitTest(c, host, pt);
    return c;
  }
  return parent;
}

// Leave is called on the old control before Enter on the new one. The check after MouseLeave skips
// Enter when the leave handler has already moved gHover elsewhere.
void SetHover(HWND hwnd, Control* target)
{
  if (target == gHover) return;
  Control* old = gHover;
  gHover = target;
  gHoverHost = target ? hwnd : nullptr;
  if (old) old->MouseLeave();
  if (target && target == gHover) target->MouseEnter();
}

// Enter and leave handlers swap pictures; follow until the control under
// the mouse settles, as the next mouse move would.
void TrackHover(HWND hwnd, Control* host, POINT pt)
{
  // At most four rounds, so handlers that keep swapping what is under the mouse cannot loop
  // forever.
  for (int i = 0; i < 4; ++i) {
    Control* hit = HitTest(host, host, pt);
    if (hit == gHover) break;
    SetHover(hwnd, hit);
  }
  // Asks for WM_MOUSELEAVE from this host. The request ends after each leave, so it is renewed on
  // every move and press.
  TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd, 0};
  TrackMouseEvent(&tme);
}

bool HandleMouse(HWND hwnd, Control* host, UINT msg, LPARAM lp)
{
  // Client coordinates arrive as signed 16-bit screen pixels and are converted to 96-DPI units to
  // match the layout.
  POINT pt{U(static_cast<short>(LOWORD(lp))), U(static_cast<short>(HIWORD(lp)))};
  switch (msg) {
    case WM_MOUSEMOVE:
      TrackHover(hwnd, host, pt);
      return true;
    case WM_MOUSELEAVE:
      if (gHoverHost == hwnd) SetHover(hwnd, nullptr);
      return true;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      TrackHover(hwnd, host, pt);
      Control* hit = HitTest(host, host, pt);
      POINT o = OffsetInHost(hit, host);
      // For a scroll box host, OffsetInHost on the host itself would subtract the scroll offset,
      // so the host's own origin is forced to 0,0.
      if (hit == host) o = POINT{0, 0};
      TMouseButton b = msg == WM_RBUTTONDOWN ? mbRight : msg == WM_MBUTTONDOWN ? mbMiddle : mbLeft;
      // Only the left button is captured and counts toward Click, so its release is seen even
      // outside the window.
      if (b == mbLeft) {
        gPressed = hit;
        SetCapture(hwnd);
      }
      hit->MouseDown(b, pt.x - o.x, pt.y - o.y);
      // A MouseDown handler that clears gPressed, as BeginDrag does, also stops the DblClick.
      if (msg == WM_LBUTTONDBLCLK && gPressed == hit) hit->DblClick();
      return true;
    }
    case WM_LBUTTONUP: {
      Control* pressed = gPressed;
      gPressed = nullptr;
      if (GetCapture() == hwnd) ReleaseCapture();
      Control* hit = HitTest(host, host, pt);
      // Click needs the press and the release on the same control, so BeginDrag or
      // ControlDestroyed clearing gPressed cancels it.
      if (pressed && pressed == hit) hit->Click();
      TrackHover(hwnd, host, pt);
      return true;
    }
    default:
      return false;
  }
}

// Only crHandPoint gets its own cursor; any other case returns false and the message goes on to
// DefWindowProcW.
bool HandleSetCursor(HWND hwnd)
{
  if (gHover && gHoverHost == hwnd && gHover->Cursor == crHandPoint) {
    SetCursor(LoadCursor(nullptr, IDC_HAND));
    return true;
  }
  return false;
}

// --- Backend -----------------------------------------------------------------

class Win32Backend : public Backend {
 public:
  // Timer ids are mapped both ways: the id from WM_TIMER finds the Timer, and a Timer finds its id
  // so it can be killed.
  std::map<UINT_PTR, Timer*> timers;
  std::map<Timer*, UINT_PTR> timerIds;
  // Ids keep increasing and are not reused, so a late WM_TIMER for a killed id finds no Timer.
  UINT_PTR nextTimerId = 1;
  bool quit = false;

  // --- windows of controls
  void CreateWindowFor(Control& c)
  {
    // Creates the window for a form, then its children, or for a windowed control whose host
    // already has a window. Windowless controls and unlisted kinds get a Peer but no window, and a
    // second call once hwnd exists does nothing.
    Peer& p = EnsurePeer(c);
    if (p.hwnd) return;
    if (c.ControlKind() == Control::Kind::Form) {
      auto& form = static_cast<Form&>(c);
      DWORD style = WS_CLIPCHILDREN;
      DWORD ex = 0;
      if (form.BorderStyle == bsNone) {
        style |= WS_POPUP;
      } else {
        style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
      }
      // A secondary form is owned by the main form's window. A form without an owner gets
      // WS_EX_APPWINDOW so it has its own taskbar button.
      Form* main = Application().MainForm();
      HWND owner = nullptr;
      if (main && main != &form && main->Peer) owner = PeerOf(*main)->hwnd;
      if (!owner) ex |= WS_EX_APPWINDOW;
      // The control size is the client area, scaled, and AdjustWindowRectEx grows it by the frame
      // and caption to the outer window size.
      RECT r{0, 0, S(c.Width()), S(c.Height())};
      AdjustWindowRectEx(&r, style, FALSE, ex);
      p.hwnd = CreateWindowExW(ex, kFormClass, Wide(c.Caption()).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                               r.right - r.left, r.bottom - r.top, owner, nullptr, gInstance, nullptr);
      // USERDATA is set only after creation, so messages sent during CreateWindowExW reach
      // FormProc with no control and go to DefWindowProcW.
      SetWindowLongPtrW(p.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&c));
      CreateChildren(c);
      Sync(form);
      return;
    }
    if (!c.IsWindowed()) return;
    Control* host = HostOf(&c);
    // A control whose host has no window yet is left for later; SyncWindow calls this again when
    // the form syncs.
    if (!host || !PeerOf(*host) || !PeerOf(*host)->hwnd) return;
    HWND parent = PeerOf(*host)->hwnd;
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD ex = 0;
    switch (c.ControlKind()) {
      case Control::Kind::Button:
        cls = WC_BUTTONW;
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case Control::Kind::CheckBox:
        cls = WC_BUTTONW;
        style |= BS_AUTOCHECKBOX | WS_TABSTOP;
        break;
      case Control::Kind::Edit:
        cls = WC_EDITW;
        style |= ES_AUTOHSCROLL | WS_TABSTOP;
        if (static_cast<Edit&>(c).ReadOnly) style |= ES_READONLY;
        ex |= WS_EX_CLIENTEDGE;
        break;
      case Control::Kind::Memo: {
        auto& m = static_cast<Memo&>(c);
        cls = WC_EDITW;
        style |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_TABSTOP;
        if (!m.WordWrap) style |= ES_AUTOHSCROLL;
        if (m.ReadOnly) style |= ES_READONLY;
        if (m.ScrollBars == ssVertical || m.ScrollBars == ssBoth) style |= WS_VSCROLL;
        if (m.ScrollBars == ssHorizontal || m.ScrollBars == ssBoth) style |= WS_HSCROLL;
        ex |= WS_EX_CLIENTEDGE;
        break;
      }
      case Control::Kind::ProgressBar:
        cls = PROGRESS_CLASSW;
        break;
      case Control::Kind::ListView:
        cls = WC_LISTVIEWW;
        style |= LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_SINGLESEL | WS_TABSTOP;
        if (!static_cast<ListView&>(c).ShowColumnHeaders) style |= LVS_NOCOLUMNHEADER;
        ex |= WS_EX_CLIENTEDGE;
        break;
      case Control::Kind::TreeView:
        cls = WC_TREEVIEWW;
        style |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_TABSTOP;
        ex |= WS_EX_CLIENTEDGE;
        break;
      case Control::Kind::ScrollBox:
        cls = kScrollBoxClass;
        style |= WS_VSCROLL | WS_CLIPCHILDREN;
        break;
      default:
        return;
    }
    // The window is created at zero size and hidden. The first SyncWindow sets its position, font
    // and text and then shows it.
    p.hwnd = CreateWindowExW(ex, cls, L"", style, 0, 0, 0, 0, parent, nullptr, gInstance, nullptr);
    SetWindowLongPtrW(p.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&c));
    if (c.ControlKind() == Control::Kind::ListView) {
      SendMessageW(p.hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                   (static_cast<ListView&>(c).RowSelect ? LVS_EX_FULLROWSELECT : 0) | LVS_EX_DOUBLEBUFFER);
    }
    // A scroll box is itself a host, so its descendants are created now under its window.
    if (c.ControlKind() == Control::Kind::ScrollBox) CreateChildren(c);
  }

  // Recurses through windowless containers, so controls inside panels are created under the
  // panel's host.
  void CreateChildren(Control& parent)
  {
    for (Control* child : parent.Children()) {
      CreateWindowFor(*child);
      if (!child->IsWindowed()) CreateChildren(*child);
    }
  }

  // Brings the windows of a form in line with the controls.
  void Sync(Form& form)
  {
    Peer* fp = PeerOf(form);
    if (!fp || !fp->hwnd) return;
    // Clearing the flag before the pass lets any change made during it post a fresh kSyncMessage.
    fp->itemsDirty = false;
    SyncChildren(form, &form);
    // Repaints the windowless content, which has no windows of its own to update.
    InvalidateRect(fp->hwnd, nullptr, FALSE);
  }

  void SyncChildren(Control& parent, Control* host)
  {
    for (Control* c : parent.Children()) {
      if (c->IsWindowed()) {
        SyncWindow(*c, host);
      } else {
        SyncChildren(*c, host);
      }
    }
  }

  // Sends only what differs from the Peer cache: bounds, enabled state, font and kind-specific
  // state, then visibility last, so a window is placed and filled before it appears.
  void SyncWindow(Control& c, Control* host)
  {
    Peer* p = PeerOf(c);
    if (!p || !p->hwnd) {
      CreateWindowFor(c);
      p = PeerOf(c);
      if (!p || !p->hwnd) return;
    }
    POINT o = OffsetInHost(&c, host);
    // rect is kept in 96-DPI units and scaled only for SetWindowPos.
    RECT r{o.x, o.y, o.x + c.Width(), o.y + c.Height()};
    bool shown = ShownInHost(&c, host);
    if (!EqualRect(&r, &p->rect)) {
      p->rect = r;
      SetWindowPos(p->hwnd, nullptr, S(r.left), S(r.top), S(c.Width()), S(c.Height()), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Enabled state counts every ancestor, host and form included, while visibility stops at the
    // host.
    bool enabled = EnabledUpTo(&c);
    if (enabled != p->enabled) {
      p->enabled = enabled;
      EnableWindow(p->hwnd, enabled);
    }
    // Windowed controls draw at screen DPI, so the font is scaled. The cached handle is compared
    // by identity.
    HFONT font = FontFor(c.Font(), true);
    if (font != p->font) {
      p->font = font;
      SendMessageW(p->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    switch (c.ControlKind()) {
      case Control::Kind::Button:
      case Control::Kind::CheckBox:
      case Control::Kind::Edit:
      case Control::Kind::Memo: {
        std::wstring text = Wide(c.Caption());
        if (c.ControlKind() == Control::Kind::Memo) {
          // The edit control breaks lines only at CR LF.
          std::wstring crlf;
          for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) crlf += L'\r';
            crlf += text[i];
          }
          text.swap(crlf);
        }
        // textSet makes the first pass send even an empty caption, and internalChange keeps the
        // EN_CHANGE this causes from reaching TextFromUser.
        if (!p->textSet || text != p->text) {
          p->text = text;
          p->textSet = true;
          p->internalChange = true;
          SetWindowTextW(p->hwnd, text.c_str());
          p->internalChange = false;
        }
        if (c.ControlKind() == Control::Kind::CheckBox) {
          int checked = static_cast<CheckBox&>(c).Checked() ? 1 : 0;
          if (checked != p->checked) {
            p->checked = checked;
            SendMessageW(p->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
          }
        }
        break;
      }
      case Control::Kind::ProgressBar: {
        auto& pb = static_cast<ProgressBar&>(c);
        // The range is sent before the position, so the position is taken against the new range.
        if (p->progress[0] != pb.Min() || p->progress[1] != pb.Max()) {
          p->progress[0] = pb.Min();
          p->progress[1] = pb.Max();
          SendMessageW(p->hwnd, PBM_SETRANGE32, pb.Min(), pb.Max());
        }
        if (p->progress[2] != pb.Position()) {
          p->progress[2] = pb.Position();
          SendMessageW(p->hwnd, PBM_SETPOS, pb.Position(), 0);
        }
        break;
      }
      case Control::Kind::ListView:
        SyncListView(static_cast<ListView&>(c), *p);
        break;
      case Control::Kind::TreeView:
        SyncTreeView(static_cast<TreeView&>(c), *p);
        break;
      case Control::Kind::ScrollBox:
        SyncScrollBox(c, *p);
        break;
      default:
        break;
    }
    if (shown != p->shown) {
      p->shown = shown;
      ShowWindow(p->hwnd, shown ? SW_SHOWNA : SW_HIDE);
    }
  }

  void SyncScrollBox(Control& box, Peer& p)
  {
    // Content height is the lowest bottom edge among visible children. For example, children
    // ending at 180 and 420 in a 300-high box give 420, a range of 0 to 419 with a page of 300,
    // and at most 120 scrolled.
    int content = 0;
    for (Control* c : box.Children()) {
      if (c->Visible()) content = std::max(content, c->Top() + c->Height());
    }
    // Tells the box how wide its scroll bar is in 96-DPI units, or 0 when the content fits.
    static_cast<ScrollBox&>(box).SetScrollBarWidth(content > box.Height() ? U(GetSystemMetrics(SM_CXVSCROLL)) : 0);
    int maxScroll = std::max(0, content - box.Height());
    // When the content shrinks, the offset is pulled back so it never points past the end.
    if (p.scrollY > maxScroll) p.scrollY = maxScroll;
    if (content != p.contentHeight) {
      p.contentHeight = content;
      SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, content - 1),
                    static_cast<UINT>(box.Height()), p.scrollY, 0};
      SetScrollInfo(p.hwnd, SB_VERT, &si, TRUE);
    }
    // Children are placed with the box as host, so their positions include the scroll offset.
    SyncChildren(box, &box);
    InvalidateRect(p.hwnd, nullptr, FALSE);
  }

  // Creates the HIMAGELIST on first use and refills it whenever ImageListChanged marked it dirty.
  // The handle stays the same across refills, so views compare it by identity. An entry without a
  // usable picture adds a blank bitmap, so later images keep their indexes.
  HIMAGELIST ImagesOf(ImageList* list)
  {
    if (!list) return nullptr;
    Peer& p = EnsurePeer(*list);
    if (!p.images || p.itemsDirty) {
      // The list is sized from its Width and Height, unscaled.
      if (!p.images) p.images = ImageList_Create(list->Width, list->Height, ILC_COLOR32 | ILC_MASK, 8, 8);
      ImageList_RemoveAll(p.images);
      for (int i = 0; i < list->Count(); ++i) {
        const auto& e = list->At(i);
        if (e.Icon) {
          ImageList_AddIcon(p.images, reinterpret_cast<HICON>(e.Icon));
        } else {
          HBITMAP bmp = ArtBitmap(e.Picture);
          if (bmp) {
            ImageList_Add(p.images, bmp, nullptr);
          } else {
            HBITMAP blank = CreateBitmap(list->Width, list->Height, 1, 32, nullptr);
            ImageList_Add(p.images, blank, nullptr);
            DeleteObject(blank);
          }
        }
      }
      p.itemsDirty = false;
    }
    return p.images;
  }

  // The list view is virtual (LVS_OWNERDATA), so only columns, the image list, the item count and
  // the selection are sent. Texts and images come through LVN_GETDISPINFOW when items are drawn.
  void SyncListView(ListView& lv, Peer& p)
  {
    std::string key;
    // Columns are compared through a key built from captions and widths, so changing one width
    // from 80 to 90 changes the key and rebuilds every column.
    for (const auto& col : lv.Columns()) key += col.Caption + "\x01" + std::to_string(col.Width) + "\x02";
    if (key != p.columnsKey) {
      // Deletes column 0 until the control reports failure, which means no column is left.
      while (SendMessageW(p.hwnd, LVM_DELETECOLUMN, 0, 0)) {
      }
      int i = 0;
      for (const auto& col : lv.Columns()) {
        std::wstring text = Wide(col.Caption);
        LVCOLUMNW lc{};
        lc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        lc.pszText = text.data();
        lc.cx = S(col.Width);
        lc.iSubItem = i;
        SendMessageW(p.hwnd, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&lc));
        ++i;
      }
      p.columnsKey = key;
    }
    HIMAGELIST images = ImagesOf(lv.SmallImages);
    if (images != p.images) {
      p.images = images;
      SendMessageW(p.hwnd, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    }
    if (lv.Count() != p.count) {
      p.count = lv.Count();
      // LVSICF_NOSCROLL keeps the scroll position when the count changes.
      SendMessageW(p.hwnd, LVM_SETITEMCOUNT, p.count, LVSICF_NOSCROLL);
    }
    // The control's first selected item, or -1 for none, is compared with ItemIndex.
    int sel = static_cast<int>(SendMessageW(p.hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (sel != lv.ItemIndex()) {
      // Clears selection and focus on every item (index -1), then selects ItemIndex.
      // internalChange hides the resulting LVN_ITEMCHANGED from SelectedFromUser.
      p.internalChange = true;
      LVITEMW li{};
      li.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      li.state = 0;
      SendMessageW(p.hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&li));
      if (lv.ItemIndex() >= 0) {
        li.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(p.hwnd, LVM_SETITEMSTATE, lv.ItemIndex(), reinterpret_cast<LPARAM>(&li));
      }
      p.internalChange = false;
    }
    // The list is redrawn on every sync, so the virtual items fetch their text and images again.
    InvalidateRect(p.hwnd, nullptr, FALSE);
  }

  // Inserts visible children in order, each item's lParam holding its node and the node's Peer
  // holding its handle. A hidden node's Peer is cleared and its children are not visited.
  void InsertNodes(HWND tv, TTreeNode* parent, HTREEITEM parentItem)
  {
    for (int i = 0; i < parent->Count(); ++i) {
      TTreeNode* n = parent->Child(i);
      n->Peer = nullptr;
      if (!n->Visible()) continue;
      std::wstring text = Wide(n->Text());
      TVINSERTSTRUCTW ins{};
      ins.hParent = parentItem;
      ins.hInsertAfter = TVI_LAST;
      ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
      ins.item.pszText = text.data();
      ins.item.lParam = reinterpret_cast<LPARAM>(n);
      ins.item.iImage = n->ImageIndex() >= 0 ? n->ImageIndex() : I_IMAGENONE;
      ins.item.iSelectedImage = n->SelectedIndex() >= 0 ? n->SelectedIndex() : ins.item.iImage;
      auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tv, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
      n->Peer = item;
      InsertNodes(tv, n, item);
      if (n->Expanded()) SendMessageW(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    }
  }

  // Rebuilds all items only when Change::Items has marked the peer dirty; the image list is
  // checked on every sync.
  void SyncTreeView(TreeView& tv, Peer& p)
  {
    HIMAGELIST images = ImagesOf(tv.Images);
    if (images != p.images) {
      p.images = images;
      SendMessageW(p.hwnd, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    }
    if (!p.itemsDirty) return;
    p.itemsDirty = false;
    p.internalChange = true;
    // Redraw is off during the rebuild, and internalChange mutes the selection and expansion
    // notifications the rebuild causes.
    SendMessageW(p.hwnd, WM_SETREDRAW, FALSE, 0);
    SendMessageW(p.hwnd, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    InsertNodes(p.hwnd, tv.Root(), TVI_ROOT);
    if (tv.Selected() && tv.Selected()->Peer) {
      SendMessageW(p.hwnd, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(tv.Selected()->Peer));
    }
    SendMessageW(p.hwnd, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(p.hwnd, nullptr, TRUE);
    p.internalChange = false;
  }

  // Coalesces changes: only the first change after a Sync posts kSyncMessage, and later ones see
  // itemsDirty set and wait for the same pass. Controls on a form that has no window yet wait for
  // that form's first Sync.
  void RequestSync(Control& c)
  {
    Form* form = c.ParentForm();
    if (!form) return;
    Peer* fp = PeerOf(*form);
    if (!fp || !fp->hwnd) return;
    if (!fp->itemsDirty) {
      fp->itemsDirty = true;
      PostMessageW(fp->hwnd, kSyncMessage, 0, 0);
    }
  }

  // --- Backend interface
  void ControlChanged(Control& c, Change what) override
  {
    // Item changes mark only this control's peer; everything else is picked up by the form-wide
    // sync.
    if (what == Change::Items) {
      if (Peer* p = PeerOf(c)) p->itemsDirty = true;
    }
    // A form has no host to sync it, so its caption and size go straight to its own window.
    if (c.ControlKind() == Control::Kind::Form && (what == Change::Caption)) {
      if (Peer* p = PeerOf(c)) SetWindowTextW(p->hwnd, Wide(c.Caption()).c_str());
    }
    if (c.ControlKind() == Control::Kind::Form && what == Change::Bounds) {
      if (Peer* p = PeerOf(c)) {
        if (p->hwnd) {
          // Keeps the client area at the form's scaled size; for example, Width 400 at 120 DPI
          // gives a 500-pixel client plus the frame.
          RECT r{0, 0, S(c.Width()), S(c.Height())};
          AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(p->hwnd, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(p->hwnd, GWL_EXSTYLE)));
          SetWindowPos(p->hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
      }
    }
    RequestSync(c);
  }

  void ControlDestroyed(Control& c) override
  {
    // The mouse globals are cleared first so no later event reaches the destroyed control.
    if (gHover == &c) {
      gHover = nullptr;
      gHoverHost = nullptr;
    }
    if (gPressed == &c) gPressed = nullptr;
    Peer* p = PeerOf(c);
    if (!p) return;
    if (p->hwnd) {
      // USERDATA is zeroed before DestroyWindow, so messages sent during destruction find no
      // control.
      SetWindowLongPtrW(p->hwnd, GWLP_USERDATA, 0);
      DestroyWindow(p->hwnd);
    }
    delete p;
    c.Peer = nullptr;
  }

  // Centres the form on the main form's window, or on the work area when poMainFormCenter has no
  // other created main form. Other Position values keep where the window was put; for example, a
  // 500-wide window in a 1920-wide area starting at 0 gets x = 710.
  void Place(Form& form)
  {
    HWND hwnd = PeerOf(form)->hwnd;
    RECT wr;
    GetWindowRect(hwnd, &wr);
    int w = wr.right - wr.left, h = wr.bottom - wr.top;
    RECT area;
    if (form.Position == poMainFormCenter && Application().MainForm() && Application().MainForm() != &form &&
        PeerOf(*Application().MainForm()) && PeerOf(*Application().MainForm())->hwnd) {
      GetWindowRect(PeerOf(*Application().MainForm())->hwnd, &area);
    } else if (form.Position == poScreenCenter || form.Position == poMainFormCenter) {
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    } else {
      return;
    }
    int x = area.left + ((area.right - area.left) - w) / 2;
    int y = area.top + ((area.bottom - area.top) - h) / 2;
    SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void ShowForm(Form& form) override
  {
    // Creates, syncs and centres the window before showing it, so it appears complete and in
    // place.
    FormHandle(form);
    Sync(form);
    Place(form);
    HWND hwnd = PeerOf(form)->hwnd;
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    UpdateWindow(hwnd);
  }

  void HideForm(Form& form) override
  {
    if (Peer* p = PeerOf(form)) {
      if (p->hwnd) ShowWindow(p->hwnd, SW_HIDE);
    }
  }

  // Disables every other created, enabled form and pumps messages until ModalResult is set or the
  // application terminates, then re-enables only the forms it disabled. A WM_QUIT or a GetMessageW
  // error is posted on as a quit so the outer loop also ends.
  void RunModal(Form& form) override
  {
    std::vector<HWND> disabled;
    for (Form* f : Application().Forms()) {
      if (f == &form || !f->Peer || !PeerOf(*f)->hwnd) continue;
      HWND h = PeerOf(*f)->hwnd;
      if (IsWindowEnabled(h)) {
        EnableWindow(h, FALSE);
        disabled.push_back(h);
      }
    }
    ShowForm(form);
    MSG msg;
    while (form.ModalResult == mrNone && !Application().Terminated()) {
      BOOL r = GetMessageW(&msg, nullptr, 0, 0);
      if (r <= 0) {
        PostQuitMessage(0);
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    for (HWND h : disabled) EnableWindow(h, TRUE);
    HideForm(form);
    // Activation goes back to the first form that was re-enabled.
    if (!disabled.empty()) SetForegroundWindow(disabled.front());
  }

  uintptr_t FormHandle(Form& form) override
  {
    CreateWindowFor(form);
    return reinterpret_cast<uintptr_t>(PeerOf(form)->hwnd);
  }

  void SetRoundRegion(Form& form, int width, int height, int ellipseW, int ellipseH) override
  {
    HWND hwnd = reinterpret_cast<HWND>(FormHandle(form));
    // The region is in window coordinates and scaled; for example, 200x100 with 20x20 corners at
    // 144 DPI becomes 300x150 with 30x30 corners.
    HRGN rgn = CreateRoundRectRgn(0, 0, S(width), S(height), S(ellipseW), S(ellipseH));
    SetWindowRgn(hwnd, rgn, TRUE);  // the window owns the region now
  }

  void BeginDrag(Form& form) override
  {
    HWND hwnd = reinterpret_cast<HWND>(FormHandle(form));
    // Drops the pressed control and the mouse capture, so the system command sent next gets the
    // mouse and the release produces no Click.
    gPressed = nullptr;
    ReleaseCapture();
    SendMessageA(hwnd, WM_SYSCOMMAND, 0xF012, 0);
  }

  void PostFormMessage(Form& form, uint32_t msg, uintptr_t wParam, intptr_t lParam) override
  {
    // The message is posted, so the form handles it after the current message; FormProc hands the
    // user and application ranges to Form::HandleMessage.
    PostMessageW(reinterpret_cast<HWND>(FormHandle(form)), msg, wParam, lParam);
  }

  void RunLoop() override
  {
    MSG msg;
    // Ends on Terminated, on WM_QUIT (GetMessageW returns 0) or on an error (-1).
    while (!Application().Terminated() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // Drains pending messages without blocking. A WM_QUIT taken here is posted again so the main
  // loop still sees it and ends.
  void ProcessMessages() override
  {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void Quit() override { PostQuitMessage(0); }

  // Ends the process at once, without returning to the message loop.
  void Halt(int exitCode) override { ExitProcess(static_cast<UINT>(exitCode)); }

  // Owner for message boxes and dialogs: this thread's active window, else the main form's window,
  // else none.
  HWND ActiveOwner()
  {
    HWND active = GetActiveWindow();
    if (active) return active;
    Form* main = Application().MainForm();
    return main && main->Peer ? PeerOf(*main)->hwnd : nullptr;
  }

  int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) override
  {
    return MessageBoxW(ActiveOwner(), Wide(text).c_str(), Wide(caption).c_str(), flags);
  }

  // CBT hook that renames the Cancel button to Abort when the box is activated, with & marking the
  // access key.
  static LRESULT CALLBACK AbortHook(int code, WPARAM wp, LPARAM lp)
  {
    if (code == HCBT_ACTIVATE) {
      HWND box = reinterpret_cast<HWND>(wp);
      SetDlgItemTextW(box, IDCANCEL, L"&Abort");
    }
    return CallNextHookEx(nullptr, code, wp, lp);
  }

  int ExceptionBox(const std::string& text, const std::string& caption) override
  {
    // The hook covers only this thread and is removed right after the box closes.
    HHOOK hook = SetWindowsHookExW(WH_CBT, AbortHook, nullptr, GetCurrentThreadId());
    int r = MessageBoxW(ActiveOwner(), Wide(text).c_str(), Wide(caption).c_str(), MB_OKCANCEL | MB_ICONERROR);
    if (hook) UnhookWindowsHookEx(hook);
    // OK maps to IDOK_. Cancel, which is shown as Abort, or closing the box maps to IDABORT_.
    return r == IDOK ? IDOK_ : IDABORT_;
  }

  bool ExecuteOpenDialog(OpenDialog& dialog) override
  {
    // The ANSI dialog takes the filter as NUL-separated pairs ending with two NULs, built from the
    // toolkit's bar-separated form; for example, Text|*.txt becomes Text, NUL, *.txt, NUL, NUL.
    std::string filter = dialog.Filter;
    std::replace(filter.begin(), filter.end(), '|', '\0');
    filter.push_back('\0');
    filter.push_back('\0');
    char file[MAX_PATH * 4] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = ActiveOwner();
    ofn.lpstrFilter = dialog.Filter.empty() ? nullptr : filter.c_str();
    ofn.lpstrFile = file;
    // nMaxFile counts characters, and for this char buffer that equals its byte size.
    ofn.nMaxFile = sizeof(file);
    ofn.lpstrTitle = dialog.Title.empty() ? nullptr : dialog.Title.c_str();
    ofn.lpstrInitialDir = dialog.InitialDir.empty() ? nullptr : dialog.InitialDir.c_str();
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!GetOpenFileNameA(&ofn)) return false;
    dialog.FileName = file;
    return true;
  }

  // Any change replaces the Win32 timer: the old id is killed, and a new one is started only while
  // the timer is enabled with a positive interval, which also restarts its period.
  void TimerChanged(Timer& t) override
  {
    auto it = timerIds.find(&t);
    if (it != timerIds.end()) {
      KillTimer(gUtil, it->second);
      timers.erase(it->second);
      timerIds.erase(it);
    }
    if (t.Enabled() && t.Interval() > 0) {
      UINT_PTR id = nextTimerId++;
      timers[id] = &t;
      timerIds[&t] = id;
      SetTimer(gUtil, id, t.Interval(), nullptr);
    }
  }

  void TimerDestroyed(Timer& t) override
  {
    auto it = timerIds.find(&t);
    if (it == timerIds.end()) return;
    KillTimer(gUtil, it->second);
    timers.erase(it->second);
    timerIds.erase(it);
  }

  // Only marks the list; the next ImagesOf call from a view's sync refills it.
  void ImageListChanged(ImageList& list) override { EnsurePeer(list).itemsDirty = true; }

  void ImageListDestroyed(ImageList& list) override
  {
    Peer* p = PeerOf(list);
    if (!p) return;
    if (p->images) ImageList_Destroy(p->images);
    delete p;
    list.Peer = nullptr;
  }

  uintptr_t CopyIcon(uintptr_t icon) override
  {
    return reinterpret_cast<uintptr_t>(::CopyIcon(reinterpret_cast<HICON>(icon)));
  }

  void DestroyIcon(uintptr_t icon) override { ::DestroyIcon(reinterpret_cast<HICON>(icon)); }
};

// --- Notifications from common controls --------------------------------------

LRESULT HandleNotify(NMHDR* nm)
{
  // Notifications come from the child window, and its control is found through USERDATA. Windows
  // with no control return 0.
  Control* c = ControlOfWindow(nm->hwndFrom);
  if (!c) return 0;
  Peer* p = PeerOf(*c);
  if (c->ControlKind() == Control::Kind::ListView) {
    auto* lv = static_cast<ListView*>(c);
    switch (nm->code) {
      case LVN_GETDISPINFOW: {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
        int i = di->item.iItem;
        if (i < 0 || i >= lv->Count()) return 0;
        TListItem* item = lv->Item(i);
        if (di->item.mask & LVIF_TEXT) {
          int sub = di->item.iSubItem;
          // Column 0 shows the caption and column n shows SubItems[n-1]; a missing sub item shows
          // empty, so with 2 sub items column 4 is empty.
          const std::string& s = sub == 0 ? item->Caption()
                                 : sub - 1 < static_cast<int>(item->SubItems().size())
                                     ? item->SubItems()[static_cast<size_t>(sub - 1)]
                                     : std::string();
          std::wstring w = Wide(s);
          // Copies at most cchTextMax characters including the terminator, so longer text is cut.
          lstrcpynW(di->item.pszText, w.c_str(), di->item.cchTextMax);
        }
        if (di->item.mask & LVIF_IMAGE) di->item.iImage = item->ImageIndex();
        return 0;
      }
      case LVN_ITEMCHANGED: {
        if (p && p->internalChange) return 0;
        auto* iv = reinterpret_cast<NMLISTVIEW*>(nm);
        // Only selection changes are reported; focus and other state changes are ignored.
        if (!((iv->uNewState ^ iv->uOldState) & LVIS_SELECTED)) return 0;
        int sel = static_cast<int>(SendMessageW(nm->hwndFrom, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        lv->SelectedFromUser(sel);
        return 0;
      }
      case NM_CLICK:
        lv->Click();
        return 0;
      case NM_DBLCLK:
        lv->DblClick();
        return 0;
      case NM_CUSTOMDRAW: {
        // Item and sub-item stages are requested only while OnCustomDraw is set. Each cell then
        // gets colours and boldness from the handler, with system defaults for unset colours.
        if (!lv->OnCustomDraw) return CDRF_DODEFAULT;
        auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return CDRF_NOTIFYSUBITEMDRAW;
        if (cd->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
          int i = static_cast<int>(cd->nmcd.dwItemSpec);
          if (i < 0 || i >= lv->Count()) return CDRF_DODEFAULT;
          TCustomDrawColors colors;
          TListItem* item = lv->Item(i);
          int sub = cd->iSubItem;
          SafeCall([&] { lv->OnCustomDraw(lv, item, sub, colors); });
          cd->clrText = Rgb(colors.TextColor, GetSysColor(COLOR_WINDOWTEXT));
          cd->clrTextBk = Rgb(colors.BackColor, GetSysColor(COLOR_WINDOW));
          TFont f = lv->Font();
          f.Bold = colors.Bold;
          // The bold or normal font is selected for each cell, and CDRF_NEWFONT tells the control
          // a font was chosen.
          SelectObject(cd->nmcd.hdc, FontFor(f, true));
          return CDRF_NEWFONT;
        }
        return CDRF_DODEFAULT;
      }
      default:
        return 0;
    }
  }
  if (c->ControlKind() == Control::Kind::TreeView) {
    auto* tv = static_cast<TreeView*>(c);
    switch (nm->code) {
      case TVN_SELCHANGEDW: {
        if (p && p->internalChange) return 0;
        auto* st = reinterpret_cast<NMTREEVIEWW*>(nm);
        tv->SelectedFromUser(reinterpret_cast<TTreeNode*>(st->itemNew.lParam));
        return 0;
      }
      case TVN_ITEMEXPANDEDW: {
        if (p && p->internalChange) return 0;
        auto* st = reinterpret_cast<NMTREEVIEWW*>(nm);
        if (auto* n = reinterpret_cast<TTreeNode*>(st->itemNew.lParam)) n->ExpandedFromUser(st->action == TVE_EXPAND);
        return 0;
      }
      case NM_CLICK:
        tv->Click();
        return 0;
      case NM_DBLCLK:
        tv->DblClick();
        return 0;
      default:
        return 0;
    }
  }
  return 0;
}

void HandleCommand(HWND child, UINT code)
{
  // Button clicks are deferred through kClickMessage posted to the host. Edit changes are read
  // back and reported unless the backend itself set the text.
  Control* c = ControlOfWindow(child);
  if (!c) return;
  Peer* p = PeerOf(*c);
  switch (c->ControlKind()) {
    case Control::Kind::Button:
    case Control::Kind::CheckBox:
      if (code == BN_CLICKED) PostMessageW(GetParent(child), kClickMessage, 0, reinterpret_cast<LPARAM>(child));
      break;
    case Control::Kind::Edit:
    case Control::Kind::Memo:
      if (code == EN_CHANGE && p && !p->internalChange) {
        int n = GetWindowTextLengthW(child);
        std::wstring w(static_cast<size_t>(n) + 1, L'\0');
        GetWindowTextW(child, w.data(), n + 1);
        w.resize(static_cast<size_t>(n));
        // Storing the typed text in the cache means the next Sync does not write it back when the
        // caption then matches it.
        p->text = w;
        std::string text = Utf8(w.data(), n);
        if (c->ControlKind() == Control::Kind::Edit) {
          static_cast<Edit*>(c)->TextFromUser(text);
        } else {
          static_cast<Memo*>(c)->TextFromUser(text);
        }
      }
      break;
    default:
      break;
  }
}

// Messages every host window (form or scroll box) shares.
bool HostMessage(HWND hwnd, Control* host, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result)
{
  result = 0;
  switch (msg) {
    case WM_PAINT:
      PaintHost(hwnd, host);
      return true;
    case WM_ERASEBKGND:
      // Background erase is skipped because WM_PAINT fills the whole client area from the back
      // buffer.
      result = 1;
      return true;
    case WM_SETCURSOR:
      // Only client-area hits can get the hand cursor; borders keep the default cursors.
      if (LOWORD(lp) == HTCLIENT && HandleSetCursor(hwnd)) {
        result = TRUE;
        return true;
      }
      return false;
    case WM_NOTIFY:
      result = HandleNotify(reinterpret_cast<NMHDR*>(lp));
      return true;
    case WM_COMMAND:
      // lp is zero for menu and accelerator commands, which are taken but not acted on.
      if (lp) HandleCommand(reinterpret_cast<HWND>(lp), HIWORD(wp));
      return true;
    case kClickMessage: {
      HWND child = reinterpret_cast<HWND>(lp);
      // The button may be gone by the time the posted message arrives, so the window is checked
      // first.
      Control* c = IsWindow(child) ? ControlOfWindow(child) : nullptr;
      if (!c) return true;
      if (c->ControlKind() == Control::Kind::CheckBox) {
        // The check state is read after the button has toggled itself and is cached so Sync does
        // not send it back, then it is reported.
        bool checked = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (Peer* p = PeerOf(*c)) p->checked = checked ? 1 : 0;
        static_cast<CheckBox*>(c)->CheckedFromUser(checked);
      } else {
        c->Click();
      }
      return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      // Check boxes take the colour of what they sit on.
      Control* c = ControlOfWindow(reinterpret_cast<HWND>(lp));
      if (!c || c->ControlKind() != Control::Kind::CheckBox) return false;
      // Keeps one brush per colour for the life of the process. The brush is returned to the
      // control, which must not delete it.
      static std::map<COLORREF, HBRUSH> brushes;
      COLORREF back = Rgb(host->Color(), GetSysColor(COLOR_BTNFACE));
      HBRUSH& brush = brushes[back];
      if (!brush) brush = CreateSolidBrush(back);
      SetBkColor(reinterpret_cast<HDC>(wp), back);
      SetTextColor(reinterpret_cast<HDC>(wp), Rgb(c->Font().Color, GetSysColor(COLOR_WINDOWTEXT)));
      result = reinterpret_cast<LRESULT>(brush);
      return true;
    }
    default:
      // Anything else is offered to the mouse handling, and false sends it on to DefWindowProcW.
      return HandleMouse(hwnd, host, msg, lp);
  }
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  Control* c = ControlOfWindow(hwnd);
  if (!c) return DefWindowProcW(hwnd, msg, wp, lp);
  auto* form = static_cast<Form*>(c);
  // kSyncMessage is handled first and never reaches HandleMessage.
  if (msg == kSyncMessage) {
    gBackend->Sync(*form);
    return 0;
  }
  if (msg == WM_CLOSE) {
    // WM_CLOSE goes to Form::Close instead of DefWindowProcW, so the window is not destroyed here.
    form->Close();
    return 0;
  }
  // Messages from WM_USER up to the registered-message range are offered to the form first; a
  // false return falls through to the host handling.
  if (msg >= WM_USER && msg < 0xC000 && msg != kSyncMessage && msg != kClickMessage) {
    if (form->HandleMessage(msg, wp, lp)) return 0;
  }
  LRESULT r;
  if (HostMessage(hwnd, c, msg, wp, lp, r)) return r;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK ScrollBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  Control* c = ControlOfWindow(hwnd);
  if (!c) return DefWindowProcW(hwnd, msg, wp, lp);
  Peer* p = PeerOf(*c);
  if (msg == WM_VSCROLL || msg == WM_MOUSEWHEEL) {
    int pos = p->scrollY;
    int maxPos = std::max(0, p->contentHeight - c->Height());
    if (msg == WM_MOUSEWHEEL) {
      // Integer division means a delta smaller than one notch moves nothing.
      pos -= GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA * 38;
    } else {
      switch (LOWORD(wp)) {
        case SB_LINEUP: pos -= 20; break;
        case SB_LINEDOWN: pos += 20; break;
        case SB_PAGEUP: pos -= c->Height(); break;
        case SB_PAGEDOWN: pos += c->Height(); break;
        case SB_THUMBTRACK:
        // The thumb position comes from HIWORD and so is limited to 16 bits.
        case SB_THUMBPOSITION: pos = HIWORD(wp); break;
        default: break;
      }
    }
    pos = std::max(0, std::min(pos, maxPos));
    if (pos != p->scrollY) {
      p->scrollY = pos;
      SetScrollPos(hwnd, SB_VERT, pos, TRUE);
      // Child windows move to the new offset, and the windowless content is repainted.
      gBackend->SyncChildren(*c, c);
      InvalidateRect(hwnd, nullptr, FALSE);
    }
    return 0;
  }
  LRESULT r;
  if (HostMessage(hwnd, c, msg, wp, lp, r)) return r;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK UtilProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  if (msg == WM_TIMER && gBackend) {
    // An id killed since the message was queued finds nothing and is ignored.
    auto it = gBackend->timers.find(wp);
    if (it != gBackend->timers.end()) it->second->Tick();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// Must run before any form is created. It reads the DPI, loads the common controls and GDI+,
// registers the three window classes, creates the timer window and installs the single backend.
void InstallWin32Backend()
{
  gInstance = GetModuleHandleW(nullptr);
  HDC screen = GetDC(nullptr);
  gDpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // Screens below 96 DPI are treated as 96, so S never shrinks layout sizes.
  if (gDpi < 96) gDpi = 96;
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES |
                                            ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&gGdiplusToken, &input, nullptr);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  // CS_DBLCLKS, shared by all three classes, makes hosts receive WM_LBUTTONDBLCLK.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = FormProc;
  wc.hInstance = gInstance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Forms use icon resource 1 of the executable, and the later classes have the icon cleared.
  wc.hIcon = LoadIconW(gInstance, MAKEINTRESOURCEW(1));
  wc.lpszClassName = kFormClass;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = ScrollBoxProc;
  wc.hIcon = nullptr;
  wc.lpszClassName = kScrollBoxClass;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = UtilProc;
  wc.lpszClassName = kUtilClass;
  RegisterClassExW(&wc);
  // HWND_MESSAGE makes a message-only window that is never shown and only receives the timer
  // messages.
  gUtil = CreateWindowExW(0, kUtilClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, gInstance, nullptr);

  // The backend is function-static, so it lives until program exit.
  static Win32Backend backend;
  gBackend = &backend;
  InstallBackend(&backend);
}

void UninstallWin32Backend()
{
  // Detaches the backend first, then shuts GDI+ down once and clears the token.
  InstallBackend(nullptr);
  if (gGdiplusToken) Gdiplus::GdiplusShutdown(gGdiplusToken);
  gGdiplusToken = 0;
}

}  // namespace qv::ui::win32
