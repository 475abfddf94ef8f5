// Text between the toolkit (UTF-8) and the wide Windows calls, and colours.
#pragma once
#include <windows.h>

#include <string>

#include "ui/controls.h"

namespace qv::ui::win32 {

std::wstring Wide(const std::string& s);
std::string Utf8(const wchar_t* w, int len);
// The edit control breaks lines only at CR LF: a lone LF becomes CR LF.
std::wstring WithCrLf(const std::wstring& text);
// A toolkit colour as a COLORREF; `fallback` for the default and none.
COLORREF Rgb(TColor c, COLORREF fallback);
// The text of a window.
std::wstring WindowText(HWND hwnd);

}  // namespace qv::ui::win32
