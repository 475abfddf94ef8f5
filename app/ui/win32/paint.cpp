/*
 * Paints the windowless controls of a host window. PaintHost handles a paint by composing only the
 * dirty part, in 96 DPI units, into an off-screen bitmap. It fills the background, lets
 * PaintChildren draw the controls, then copies or stretches the result to the screen.
 * PaintChildren walks the children recursively, clipping each one to its place within the parent's
 * clip, and hands it to the drawer for its kind; panels recurse with their visible part as the new
 * clip. PaintOver draws on a window's own DC through a scaling transform instead of a buffer, and
 * PictureRect places file pictures for DrawPicture.
 */
#include "ui/win32/paint.h"

#include <algorithm>

#include "ui/win32/backend.h"
#include "ui/win32/text.h"

namespace qv::ui::win32 {

namespace {

// An opaque bitmap at its own size is copied: blending it costs a few ms
// more for a whole window.
void Blend(HDC dc, HBITMAP bmp, const RECT& to, int srcW, int srcH, bool opaque = false)
{
  // The bitmap is only borrowed: it is selected out again before the memory DC is deleted, and
  // Blend never deletes it.
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, bmp);
  const int w = to.right - to.left, h = to.bottom - to.top;
  // Copy only when the sizes match: an opaque 32x32 bitmap into a 32x32 place is a BitBlt, but
  // into 64x64 it is scaled through GdiAlphaBlend.
  if (opaque && w == srcW && h == srcH) {
    BitBlt(dc, to.left, to.top, w, h, src, 0, 0, SRCCOPY);
  } else {
    // With AC_SRC_ALPHA and constant alpha 255, each pixel's own alpha decides coverage, so the
    // bitmap must hold premultiplied alpha.
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, to.left, to.top, w, h, src, 0, 0, srcW, srcH, bf);
  }
  SelectObject(src, old);
  DeleteDC(src);
}

void DrawPicture(Win32Backend& backend, HDC dc, Image* img, int x, int y)
{
  const TPicture& pic = img->Picture();
  if (pic.Icon) {
    bool fill = img->Stretch || img->Align() == alClient;
    DrawIconEx(dc, x, y, reinterpret_cast<HICON>(pic.Icon), fill ? img->Width() : pic.Width,
               fill ? img->Height() : pic.Height, 0, nullptr, DI_NORMAL);
    return;
  }
  int w = img->Width(), h = img->Height();
  if (!pic.FileName.empty()) {
    HBITMAP bmp = backend.Art().Bitmap(pic);
    if (!bmp) return;
    BITMAP info{};
    GetObject(bmp, sizeof(info), &info);
    int pw = info.bmWidth, ph = std::abs(info.bmHeight);
    RECT to = PictureRect(x, y, w, h, pw, ph, img->Stretch, img->Proportional);
    // HALFTONE averages source pixels when PictureRect stretched or shrank the picture.
    SetStretchBltMode(dc, HALFTONE);
    Blend(dc, bmp, to, pw, ph);
    return;
  }
  // A client-aligned picture fills only when the control's size differs from the picture's: a
  // 16x16 picture in a 16x16 control is drawn as it is.
  bool fill = img->Stretch || (img->Align() == alClient && (w != pic.Width || h != pic.Height));
  // Pictures are drawn in code: a stretched one is drawn again at the size
  // it fills rather than scaled up from its small form.
  TPicture sized = pic;
  // A control of zero width or height keeps the picture's own size rather than asking for an empty
  // bitmap.
  if (fill && w > 0 && h > 0) {
    sized.Width = w;
    sized.Height = h;
  }
  HBITMAP bmp = backend.Art().Bitmap(sized);
  if (!bmp) return;
  const bool opaque = backend.Art().Opaque(bmp);
  if (fill) {
    Blend(dc, bmp, RECT{x, y, x + w, y + h}, sized.Width, sized.Height, opaque);
  } else {
    // Unstretched, the top-left part is copied 1:1: a 40x10 control with a 32x32 picture draws the
    // picture's top 32x10.
    int cw = std::min(w, pic.Width), ch = std::min(h, pic.Height);
    Blend(dc, bmp, RECT{x, y, x + cw, y + ch}, cw, ch, opaque);
  }
}

void DrawLabel(Win32Backend& backend, HDC dc, Label* label, const RECT& r)
{
  if (!label->Transparent && label->Color() != clDefault) {
    HBRUSH b = CreateSolidBrush(Rgb(label->Color(), 0));
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  std::wstring text = Wide(label->Caption());
  // An empty caption draws only the background.
  if (text.empty()) return;
  HGDIOBJ old = SelectObject(dc, backend.Font(label->Font()));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Rgb(label->Font().Color, GetSysColor(COLOR_WINDOWTEXT)));
  RECT rr = r;
  UINT flags = DT_NOPREFIX | DT_TOP | DT_EXPANDTABS;
  TAlignment align = label->Alignment;
  flags |= align == taCenter ? DT_CENTER : align == taRightJustify ? DT_RIGHT : DT_LEFT;
  if (label->WordWrap) flags |= DT_WORDBREAK;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rr, flags);
  SelectObject(dc, old);
}

