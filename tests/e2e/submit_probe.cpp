// A helper of the help-request check, run under wine in the program's
// prefix; it only reads the program's windows.
//
//   submit_probe rect TEXT   screen rectangle of every visible window whose text
//                          is TEXT ("R left top right bottom")
//   submit_probe edits       the visible edit boxes of the program's windows
//                          ("E left top width height|text", the text's UTF-8
//                          bytes in hexadecimal)
//   submit_probe cells       every row of the visible list views of the program's
//                          windows ("L rows", then "I c0|c1|...", each cell's
//                          UTF-8 bytes in hexadecimal)
//   submit_probe boxes       the visible dialog boxes with their static texts
//                          ("B caption|text|text...")
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kMaxColumns = 8;

std::string Utf8(const wchar_t* text)
{
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Hex(const std::string& bytes)
{
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string TextOf(HWND w)
{
  std::vector<wchar_t> text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  GetWindowTextW(w, text.data(), static_cast<int>(text.size()));
  return Utf8(text.data());
}

std::string ClassOf(HWND w)
{
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  return Utf8(cls);
}

std::vector<HWND> Tops(const char* cls)
{
  struct Ask {
    const char* cls;
    std::vector<HWND> found;
  } ask{cls, {}};
  EnumWindows(
      [](HWND top, LPARAM lp) -> BOOL {
        auto* a = reinterpret_cast<Ask*>(lp);
        if (IsWindowVisible(top) && (!a->cls || ClassOf(top) == a->cls))
          a->found.push_back(top);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ask));
  return ask.found;
}

std::vector<HWND> Children(HWND top)
{
  std::vector<HWND> found;
  EnumChildWindows(
      top,
      [](HWND child, LPARAM lp) -> BOOL {
        if (IsWindowVisible(child))
          reinterpret_cast<std::vector<HWND>*>(lp)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Text of one cell of a list view in another process.
std::string CellText(HWND lv, HANDLE process, int item, int sub)
{
  const SIZE_T textBytes = 1024 * sizeof(wchar_t);
  char* remote = static_cast<char*>(
      VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + textBytes, MEM_COMMIT, PAGE_READWRITE));
  if (!remote)
    return std::string();
  LVITEMW li{};
  li.mask = LVIF_TEXT;
  li.iItem = item;
  li.iSubItem = sub;
  li.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(LVITEMW));
  li.cchTextMax = 1024;
  WriteProcessMemory(process, remote, &li, sizeof li, nullptr);
  SendMessageW(lv, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(remote));
  std::vector<wchar_t> text(1024, L'\0');
  ReadProcessMemory(process, remote + sizeof(LVITEMW), text.data(), textBytes, nullptr);
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  text.back() = L'\0';
  return Utf8(text.data());
}

int Rect(const std::string& wanted)
{
  for (HWND top : Tops(nullptr)) {
    std::vector<HWND> all = Children(top);
    all.insert(all.begin(), top);
    for (HWND w : all) {
      if (TextOf(w) != wanted)
        continue;
      RECT r;
      GetWindowRect(w, &r);
      std::printf("R %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    }
  }
  return 0;
}

int Edits()
{
  for (HWND top : Tops("QuorvalindeForm")) {
    for (HWND w : Children(top)) {
      if (ClassOf(w) != "Edit")
        continue;
      RECT r;
      GetWindowRect(w, &r);
      // Another process's edit box tells its text only when asked.
      const LRESULT length = SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);
      std::vector<wchar_t> text(static_cast<size_t>(length) + 1, L'\0');
      SendMessageW(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
      std::printf("E %ld %ld %ld %ld|%s\n", r.left, r.top, r.right - r.left, r.bottom - r.top,
                  Hex(Utf8(text.data())).c_str());
    }
  }
  return 0;
}

int Cells()
{
  for (HWND top : Tops("QuorvalindeForm")) {
    DWORD pid = 0;
    GetWindowThreadProcessId(top, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    for (HWND w : Children(top)) {
      if (ClassOf(w) != "SysListView32")
        continue;
      const int rows = static_cast<int>(SendMessageW(w, LVM_GETITEMCOUNT, 0, 0));
      std::printf("L %d\n", rows);
      // Hidden columns count too; a column that is not there reads empty.
      for (int i = 0; process && i < rows; ++i) {
        std::string line = "I ";
        for (int c = 0; c < kMaxColumns; ++c)
          line += (c ? "|" : "") + Hex(CellText(w, process, i, c));
        std::printf("%s\n", line.c_str());
      }
    }
    if (process)
      CloseHandle(process);
  }
  return 0;
}

int Boxes()
{
  for (HWND top : Tops("#32770")) {
    std::string line = "B " + TextOf(top);
    for (HWND w : Children(top)) {
      if (ClassOf(w) == "Static" && GetWindowTextLengthW(w) > 0)
        line += "|" + TextOf(w);
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "rect" && argc > 2)
    return Rect(argv[2]);
  if (mode == "edits")
    return Edits();
  if (mode == "cells")
    return Cells();
  if (mode == "boxes")
    return Boxes();
  std::fprintf(stderr, "usage: submit_probe rect TEXT|edits|cells|boxes\n");
  return 2;
}
