// Image lists of list and tree views: the toolkit's pictures and icons in a
// native image list, made again when the list changes.
#include "ui/win32/backend.h"
#include "ui/win32/common_controls.h"

namespace qv::ui::win32 {

namespace {

struct ImageListPeer {
  HIMAGELIST images = nullptr;
  bool dirty = true;
};

ImageListPeer& ListPeer(ImageList& list)
{
  if (!list.Peer) list.Peer = new ImageListPeer();
  return *static_cast<ImageListPeer*>(list.Peer);
}

}  // namespace

HIMAGELIST Win32Backend::ImagesOf(ImageList* list)
{
  if (!list) return nullptr;
  ImageListPeer& p = ListPeer(*list);
  if (p.images && !p.dirty) return p.images;
  const CommonControls& cc = LoadCommonControls();
  if (!cc.Ready()) return nullptr;
  if (!p.images) p.images = cc.Create(list->Width, list->Height, ILC_COLOR32 | ILC_MASK, 8, 8);
  if (!p.images) return nullptr;
  cc.Remove(p.images, -1);
  for (int i = 0; i < list->Count(); ++i) {
    const auto& e = list->At(i);
    if (e.Icon) {
      cc.ReplaceIcon(p.images, -1, reinterpret_cast<HICON>(e.Icon));
      continue;
    }
    // ImageList_Add copies the bitmap; the cache keeps its own.
    HBITMAP bmp = art_.Bitmap(e.Picture);
    if (bmp) {
      cc.Add(p.images, bmp, nullptr);
    } else {
      HBITMAP blank = CreateBitmap(list->Width, list->Height, 1, 32, nullptr);
      cc.Add(p.images, blank, nullptr);
      DeleteObject(blank);
    }
  }
  p.dirty = false;
  return p.images;
}

void Win32Backend::ImageListChanged(ImageList& list)
{
  ListPeer(list).dirty = true;
}

void Win32Backend::ImageListDestroyed(ImageList& list)
{
  auto* p = static_cast<ImageListPeer*>(list.Peer);
  if (!p) return;
  // An image list exists only once the library was loaded.
  if (p->images) LoadCommonControls().Destroy(p->images);
  delete p;
  list.Peer = nullptr;
}

uintptr_t Win32Backend::CopyIcon(uintptr_t icon)
{
  return reinterpret_cast<uintptr_t>(::CopyIcon(reinterpret_cast<HICON>(icon)));
}

void Win32Backend::DestroyIcon(uintptr_t icon)
{
  ::DestroyIcon(reinterpret_cast<HICON>(icon));
}

}  // namespace qv::ui::win32