void DrawPanel(HDC dc, Panel* panel, const RECT& r)
{
  if (panel->Color() != clDefault) {
    HBRUSH b = CreateSolidBrush(Rgb(panel->Color(), 0));
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  TBevelCut bevel = panel->BevelOuter;
  if (bevel != bvNone) {
    RECT edge = r;
    DrawEdge(dc, &edge, bevel == bvRaised ? BDR_RAISEDOUTER : BDR_SUNKENOUTER, BF_RECT);
  }
}

// Draws the windowless controls under `parent`, clipped to `clip`.
void PaintChildren(Win32Backend& backend, HDC dc, Control* parent, Control* host, const RECT& clip)
{
  // Later siblings paint over earlier ones.
  for (Control* c : parent->Children()) {
    // Returning here also skips the whole subtree of a hidden control; windowed children draw
    // themselves.
    if (!c->Visible() || c->IsWindowed()) continue;
    POINT pt = OffsetInHost(c, host);
    RECT r{pt.x, pt.y, pt.x + c->Width(), pt.y + c->Height()};
    RECT vis;
    if (!IntersectRect(&vis, &r, &clip)) continue;
    // Each child's clip, and any mode its drawer sets, is undone before the next sibling.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, vis.left, vis.top, vis.right, vis.bottom);
    switch (c->ControlKind()) {
      case Control::Kind::Image:
        DrawPicture(backend, dc, static_cast<Image*>(c), pt.x, pt.y);
        break;
      case Control::Kind::Label:
        DrawLabel(backend, dc, static_cast<Label*>(c), r);
        break;
      case Control::Kind::Panel:
        DrawPanel(dc, static_cast<Panel*>(c), r);
        // A panel's children are clipped to the panel's visible part.
        PaintChildren(backend, dc, c, host, vis);
        break;
      default:
        break;
    }
    RestoreDC(dc, saved);
  }
}

}  // namespace

void PaintOver(Win32Backend& backend, HWND hwnd, Control* host)
{
  if (host->Children().empty()) return;
  HDC dc = GetDC(hwnd);
  RECT client;
  GetClientRect(hwnd, &client);
  int saved = SaveDC(dc);
  // No buffer here: the world transform scales 96 DPI drawing, e.g. k = 1.5 at 144 DPI.
  if (backend.Dpi() != 96) {
    SetGraphicsMode(dc, GM_ADVANCED);
    float k = static_cast<float>(backend.Dpi()) / 96.0f;
    XFORM scale{k, 0, 0, k, 0, 0};
    SetWorldTransform(dc, &scale);
  }
  RECT clip{0, 0, backend.U(client.right), backend.U(client.bottom)};
  PaintChildren(backend, dc, host, host, clip);
  RestoreDC(dc, saved);
  ReleaseDC(hwnd, dc);
}

RECT PictureRect(int x, int y, int w, int h, int pw, int ph, bool stretch, bool proportional)
{
  if (pw <= 0 || ph <= 0) return RECT{x, y, x, y};
  // Only stretching or a picture larger than the box scales it; a smaller proportional picture
  // keeps its size.
  if (proportional && (stretch || pw > w || ph > h)) {
    // Fit inside the box, keeping the picture's shape.
    long long sw = w, sh = static_cast<long long>(ph) * w / pw;
    // Too tall: 100x200 into 50x50 gives sh = 200, so the height becomes 50 and the width
    // 100*50/200 = 25.
    if (sh > h) {
      sh = h;
      sw = static_cast<long long>(pw) * h / ph;
    }
    return RECT{x, y, x + static_cast<int>(sw), y + static_cast<int>(sh)};
  }
  if (stretch) return RECT{x, y, x + w, y + h};
  return RECT{x, y, x + pw, y + ph};
}

void PaintHost(Win32Backend& backend, HWND hwnd, Control* host)
{
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  client.right = backend.U(client.right);
  client.bottom = backend.U(client.bottom);
  // Only the part to be drawn again is composed (96 DPI units).
  RECT dirty{backend.U(ps.rcPaint.left), backend.U(ps.rcPaint.top), backend.U(ps.rcPaint.right) + 1,
             backend.U(ps.rcPaint.bottom) + 1};
  // The +1 keeps a partly covered unit at the right and bottom edges in the composed part, and the
  // client area then bounds it.
  IntersectRect(&dirty, &dirty, &client);
  int w = dirty.right - dirty.left, h = dirty.bottom - dirty.top;
  // An empty part composes nothing, yet EndPaint still validates the update region.
  if (w > 0 && h > 0) {
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    // Moving the origin to the dirty corner lets children draw in host coordinates into a bitmap
    // only w x h large.
    SetWindowOrgEx(mem, dirty.left, dirty.top, nullptr);
    COLORREF back = Rgb(host->Color(), host->ControlKind() == Control::Kind::Form ? backend.FormColour()
                                                                                 : GetSysColor(COLOR_WINDOW));
    FillRect(mem, &dirty, backend.Brush(back));
    PaintChildren(backend, mem, host, host, dirty);
    if (backend.Dpi() == 96) {
      BitBlt(dc, dirty.left, dirty.top, w, h, mem, dirty.left, dirty.top, SRCCOPY);
    } else {
      SetStretchBltMode(dc, HALFTONE);
      // HALFTONE needs the brush origin set after the mode is chosen.
      SetBrushOrgEx(dc, 0, 0, nullptr);
      int x = backend.S(dirty.left), y = backend.S(dirty.top);
      StretchBlt(dc, x, y, backend.S(dirty.right) - x, backend.S(dirty.bottom) - y, mem, dirty.left, dirty.top, w, h,
                 SRCCOPY);
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
  }
  EndPaint(hwnd, &ps);
}

}  // namespace qv::ui::win32
