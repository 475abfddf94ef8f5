// Draws the pictures of the windows into 32-bit premultiplied bitmaps (with
// GDI+, but the plainest large ones directly), and decodes picture files with
// GDI+.
#pragma once
#include <windows.h>

#include <map>
#include <set>
#include <string>

#include "ui/controls.h"

namespace qv::ui::win32 {

// One bitmap per distinct picture, kept until the cache goes.
class ArtCache {
 public:
  ArtCache() = default;
  ~ArtCache();
  ArtCache(const ArtCache&) = delete;
  ArtCache& operator=(const ArtCache&) = delete;
  // A top-down 32-bit DIB with premultiplied alpha, or null for an empty
  // picture or a file that cannot be decoded. A picture with a file name is
  // the file at its own size.
  HBITMAP Bitmap(const TPicture& picture);
  // Every pixel of the bitmap is opaque (it may be copied, not blended).
  bool Opaque(HBITMAP bitmap) const { return opaque_.count(bitmap) != 0; }
  void Clear();

 private:
  std::map<std::string, HBITMAP> bitmaps_;
  std::set<HBITMAP> opaque_;
};

// The picture drawn whole with GDI+, without the shortcuts the cache takes
// for large plain pictures (the two must look the same); the caller frees it.
HBITMAP DrawWhole(const TPicture& picture);

// Decodes a picture file (jpg, bmp, gif, png) into a premultiplied DIB;
// null when it cannot. Needs GDI+ started.
HBITMAP DecodePictureFile(const std::string& fileName, int& width, int& height);

}  // namespace qv::ui::win32
