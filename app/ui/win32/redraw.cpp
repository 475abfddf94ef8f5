// Windowless controls are drawn by their host: a change draws again only
// the place a control left and the one it takes.
#include "ui/win32/backend.h"

#include <vector>

namespace qv::ui::win32 {

namespace {

int ScrollOf(HWND host)
{
  Control* c = ControlOfWindow(host);
  WindowPeer* p = c ? PeerOf(*c) : nullptr;
  return p ? p->ScrollY() : 0;
}

}  // namespace

void Win32Backend::QueueRedraw(Control& c)
{
  Drawn& d = drawn_[&c];
  if (d.queued) return;
  d.queued = true;
  redraw_.push_back(&c);
}

DirtyPlaces::~DirtyPlaces()
{
  for (auto& h : hosts_) DeleteObject(h.second);
}

void DirtyPlaces::Add(HWND host, const RECT& r)
{
  for (auto& h : hosts_) {
    if (h.first != host) continue;
    HRGN place = CreateRectRgnIndirect(&r);
    CombineRgn(h.second, h.second, place, RGN_OR);
    DeleteObject(place);
    return;
  }
  hosts_.emplace_back(host, CreateRectRgnIndirect(&r));
}

unsigned DirtyPlaces::Send()
{
  unsigned calls = 0;
  for (auto& h : hosts_) {
    if (IsWindow(h.first)) {
      InvalidateRgn(h.first, h.second, FALSE);
      ++calls;
    }
    DeleteObject(h.second);
  }
  hosts_.clear();
  return calls;
}

// `r`: a place in the content of `host` (see Drawn).
void Win32Backend::InvalidatePlace(DirtyPlaces& dirty, HWND host, const RECT& r)
{
  if (!host || IsRectEmpty(&r) || !IsWindow(host)) return;
  int dy = ScrollOf(host);
  RECT scaled{S(r.left), S(r.top - dy), S(r.right), S(r.bottom - dy)};
  dirty.Add(host, scaled);
}

// Notes where `c` and every windowless control under it stand now; with
// `dirty`, marks for drawing the place `c` leaves and the one it takes.
void Win32Backend::RecordDrawn(Control* c, DirtyPlaces* dirty)
{
  Control* host = HostOf(c);
  WindowPeer* hp = host ? PeerOf(*host) : nullptr;
  HWND hostHwnd = hp ? hp->Hwnd() : nullptr;
  RECT now{0, 0, 0, 0};
  if (hostHwnd && ShownInHost(c, host)) {
    POINT o = OffsetInHost(c, host);
    o.y += hp->ScrollY();
    now = RECT{o.x, o.y, o.x + c->Width(), o.y + c->Height()};
  }
  Drawn& d = drawn_[c];
  if (dirty) {
    InvalidatePlace(*dirty, d.host, d.rect);
    InvalidatePlace(*dirty, hostHwnd, now);
  }
  d.host = hostHwnd;
  d.rect = now;
  for (Control* child : c->Children()) {
    if (!child->IsWindowed()) RecordDrawn(child, nullptr);
  }
}

void Win32Backend::RedrawChanged(FormPeer& fp)
{
  if (fp.redrawAll) {
    fp.redrawAll = false;
    InvalidateRect(fp.Hwnd(), nullptr, FALSE);
    for (Control* c : fp.Owner().Children()) {
      if (!c->IsWindowed()) RecordDrawn(c, nullptr);
    }
  }
  // Every queued control, whatever its form now: one that left this form
  // must still be wiped from it.
  std::vector<Control*> queued;
  queued.swap(redraw_);
  for (Control* c : queued) {
    drawn_[c].queued = false;
    RecordDrawn(c, &dirty_);
  }
  SendDirtyPlaces();
}

void Win32Backend::SendDirtyPlaces()
{
  placesSent_ += dirty_.Send();
}

}  // namespace qv::ui::win32
