/*
 * Converts toolkit UTF-8 strings to and from the UTF-16 that the wide Windows calls take, turns
 * lone LFs into CR LF for edit controls, maps toolkit colours to COLORREF and reads a window's
 * text.
 */
#include "ui/win32/text.h"

namespace qv::ui::win32 {

std::wstring Wide(const std::string& s)
{
  if (s.empty()) return std::wstring();
  // The conversion takes two calls: the first passes no buffer and returns the UTF-16 length, and
  // the second fills a string of exactly that size.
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

std::wstring WithCrLf(const std::wstring& text)
{
  std::wstring crlf;
  crlf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) crlf += L'\r';
    crlf += text[i];
  }
  return crlf;
}

COLORREF Rgb(TColor c, COLORREF fallback)
{
  if (c == clDefault || c == clNone) return fallback;
  if (c & 0x80000000u) return GetSysColor(static_cast<int>(c & 0xFF));
  return static_cast<COLORREF>(c);
}

std::wstring WindowText(HWND hwnd)
{
  int n = GetWindowTextLengthW(hwnd);
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd, w.data(), n + 1);
  // The copied length can be shorter than the first query, so the string is cut to it, and a zero
  // result gives an empty string.
  w.resize(static_cast<size_t>(n > 0 ? n : 0));
  return w;
}

}  // namespace qv::ui::win32
