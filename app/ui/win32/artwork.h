// Draws the pictures of the windows with GDI+ into 32-bit premultiplied
// bitmaps (kept for the whole run, one per distinct picture).
#pragma once
#include <windows.h>

#include "ui/controls.h"

namespace qv::ui::win32 {

// A top-down 32-bit DIB with premultiplied alpha, or null for an empty picture.
HBITMAP ArtBitmap(const TPicture& picture);

}  // namespace qv::ui::win32
