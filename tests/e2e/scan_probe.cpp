// A helper of the scan checks, run under wine in the program's prefix.
//
//   scan_probe groups   scans the present devices with the program's own scan
//                       and grouping code and prints one line per record
//                       ("R index|first hardware ID|class GUID|display name|class name")
//                       and one per group ("G title|index,index,...")
//   scan_probe lists    prints the rows of every visible list view of the
//                       program's visible windows ("L rows|window caption",
//                       then "I caption|value" per row)
//   scan_probe forms    prints the program's visible windows ("F caption|WxH")
//   scan_probe close    answers a visible message box (No, Cancel or OK) and
//                       closes the visible windows without a caption (the
//                       modal windows over the main window)
//   scan_probe watch FILE.bmp N
//                       prints "READY", waits (60 s at most) for a list view
//                       to show on the main window, prints its row counts as
//                       they change ("C n"), saves the screen to FILE.bmp
//                       once it holds N rows, and prints "HIDDEN" when it
//                       goes away again
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/devicescan.h"
#include "core/scangroups.h"
#include "core/systools.h"

namespace {

std::string Slot(const qv::TScanDeviceInfo& r, int slot)
{
  return qv::UrlDecodeStr(std::string(r.Text[slot], strnlen(r.Text[slot], qv::kScanSlotSize)));
}

int Groups()
{
  qv::TScanState scan;
  qv::ScanObserver none;
  qv::platform::ModuleHandle setupApi = 0;
  qv::ScanDriver(scan, none, qv::LookUpInfDriverStoreLocation(qv::platform::TheProcess(), setupApi));
  for (int32_t i = 0; i < scan.Count; ++i) {
    const qv::TScanDeviceInfo& r = scan.Devices[i];
    std::string name = Slot(r, qv::kSlotFriendlyName);
    if (r.Text[qv::kSlotFriendlyName][0] == 0)
      name = Slot(r, qv::kSlotDeviceDesc);
    int idSlot = r.Text[qv::kSlotHardwareId][0] ? qv::kSlotHardwareId : qv::kSlotCompatibleIds;
    std::printf("R %d|%s|%s|%s|%s\n", i, Slot(r, idSlot).c_str(), Slot(r, qv::kSlotClassGuid).c_str(), name.c_str(),
                Slot(r, qv::kSlotClassGuidName).c_str());
  }
  for (const qv::TScanGroup& g : qv::BuildScanResultGroups(scan)) {
    std::string line = "G " + g.Title + "|";
    for (size_t k = 0; k < g.Indexes.size(); ++k)
      line += (k ? "," : "") + g.Indexes[k];
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// Text of one cell of a list view in another process.
std::string CellText(HWND lv, HANDLE process, int item, int sub)
{
  const SIZE_T textBytes = 2048 * sizeof(wchar_t);
  void* remote = VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + textBytes, MEM_COMMIT, PAGE_READWRITE);
  if (!remote)
    return std::string();
  LVITEMW li{};
  li.mask = LVIF_TEXT;
  li.iItem = item;
  li.iSubItem = sub;
  li.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
  li.cchTextMax = 2048;
  WriteProcessMemory(process, remote, &li, sizeof li, nullptr);
  SendMessageW(lv, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(remote));
  std::vector<wchar_t> text(2048, L'\0');
  ReadProcessMemory(process, static_cast<char*>(remote) + sizeof(LVITEMW), text.data(), textBytes, nullptr);
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  text.back() = L'\0';
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

BOOL CALLBACK EachChild(HWND child, LPARAM lp)
{
  auto* found = reinterpret_cast<std::vector<HWND>*>(lp);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  if (lstrcmpiW(cls, WC_LISTVIEWW) == 0 && IsWindowVisible(child))
    found->push_back(child);
  return TRUE;
}

BOOL CALLBACK EachWindow(HWND top, LPARAM)
{
  wchar_t cls[64] = {};
  GetClassNameW(top, cls, 64);
  if (lstrcmpW(cls, L"QuorvalindeForm") != 0 || !IsWindowVisible(top))
    return TRUE;
  char caption[256] = {};
  GetWindowTextA(top, caption, sizeof caption);
  std::vector<HWND> lists;
  EnumChildWindows(top, EachChild, reinterpret_cast<LPARAM>(&lists));
  DWORD pid = 0;
  GetWindowThreadProcessId(top, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  for (HWND lv : lists) {
    int rows = static_cast<int>(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
    std::printf("L %d|%s\n", rows, caption);
    for (int i = 0; process && i < rows; ++i) {
      std::printf("I %s|%s\n", CellText(lv, process, i, 0).c_str(), CellText(lv, process, i, 1).c_str());
    }
  }
  if (process)
    CloseHandle(process);
  return TRUE;
}

std::vector<HWND> FormWindows()
{
  std::vector<HWND> out;
  EnumWindows(
      [](HWND top, LPARAM lp) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(top, cls, 64);
        if (lstrcmpW(cls, L"QuorvalindeForm") == 0 && IsWindowVisible(top))
          reinterpret_cast<std::vector<HWND>*>(lp)->push_back(top);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

int Forms()
{
  for (HWND w : FormWindows()) {
    char caption[256] = {};
    GetWindowTextA(w, caption, sizeof caption);
    RECT r;
    GetWindowRect(w, &r);
    std::printf("F %s|%ldx%ld\n", caption, r.right - r.left, r.bottom - r.top);
  }
  return 0;
}

int CloseDialogs()
{
  // A message box of the window first (No, else Cancel, else OK) ...
  EnumWindows(
      [](HWND top, LPARAM) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(top, cls, 64);
        if (lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(top))
          return TRUE;
        for (int id : {IDNO, IDCANCEL, IDOK}) {
          if (HWND button = GetDlgItem(top, id)) {
            PostMessageW(button, BM_CLICK, 0, 0);
            break;
          }
        }
        return TRUE;
      },
      0);
  // ... then the windows over the main window.
  for (HWND w : FormWindows()) {
    if (GetWindowTextLengthA(w) == 0)
      PostMessageW(w, WM_CLOSE, 0, 0);
  }
  return 0;
}

bool SaveScreen(const char* file)
{
  HDC screen = GetDC(nullptr);
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  const DWORD stride = ((w * 3 + 3) / 4) * 4;
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof(BITMAPINFOHEADER);
  fh.bfSize = fh.bfOffBits + stride * h;
  bool ok = false;
  if (FILE* f = std::fopen(file, "wb")) {
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bi.bmiHeader, sizeof(BITMAPINFOHEADER), 1, f);
    std::fwrite(bits, stride * h, 1, f);
    ok = std::fclose(f) == 0;
  }
  DeleteDC(mem);
  DeleteObject(dib);
  ReleaseDC(nullptr, screen);
  return ok;
}

int Watch(const char* file, int saveAt)
{
  const DWORD start = GetTickCount();
  bool seen = false, saved = false;
  int last = -1;
  std::printf("READY\n");
  std::fflush(stdout);
  while (GetTickCount() - start < 60000) {
    HWND main = FindWindowW(L"QuorvalindeForm", L"Quorvalinde");
    std::vector<HWND> lists;
    if (main)
      EnumChildWindows(main, EachChild, reinterpret_cast<LPARAM>(&lists));
    if (lists.empty()) {
      if (seen) {
        std::printf("HIDDEN\n");
        return 0;
      }
    } else {
      seen = true;
      int rows = static_cast<int>(SendMessageW(lists[0], LVM_GETITEMCOUNT, 0, 0));
      const bool changed = rows != last;
      if (changed) {
        std::printf("C %d\n", rows);
        std::fflush(stdout);
        last = rows;
      }
      // Once, part way: the window paints as the scan lets messages run.
      if (rows >= saveAt && !saved)
        saved = SaveScreen(file);
    }
    Sleep(1);
  }
  std::printf("TIMEOUT\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "groups")
    return Groups();
  if (mode == "forms")
    return Forms();
  if (mode == "close")
    return CloseDialogs();
  if (mode == "watch" && argc > 3)
    return Watch(argv[2], std::atoi(argv[3]));
  if (mode == "lists") {
    EnumWindows(EachWindow, 0);
    return 0;
  }
  std::fprintf(stderr, "usage: scan_probe groups|lists\n");
  return 2;
}
