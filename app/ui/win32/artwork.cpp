/*
 * Draws the program's vector artwork and decoded image files into 32-bit top-down DIB sections and
 * caches the results. ArtCache::Bitmap builds a key from the file name, or from the kind, state,
 * size and text, and returns a cached handle when one exists. Otherwise it decodes the file,
 * writes the window background straight into the pixels, or draws a large page background small
 * and stretches it. Everything else goes through DrawInto, which wraps the DIB memory in a
 * premultiplied-alpha GDI+ bitmap and dispatches on the kind in Draw. The cache owns every handle
 * until Clear, and opaque_ records the bitmaps written fully opaque. GDI+ must be running before
 * any of these calls.
 */
#include "ui/win32/artwork.h"
#include "ui/win32/text.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ui/artwork.h"

namespace qv::ui::win32 {

namespace {

using namespace Gdiplus;

// The palette: a deep navy to teal frame, a light page, teal accents.
const Color kNavy(255, 12, 33, 58);
const Color kNavyLight(255, 20, 56, 88);
const Color kTeal(255, 18, 128, 138);
const Color kTealLight(255, 40, 170, 176);
const Color kPage(255, 244, 248, 251);
const Color kPageBorder(255, 201, 214, 226);
const Color kInk(255, 16, 42, 67);
const Color kMuted(255, 150, 176, 200);

// The first sans-serif family the system has (GDI+ does not substitute);
// a name, so no GDI+ object outlives GDI+.
const wchar_t* SansName()
{
  // The first family found is remembered in a static. A failed search is not remembered, so every
  // later call tries the list again.
  static const wchar_t* chosen = nullptr;
  if (chosen) return chosen;
  for (const wchar_t* name : {L"Segoe UI", L"Tahoma", L"Arial", L"DejaVu Sans", L"Liberation Sans", L"Noto Sans"}) {
    FontFamily f(name);
    // GDI+ reports an error status when a family is not installed, which moves the search on to
    // the next name.
    if (f.GetLastStatus() == Ok) return chosen = name;
  }
  return nullptr;
}

void RoundRect(GraphicsPath& path, REAL x, REAL y, REAL w, REAL h, REAL r)
{
  // d is the corner diameter, and four quarter arcs run clockwise from the top-left corner. With r
  // = 10, each corner takes a 20 by 20 square, so boxes smaller than that overlap their arcs.
  REAL d = r * 2;
  path.AddArc(x, y, d, d, 180, 90);
  path.AddArc(x + w - d, y, d, d, 270, 90);
  path.AddArc(x + w - d, y + h - d, d, d, 0, 90);
  path.AddArc(x, y + h - d, d, d, 90, 90);
  path.CloseFigure();
}

void FillRound(Graphics& g, const Brush& brush, REAL x, REAL y, REAL w, REAL h, REAL r)
{
  GraphicsPath path;
  RoundRect(path, x, y, w, h, r);
  g.FillPath(&brush, &path);
}

void DrawRound(Graphics& g, const Pen& pen, REAL x, REAL y, REAL w, REAL h, REAL r)
{
  GraphicsPath path;
  RoundRect(path, x, y, w, h, r);
  g.DrawPath(&pen, &path);
}

void Text(Graphics& g, const std::string& text, REAL size, bool bold, const Color& color, const RectF& box,
          StringAlignment h = StringAlignmentNear, StringAlignment v = StringAlignmentCenter)
{
  std::wstring w = Wide(text);
  // Without any font family the text is skipped and the shapes alone are drawn.
  if (!SansName()) return;
  FontFamily family(SansName());
  // UnitPixel makes the size a pixel height that does not depend on the display DPI.
  Font font(&family, size, bold ? FontStyleBold : FontStyleRegular, UnitPixel);
  StringFormat fmt;
  fmt.SetAlignment(h);
  fmt.SetLineAlignment(v);
  // Keeps the text on one line; longer text runs past the box rather than wrapping.
  fmt.SetFormatFlags(StringFormatFlagsNoWrap);
  SolidBrush brush(color);
  g.DrawString(w.c_str(), static_cast<INT>(w.size()), &font, box, &fmt, &brush);
}

const Color kFrameBottom(255, 14, 74, 92);

// The window's top-to-bottom gradient written straight into the opaque
// bitmap: GDI+ under wine takes about 15 ms for it at the main window's size,
// most of the first paint's artwork.
void FillVerticalGradient(void* bits, int w, int h, const Color& top, const Color& bottom)
{
  auto* row = static_cast<uint32_t*>(bits);
  for (int y = 0; y < h; ++y, row += w) {
    // t is taken at the middle of each row. For h = 2, t is 0.25 and 0.75, so neither row gets
    // exactly the top or bottom colour.
    const double t = (y + 0.5) / h;
    // The bytes are promoted to int, so b - a may be negative; the + 0.5 rounds to the nearest
    // value.
    auto mix = [t](BYTE a, BYTE b) { return static_cast<uint32_t>(a + (b - a) * t + 0.5); };
    // 0xAARRGGBB as a little-endian word is the B, G, R, A byte order of a 32-bit BI_RGB DIB;
    // alpha is set to 255 (opaque).
    const uint32_t pixel = 0xFF000000u | mix(top.GetR(), bottom.GetR()) << 16 | mix(top.GetG(), bottom.GetG()) << 8 |
                           mix(top.GetB(), bottom.GetB());
    std::fill(row, row + w, pixel);
  }
}

// Source-over of a colour with alpha `a` onto an opaque pixel, in whole
// numbers; `round` or cut, as GDI+ does for solid and for gradient brushes.
uint32_t Over(uint32_t dst, const Color& c, int a, bool round = true)
{
  auto ch = [a, round](uint32_t d, BYTE s) {
    // The two modes can differ by one. With s = 100, d = 200 and a = 128, rounding gives 150 and
    // cutting gives 149.
    return round ? (s * a + d * (255 - a) + 127) / 255 : (s * a) / 255 + (d * (255 - a)) / 255;
  };
  // Assumes an opaque destination and always writes alpha 255.
  return 0xFF000000u | ch(dst >> 16 & 0xFF, c.GetR()) << 16 | ch(dst >> 8 & 0xFF, c.GetG()) << 8 |
         ch(dst & 0xFF, c.GetB());
}

void BlendRow(uint32_t* row, int from, int to, const Color& c, int a)
{
  for (int x = from; x < to; ++x) row[x] = Over(row[x], c, a);
}

// The rest of the window's frame, written straight into the gradient's
// bitmap: a soft light band behind the logo that fades to the right, a darker
// footer and two thin rules.
void WindowBackground(void* bits, int w, int h)
{
  auto* px = static_cast<uint32_t*>(bits);
  const Color glow(255, 40, 170, 176), footer(255, 4, 16, 30), rule(255, 150, 210, 220);
  // The light band covers the top 84 rows, or the whole height if the bitmap is shorter; the
  // footer covers the last 70 rows.
  const int band = std::min(84, h), foot = std::max(0, h - 70);
  for (int y = 0; y < band; ++y) {
    uint32_t* row = px + static_cast<size_t>(y) * w;
    // Alpha falls linearly from about 60 at the left edge to 0 at the right, with cut rounding.
    // For w = 600, x = 300 gets alpha 30.
    for (int x = 0; x < w; ++x) row[x] = Over(row[x], glow, static_cast<int>(60.0 * (w - x - 0.5) / w + 0.5), false);
  }
  for (int y = foot; y < h; ++y) BlendRow(px + static_cast<size_t>(y) * w, 0, w, footer, 90);
  // The footer's first row is blended twice: darkened first, then lightened by the rule.
  if (foot < h) BlendRow(px + static_cast<size_t>(foot) * w, 0, w, rule, 70);
  // The second rule sits on row 84, directly below the band, inset 20 pixels on the left and 19 on
  // the right; on narrow bitmaps from exceeds to and nothing is drawn.
  if (84 < h) BlendRow(px + static_cast<size_t>(84) * w, std::min(20, w), std::max(0, w - 19), rule, 70);
}

void PageBackground(Graphics& g, int w, int h)
{
  SolidBrush page(kPage);
  // The fill and the 1-pixel border trace the same rounded rectangle with radius 10, the radius
  // that DrawSliced's edge width relies on.
  FillRound(g, page, 0.5f, 0.5f, w - 1.5f, h - 1.5f, 10);
  Pen border(kPageBorder, 1);
  DrawRound(g, border, 0.5f, 0.5f, w - 1.5f, h - 1.5f, 10);
}

void Logo(Graphics& g, int, int h, const std::string& text)
{
  // The circular mark leaves an 8-pixel margin above and below: h = 80 gives a 64-pixel mark, and
  // the text starts at d + 14.
  REAL d = static_cast<REAL>(h - 16);
  LinearGradientBrush mark(PointF(4, 8), PointF(4 + d, 8 + d), kTealLight, Color(255, 30, 100, 180));
  g.FillEllipse(&mark, 4.0f, 8.0f, d, d);
  Pen ring(Color(255, 255, 255, 255), 3.5f);
  // A ring and a short stroke toward its lower right, both placed as fractions of d so the mark
  // scales with the height.
  g.DrawEllipse(&ring, 4 + d * 0.27f, 8 + d * 0.25f, d * 0.46f, d * 0.46f);
  g.DrawLine(&ring, 4 + d * 0.58f, 8 + d * 0.62f, 4 + d * 0.76f, 8 + d * 0.80f);
  // Two lines of text to the right of the mark: the given text large and bold, then a fixed
  // subtitle in a lighter colour.
  Text(g, text, 28, true, Color(255, 255, 255, 255), RectF(d + 14, 4, 250, 36), StringAlignmentNear,
       StringAlignmentCenter);
  Text(g, "Driver Manager", 13, false, Color(255, 150, 215, 220), RectF(d + 16, 38, 250, 20), StringAlignmentNear,
       StringAlignmentCenter);
}

void PageTitle(Graphics& g, int w, int h, const std::string& text)
{
  SolidBrush bar(kTeal);
  // A 4-pixel accent bar down the left edge, inset 3 pixels at the top and bottom.
  g.FillRectangle(&bar, 0, 3, 4, h - 6);
  Text(g, text, 17, true, kInk, RectF(12, 0, static_cast<REAL>(w - 12), static_cast<REAL>(h)));
}

// A small glyph for each page button, drawn from its first letter.
void PageButton(Graphics& g, int w, int h, int state, const std::string& text)
{
  REAL fw = static_cast<REAL>(w), fh = static_cast<REAL>(h);
  Color ink(255, 255, 255, 255);
  // A selected button gets a page-coloured gradient and a teal left edge and switches to dark ink;
  // a hovered button gets a translucent white fill and a soft rim; any other state has no
  // background.
  if (state == art::kSelected) {
    LinearGradientBrush fill(PointF(0, 0), PointF(fw, 0), kPage, Color(255, 214, 236, 240));
    FillRound(g, fill, 1, 4, fw - 2, fh - 8, 9);
    SolidBrush accent(kTeal);
    FillRound(g, accent, 1, 4, 6, fh - 8, 3);
    ink = kInk;
  } else if (state == art::kHover) {
    SolidBrush fill(Color(48, 255, 255, 255));
    FillRound(g, fill, 1, 4, fw - 2, fh - 8, 9);
    Pen edge(Color(110, 160, 225, 230), 1);
    DrawRound(g, edge, 1.5f, 4.5f, fw - 3, fh - 9, 9);
  }
  REAL cy = fh / 2;
  SolidBrush dot(state == art::kSelected ? kTeal : Color(255, 30, 120, 140));
  g.FillEllipse(&dot, 18.0f, cy - 13, 26.0f, 26.0f);
  // The badge shows the first byte of the text, and empty text leaves the badge blank.
  std::string initial = text.empty() ? std::string() : text.substr(0, 1);
  Text(g, initial, 14, true, Color(255, 255, 255, 255), RectF(18, cy - 13, 26, 26), StringAlignmentCenter,
       StringAlignmentCenter);
  // The label starts at x = 54, past the 26-pixel badge at x = 18, and is bold only when selected.
  Text(g, text, 16, state == art::kSelected, ink, RectF(54, 0, fw - 58, fh));
}

void ScanButton(Graphics& g, int w, int h, int state, const std::string& text)
{
  REAL fw = static_cast<REAL>(w), fh = static_cast<REAL>(h);
  Color top = state == art::kHover ? Color(255, 52, 196, 200) : kTealLight;
  Color bottom = state == art::kHover ? Color(255, 36, 120, 200) : Color(255, 24, 96, 160);
  SolidBrush shadow(Color(40, 0, 30, 60));
  // The shadow is the same shape as the face, shifted 2 pixels right and 4 down, and drawn first
  // so the face covers it.
  FillRound(g, shadow, 4, 6, fw - 6, fh - 8, 20);
  LinearGradientBrush fill(PointF(0, 0), PointF(0, fh), top, bottom);
  FillRound(g, fill, 2, 2, fw - 6, fh - 8, 20);
  Pen edge(Color(state == art::kHover ? 220 : 120, 255, 255, 255), 2);
  DrawRound(g, edge, 3, 3, fw - 8, fh - 10, 19);
  // Magnifier.
  Pen lens(Color(255, 255, 255, 255), 5);
  // The magnifier uses fixed pixel positions that do not scale with w and h, and the text starts
  // at x = 80 to its right.
  g.DrawEllipse(&lens, 26.0f, 24.0f, 36.0f, 36.0f);
  Pen handle(Color(255, 255, 255, 255), 8);
  handle.SetStartCap(LineCapRound);
  handle.SetEndCap(LineCapRound);
  g.DrawLine(&handle, 57.0f, 56.0f, 70.0f, 69.0f);
  Text(g, text, 20, true, Color(255, 255, 255, 255), RectF(80, 0, fw - 84, fh - 6));
}

void CloseButton(Graphics& g, int w, int h, int state)
{
  REAL fw = static_cast<REAL>(w), fh = static_cast<REAL>(h);
  if (state == art::kHover) {
    SolidBrush back(Color(255, 214, 64, 64));
    // On hover a red disc fills the box behind a white cross; otherwise the cross is drawn in the
    // muted colour with no background.
    g.FillEllipse(&back, 0.0f, 0.0f, fw - 0.5f, fh - 0.5f);
  }
  Pen pen(state == art::kHover ? Color(255, 255, 255, 255) : kMuted, 1.8f);
  g.DrawLine(&pen, 3.5f, 3.5f, fw - 4, fh - 4);
  g.DrawLine(&pen, fw - 4, 3.5f, 3.5f, fh - 4);
}

void ActionButton(Graphics& g, int w, int h, int state, const std::string& text)
{
  REAL fw = static_cast<REAL>(w), fh = static_cast<REAL>(h);
  LinearGradientBrush fill(PointF(0, 0), PointF(0, fh), state == art::kHover ? kTealLight : kTeal,
                           state == art::kHover ? Color(255, 30, 120, 190) : Color(255, 16, 96, 130));
  // A radius of fh / 2 - 1 makes the ends fully round. For fh = 30, the corner diameter is 28,
  // about the 28.5-pixel drawn height.
  FillRound(g, fill, 0.5f, 0.5f, fw - 1.5f, fh - 1.5f, fh / 2 - 1);
  // The font drops from 14 to 13 pixels on buttons 24 pixels high or less.
  Text(g, text, fh > 24 ? 14.0f : 13.0f, true, Color(255, 255, 255, 255), RectF(0, 0, fw, fh), StringAlignmentCenter,
       StringAlignmentCenter);
}

void TitleStrip(Graphics& g, int w, int h)
{
  LinearGradientBrush fill(Point(0, 0), Point(w, 0), kNavy, Color(255, 14, 74, 92));
  g.FillRectangle(&fill, 0, 0, w, h);
  LinearGradientBrush glow(Point(0, 0), Point(0, h), Color(50, 40, 170, 176), Color(0, 40, 170, 176));
  // A teal glow over the top half fades from alpha 50 to fully transparent.
  g.FillRectangle(&glow, 0, 0, w, h / 2);
  Pen line(Color(255, 40, 170, 176), 2);
  g.DrawLine(&line, 0, h - 1, w, h - 1);
}

// --- Help page -----------------------------------------------------------------

// A blank document page; drawn at any size (a file row shows it 32x32).
void BlankPage(Graphics& g, int w, int h)
{
  GraphicsState saved = g.Save();
  // Scales the drawing to a 16 by 16 design grid, so all the coordinates below are in grid units.
  g.ScaleTransform(static_cast<REAL>(w) / 16, static_cast<REAL>(h) / 16);
  // One device pixel wide at any scale.
  const REAL px = 16.0f / static_cast<REAL>(w > 0 ? w : 16);
  // Five points trace a page with its top-right corner cut off; the two lines after the outline
  // draw the fold.
  PointF page[] = {PointF(3, 1), PointF(10, 1), PointF(13, 4), PointF(13, 15), PointF(3, 15)};
  SolidBrush back(Color(255, 255, 255, 255));
  g.FillPolygon(&back, page, 5);
  Pen edge(Color(255, 110, 120, 140), px);
  g.DrawPolygon(&edge, page, 5);
  g.DrawLine(&edge, 10, 1, 10, 4);
  g.DrawLine(&edge, 10, 4, 13, 4);
  Pen lines(Color(255, 160, 175, 195), px);
  // Three lines at y = 7, 9 and 11.
  for (int y = 7; y <= 12; y += 2) g.DrawLine(&lines, 5, y, 11, y);
  // Restoring the saved state undoes the scale for the caller's later drawing.
  g.Restore(saved);
}

// A tab of the help page: the selected one white and joined to the page
// below it, the other one light with a border.
void HelpTab(Graphics& g, int w, int h, int state, const std::string& text)
{
  REAL fw = static_cast<REAL>(w), fh = static_cast<REAL>(h);
  bool selected = state == art::kSelected;
  GraphicsPath path;
  // The path is left open at the bottom: the fill closes it implicitly, but the border draws no
  // bottom edge, which lets the selected tab join the page below.
  path.AddLine(0.5f, fh, 0.5f, 5.0f);
  path.AddArc(0.5f, 0.5f, 9.0f, 9.0f, 180, 90);
  path.AddArc(fw - 10.0f, 0.5f, 9.0f, 9.0f, 270, 90);
  path.AddLine(fw - 1.0f, 5.0f, fw - 1.0f, fh);
  SolidBrush fill(selected ? Color(255, 255, 255, 255) : Color(255, 226, 236, 244));
  g.FillPath(&fill, &path);
  Pen border(selected ? kTeal : kPageBorder, 1);
  g.DrawPath(&border, &path);
  if (selected) {
    SolidBrush top(kTeal);
    // A 3-pixel teal band marks the top of the selected tab.
    g.FillRectangle(&top, 4.0f, 0.0f, fw - 9.0f, 3.0f);
  }
  Text(g, text, 12.0f, selected, selected ? kInk : Color(255, 90, 110, 130), RectF(0, 2, fw, fh - 2),
       StringAlignmentCenter, StringAlignmentCenter);
}

void SmallIcon(Graphics& g, int w, int h, int state)
{
  switch (state) {
    case art::kIconGroupStrip: {
      // Stretched under a group's title it becomes a band that fades out.
      LinearGradientBrush strip(Point(0, 0), Point(w, 0), Color(255, 178, 218, 247), Color(0, 178, 218, 247));
      g.FillRectangle(&strip, 0, 0, w, h);
      SolidBrush edge(Color(255, 70, 150, 220));
      // The solid left edge is 3 pixels wide on strips wider than 16 pixels and 2 pixels
      // otherwise.
      g.FillRectangle(&edge, 0, 0, w > 16 ? 3 : 2, h);
      break;
    }
    case art::kIconRegText:
    case art::kIconRegNumber: {
      SolidBrush back(Color(255, 255, 255, 255));
      // These two icons use fixed coordinates inside a 16 by 16 box.
      g.FillRectangle(&back, 1, 2, 14, 12);
      Pen edge(Color(255, 120, 130, 150), 1);
      g.DrawRectangle(&edge, 1, 2, 13, 11);
      Text(g, state == art::kIconRegText ? "ab" : "01", 9, true,
           state == art::kIconRegText ? Color(255, 200, 40, 40) : Color(255, 30, 80, 200), RectF(0, 1, 16, 14),
           StringAlignmentCenter, StringAlignmentCenter);
      break;
    }
    default:
      // Any other state draws the blank page, scaled to the requested size.
      BlankPage(g, w, h);
      break;
  }
}

void ProgressFrame(Graphics& g, int w, int h)
{
  REAL fw = static_cast<REAL>(w), fh = static_cast<REAL>(h);
  SolidBrush track(Color(255, 226, 234, 241));
  FillRound(g, track, 0.5f, 0.5f, fw - 1.5f, fh - 1.5f, fh / 2 - 1);
  Pen border(kPageBorder, 1);
  DrawRound(g, border, 0.5f, 0.5f, fw - 1.5f, fh - 1.5f, fh / 2 - 1);
}

void ProgressFill(Graphics& g, int w, int h)
{
  REAL fw = static_cast<REAL>(w), fh = static_cast<REAL>(h);
  LinearGradientBrush fill(PointF(0, 0), PointF(0, fh), kTealLight, Color(255, 16, 96, 130));
  FillRound(g, fill, 0.5f, 0.5f, fw - 1.5f, fh - 1.5f, fh / 2 - 1);
  SolidBrush shine(Color(70, 255, 255, 255));
  // A translucent white highlight over the upper half, inset from the edges.
  FillRound(g, shine, 3, 2, fw - 7, fh / 2 - 2, fh / 4);
}

// Drawn small and stretched: only smooth gradients, no lines.
void DialogBackground(Graphics& g, int w, int h)
{
  LinearGradientBrush frame(Point(0, 0), Point(0, h), kNavyLight, Color(255, 14, 74, 92));
  g.FillRectangle(&frame, 0, 0, w, h);
  LinearGradientBrush glow(Point(0, 0), Point(w, 0), Color(70, 40, 170, 176), Color(0, 40, 170, 176));
  // A teal glow across the top sixth fades out toward the right.
  g.FillRectangle(&glow, 0, 0, w, h / 6);
}

// --- Uninstall and backup pages ---

// A grey push button: a light face with a soft top light and a darker rim;
// the hover picture warms the face and rims it in the accent colour.
void GreyButton(Graphics& g, int w, int h, int state, const std::string& text)
{
  REAL fw = static_cast<REAL>(w), fh = static_cast<REAL>(h);
  const bool hover = state == art::kHover;
  // On hover the face is lighter, the rim turns teal and the text goes bold.
  LinearGradientBrush face(PointF(0, 0), PointF(0, fh), hover ? Color(255, 246, 249, 251) : Color(255, 236, 238, 241),
                           hover ? Color(255, 212, 222, 230) : Color(255, 196, 201, 207));
  FillRound(g, face, 0.5f, 0.5f, fw - 1.5f, fh - 1.5f, 4);
  Pen rim(hover ? kTeal : Color(255, 138, 146, 156), 1);
  DrawRound(g, rim, 0.5f, 0.5f, fw - 1.5f, fh - 1.5f, 4);
  Pen light(Color(150, 255, 255, 255), 1);
  // A 1-pixel highlight 1.5 pixels below the top edge.
  g.DrawLine(&light, 4.0f, 1.5f, fw - 5, 1.5f);
  Text(g, text, 13, hover, hover ? kInk : Color(255, 40, 48, 58), RectF(0, 0, fw, fh), StringAlignmentCenter,
       StringAlignmentCenter);
}

void Draw(Graphics& g, const TPicture& p)
{
  const TArt& a = p.Art;
  // Unknown kinds draw nothing, leaving the bitmap as NewDib cleared it. The window background is
  // not drawn here; ArtCache::Bitmap writes it directly.
  switch (a.Kind) {
    case art::kPageBackground: PageBackground(g, p.Width, p.Height); break;
    case art::kLogo: Logo(g, p.Width, p.Height, a.Text); break;
    case art::kPageTitle: PageTitle(g, p.Width, p.Height, a.Text); break;
    case art::kPageButton: PageButton(g, p.Width, p.Height, a.State, a.Text); break;
    case art::kScanButton: ScanButton(g, p.Width, p.Height, a.State, a.Text); break;
    case art::kCloseButton: CloseButton(g, p.Width, p.Height, a.State); break;
    case art::kActionButton: ActionButton(g, p.Width, p.Height, a.State, a.Text); break;
    case art::kSmallIcon: SmallIcon(g, p.Width, p.Height, a.State); break;
    case art::kProgressFrame: ProgressFrame(g, p.Width, p.Height); break;
    case art::kProgressFill: ProgressFill(g, p.Width, p.Height); break;
    case art::kDialogBackground: DialogBackground(g, p.Width, p.Height); break;
    case art::kTitleStrip: TitleStrip(g, p.Width, p.Height); break;
    case art::kGreyButton: GreyButton(g, p.Width, p.Height, a.State, a.Text); break;
    case art::kHelpTab: HelpTab(g, p.Width, p.Height, a.State, a.Text); break;
    default: break;
  }
}

}  // namespace

namespace {

// `clear`: start see-through; a picture that writes every pixel needs not.
HBITMAP NewDib(int width, int height, void*& bits, bool clear = true)
{
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row 0 is at the lowest address, as the row loops
  // in this file assume.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Zero bytes are fully transparent in premultiplied ARGB. A failed CreateDIBSection returns null
  // and nothing is cleared.
  if (dib && clear) std::memset(bits, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return dib;
}

}  // namespace

HBITMAP DecodePictureFile(const std::string& fileName, int& width, int& height)
{
  Bitmap file(Wide(fileName).c_str());
  // An unreadable or undecodable file, or a zero-size image, returns null; width and height are
  // left untouched in that case.
  if (file.GetLastStatus() != Ok || file.GetWidth() == 0 || file.GetHeight() == 0) return nullptr;
  width = static_cast<int>(file.GetWidth());
  height = static_cast<int>(file.GetHeight());
  void* bits = nullptr;
  HBITMAP dib = NewDib(width, height, bits);
  if (!dib) return nullptr;
  {
    // The GDI+ bitmap draws straight into the DIB memory with a stride of width * 4. The block
    // closes so the canvas and Graphics objects are destroyed before the bitmap is flushed and
    // returned.
    Bitmap canvas(width, height, width * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
    Graphics g(&canvas);
    g.DrawImage(&file, 0, 0, width, height);
  }
  // GdiFlush completes the calling thread's pending GDI work before the bitmap handle is returned.
  GdiFlush();
  return dib;
}

ArtCache::~ArtCache()
{
  Clear();
}

void ArtCache::Clear()
{
  // The cache owns every handle, so each one is deleted. opaque_ is emptied too, since its handles
  // are now gone.
  for (auto& entry : bitmaps_) DeleteObject(entry.second);
  bitmaps_.clear();
  opaque_.clear();
}

namespace {

void DrawInto(const TPicture& picture, void* bits)
{
  // The canvas uses the picture's own width and height, so the memory behind bits must have been
  // allocated at exactly that size.
  Gdiplus::Bitmap canvas(picture.Width, picture.Height, picture.Width * 4, PixelFormat32bppPARGB,
                         static_cast<BYTE*>(bits));
  Graphics g(&canvas);
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  g.SetTextRenderingHint(TextRenderingHintAntiAliasGridFit);
  // These settings apply to every kind that Draw produces.
  g.SetPixelOffsetMode(PixelOffsetModeHalf);
  Draw(g, picture);
}

// A page's background is straight between its rounded corners (radius 10
// and a border): drawn with edges of this many pixels around one middle
// pixel, then spread to its size, it is the same picture at a small part of
// the cost of filling the whole of it with smoothed edges.
constexpr int kSliceEdge = 24;

void DrawSliced(const TPicture& picture, uint32_t* out)
{
  // With an edge of 24, the tile is 49 by 49 pixels.
  constexpr int n = 2 * kSliceEdge + 1;
  // The copy keeps the kind, state and text, and changes only the size.
  TPicture small = picture;
  small.Width = small.Height = n;
  std::vector<uint32_t> tile(static_cast<size_t>(n) * n);
  DrawInto(small, tile.data());
  const int w = picture.Width, h = picture.Height;
  // Maps a destination coordinate to a tile coordinate: the first 24 map to themselves, the last
  // 24 to the tile's last 24, and everything in between to the middle pixel. For size 200, i = 10
  // gives 10, i = 190 gives 39 and i = 100 gives 24.
  auto from = [](int i, int size) {
    return i < kSliceEdge ? i : i >= size - kSliceEdge ? i - (size - n) : kSliceEdge;
  };
  for (int y = 0; y < h; ++y) {
    const uint32_t* src = tile.data() + static_cast<size_t>(from(y, h)) * n;
    uint32_t* row = out + static_cast<size_t>(y) * w;
    // Each row copies the 24 left pixels from the tile, repeats the middle pixel across the
    // centre, and copies the tile's 24 right pixels.
    std::copy(src, src + kSliceEdge, row);
    std::fill(row + kSliceEdge, row + w - kSliceEdge, src[kSliceEdge]);
    std::copy(src + kSliceEdge + 1, src + n, row + w - kSliceEdge);
  }
}

}  // namespace

HBITMAP DrawWhole(const TPicture& picture)
{
  void* bits = nullptr;
  // An empty picture returns null without allocating. This bitmap is not added to any cache.
  HBITMAP dib = picture.Empty() ? nullptr : NewDib(picture.Width, picture.Height, bits);
  if (!dib) return nullptr;
  DrawInto(picture, bits);
  GdiFlush();
  return dib;
}

HBITMAP ArtCache::Bitmap(const TPicture& picture)
{
  // Files are keyed by their name. A failed decode is not cached, so each later request tries
  // again and returns null.
  if (!picture.FileName.empty()) {
    std::string key = "file:" + picture.FileName;
    auto it = bitmaps_.find(key);
    if (it != bitmaps_.end()) return it->second;
    int w = 0, h = 0;
    HBITMAP dib = DecodePictureFile(picture.FileName, w, h);
    if (dib) bitmaps_[key] = dib;
    return dib;
  }
  if (picture.Empty()) return nullptr;
  // Pictures equal in kind, state, size and text share one bitmap.
  std::string key = std::to_string(picture.Art.Kind) + "/" + std::to_string(picture.Art.State) + "/" +
                    std::to_string(picture.Width) + "x" + std::to_string(picture.Height) + "/" + picture.Art.Text;
  auto it = bitmaps_.find(key);
  if (it != bitmaps_.end()) return it->second;
  void* bits = nullptr;
  const bool frame = picture.Art.Kind == art::kWindowBackground;
  // The window background writes every pixel opaque, so the clear is skipped, and the bitmap is
  // recorded in opaque_.
  HBITMAP dib = NewDib(picture.Width, picture.Height, bits, !frame);
  if (!dib) return nullptr;
  if (frame) {
    FillVerticalGradient(bits, picture.Width, picture.Height, kNavy, kFrameBottom);
    WindowBackground(bits, picture.Width, picture.Height);
    opaque_.insert(dib);
  } else if (picture.Art.Kind == art::kPageBackground && picture.Width > 2 * kSliceEdge + 1 &&
             picture.Height > 2 * kSliceEdge + 1) {
    DrawSliced(picture, static_cast<uint32_t*>(bits));
  } else {
    DrawInto(picture, bits);
  }
  GdiFlush();
  // Returned handles belong to the cache and stop being valid after Clear or the cache's
  // destruction.
  bitmaps_[key] = dib;
  return dib;
}

}  // namespace qv::ui::win32
