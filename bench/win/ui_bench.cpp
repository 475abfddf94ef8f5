// The scan and the start-up as a user sees them, under wine in an X display.
//
//   qv_ui_bench devices N        makes root devices (hardware IDs
//                                PCI\VEN_51AB&DEV_1000 and on) until N exist
//   qv_ui_bench window           a bare program: one window of the main
//                                window's size, shown, then its message loop
//   qv_ui_bench loop             the bare SetupAPI loop once; exit code: its
//                                time in tenths of a millisecond
//   qv_ui_bench run EXE ROUNDS   starts EXE and the bare program in turn and
//                                times each to its window shown and idle;
//                                clicks the installation page of EXE and
//                                times it to the result groups painted; times
//                                the bare SetupAPI loop (bare_loop.h) in a
//                                fresh process (the ratio's anchor) and here;
//                                prints medians of the times and of each
//                                round's own ratios
//
// Everything is seen from outside the program: its windows' visibility and
// pending paints, and whether its thread answers a sent message.
//
// Each start comes after a pause, with the pointer away from where the window
// opens: under wine a process started right after another one has ended
// reaches its first line of code up to 70 ms later (either program, whichever
// came after), and a window that opens under the pointer paints a hover
// picture that the bare window does not have.
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bare_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d)
{
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v)
{
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

const GUID kSystemClass = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const wchar_t kBareClass[] = L"QuorvalindeBenchWindow";
const wchar_t kFormClass[] = L"QuorvalindeForm";
// The main window's client size and where its installation page button lies.
constexpr int kWidth = 860, kHeight = 580;
constexpr int kInstallX = 120, kInstallY = 176;
// The result groups' scroll box and the scan list, by their size (96 DPI).
constexpr int kResultW = 589, kResultH = 416;
constexpr int kListW = 573, kListH = 360;

// Present devices; with `idPrefix`, only those whose first hardware ID
// starts with it (the bench's root devices).
int CountDevices(const char* idPrefix = nullptr)
{
  HDEVINFO list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (list == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &dev); ++i) {
    char ids[512] = {};
    if (!idPrefix || (SetupDiGetDeviceRegistryPropertyA(list, &dev, SPDRP_HARDWAREID, nullptr,
                                                        reinterpret_cast<BYTE*>(ids), sizeof ids - 2, nullptr) &&
                      std::strncmp(ids, idPrefix, std::strlen(idPrefix)) == 0))
      ++n;
  }
  SetupDiDestroyDeviceInfoList(list);
  return n;
}

int MakeDevices(int wanted)
{
  for (int i = CountDevices("PCI\\VEN_51AB&DEV_1"); i < wanted; ++i) {
    HDEVINFO list = SetupDiCreateDeviceInfoList(&kSystemClass, nullptr);
    if (list == INVALID_HANDLE_VALUE) return 2;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    char id[64];
    int len = std::snprintf(id, sizeof id, "PCI\\VEN_51AB&DEV_%04d", 1000 + i);
    std::string ids(id, static_cast<size_t>(len));
    ids.append(2, '\0');
    bool ok = SetupDiCreateDeviceInfoA(list, "System", &kSystemClass, nullptr, nullptr, DICD_GENERATE_ID, &dev) &&
              SetupDiSetDeviceRegistryPropertyA(list, &dev, SPDRP_HARDWAREID,
                                                reinterpret_cast<const BYTE*>(ids.data()),
                                                static_cast<DWORD>(ids.size())) &&
              SetupDiCallClassInstaller(DIF_REGISTERDEVICE, list, &dev);
    SetupDiDestroyDeviceInfoList(list);
    if (!ok) {
      std::fprintf(stderr, "device %d: error %lu\n", i, GetLastError());
      return 2;
    }
  }
  std::printf("present devices %d\n", CountDevices());
  return 0;
}

LRESULT CALLBACK BareProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// What any program opening a window of that size does, and no more.
int BareWindow()
{
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = BareProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kBareClass;
  RegisterClassExW(&wc);
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kBareClass, L"Quorvalinde bench", WS_POPUP,
                              (area.right - area.left - kWidth) / 2, (area.bottom - area.top - kHeight) / 2, kWidth,
                              kHeight, nullptr, nullptr, wc.hInstance, nullptr);
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

struct Child {
  PROCESS_INFORMATION pi{};
  bool Start(const std::string& commandLine)
  {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = commandLine;
    return CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
  }
  void Close(HWND hwnd)
  {
    if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "a program did not end; stopped\n");
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

// Answers once the window's thread has run its queue up to the call.
bool Idle(HWND hwnd)
{
  DWORD_PTR r = 0;
  return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &r) != 0;
}

// No paint left to do on the window nor on any child of it.
bool Painted(HWND hwnd)
{
  if (GetUpdateRect(hwnd, nullptr, FALSE)) return false;
  bool clean = true;
  EnumChildWindows(
      hwnd,
      [](HWND child, LPARAM lp) -> BOOL {
        if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) {
          *reinterpret_cast<bool*>(lp) = false;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&clean));
  return clean;
}

// The visible top window of `cls` made by process `pid`.
HWND WindowOf(DWORD pid, const wchar_t* cls)
{
  struct Find {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
  } f{pid, cls, nullptr};
  EnumWindows(
      [](HWND top, LPARAM lp) -> BOOL {
        auto* f = reinterpret_cast<Find*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(top, &owner);
        wchar_t name[64] = {};
        GetClassNameW(top, name, 64);
        if (owner == f->pid && lstrcmpW(name, f->cls) == 0 && IsWindowVisible(top)) {
          f->found = top;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

constexpr DWORD kSettleMs = 500;

// Time from the start of the process to its window shown, painted and idle.
double TimeToWindow(Child& child, const std::string& commandLine, const wchar_t* cls, HWND& hwnd)
{
  SetCursorPos(0, 0);
  Sleep(kSettleMs);
  auto t0 = Clock::now();
  if (!child.Start(commandLine)) return -1;
  hwnd = nullptr;
  while (!(hwnd = WindowOf(child.pi.dwProcessId, cls))) {
    if (Millis(Clock::now() - t0) > 30000) return -1;
    Sleep(1);
  }
  while (!(Idle(hwnd) && Painted(hwnd))) Sleep(1);
  return Millis(Clock::now() - t0);
}

// The child of `parent` of this class and size (client pixels), or null.
HWND ChildOf(HWND parent, const wchar_t* cls, int w, int h)
{
  struct Find {
    const wchar_t* cls;
    int w, h;
    HWND found;
  } f{cls, w, h, nullptr};
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM lp) -> BOOL {
        auto* f = reinterpret_cast<Find*>(lp);
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        RECT r;
        if (lstrcmpW(name, f->cls) == 0 && GetWindowRect(child, &r) && r.right - r.left == f->w &&
            r.bottom - r.top == f->h) {
          f->found = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

struct ScanTimes {
  double listGone = -1, groups = -1;
};

// Clicks the installation page button; times the scan list's going away and
// the result groups shown and painted. Polls lightly: two window styles
// until the list has gone, so that the wine server stays free for the scan.
// The list and the result box get their windows when first shown, so they
// are looked for after the click (until found).
ScanTimes TimeScan(HWND form)
{
  ScanTimes t;
  HWND list = nullptr, result = nullptr;
  RECT wr;
  GetWindowRect(form, &wr);
  // The pointer rests on the button, as a hand's would.
  SetCursorPos(wr.left + kInstallX, wr.top + kInstallY);
  const LPARAM at = MAKELPARAM(kInstallX, kInstallY);
  PostMessageW(form, WM_MOUSEMOVE, 0, at);
  Idle(form);
  while (!Painted(form)) Sleep(1);
  auto t0 = Clock::now();
  PostMessageW(form, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(form, WM_LBUTTONUP, 0, at);
  bool listSeen = false;
  while (Millis(Clock::now() - t0) < 120000) {
    if (!list && !(list = ChildOf(form, L"SysListView32", kListW, kListH))) {
      Sleep(2);
      continue;
    }
    const bool shown = IsWindowVisible(list);
    listSeen = listSeen || shown;
    if (!listSeen) {
      // A short scan may be over before the list was found.
      result = ChildOf(form, L"QuorvalindeScrollBox", kResultW, kResultH);
      listSeen = result && IsWindowVisible(result);
    }
    if (listSeen && !shown && t.listGone < 0) t.listGone = Millis(Clock::now() - t0);
    if (t.listGone >= 0 && !result) result = ChildOf(form, L"QuorvalindeScrollBox", kResultW, kResultH);
    if (t.listGone >= 0 && result && IsWindowVisible(result) && Painted(form)) {
      t.groups = Millis(Clock::now() - t0);
      break;
    }
    Sleep(2);
  }
  if (!list || !result) std::fprintf(stderr, "scan list or result box not found\n");
  return t;
}

int Run(const std::string& exe, int rounds)
{
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string bare = std::string("\"") + self + "\" window";
  const std::string program = "\"" + exe + "\"";
  const int devices = CountDevices();
  std::vector<double> bareStart, ourStart, listGone, groups, loop, coldLoop;
  // Each round's own ratios: the two sides of a round run within seconds of
  // each other, while a shared machine drifts over a run.
  std::vector<double> scanRatio, startRatio;
  std::vector<BYTE> buffer(2u << 20);
  qv::bench::BareLoop(buffer);  // warm-up
  for (int r = 0; r < rounds; ++r) {
    // Alternate which program starts first in a round.
    for (int side = 0; side < 2; ++side) {
      const bool ours = (r + side) % 2 == 0;
      Child child;
      HWND hwnd = nullptr;
      double t = TimeToWindow(child, ours ? program : bare, ours ? kFormClass : kBareClass, hwnd);
      if (t < 0) {
        std::fprintf(stderr, "%s: no window\n", ours ? exe.c_str() : "bare window");
        child.Close(nullptr);
        return 2;
      }
      (ours ? ourStart : bareStart).push_back(t);
      if (ours) {
        Sleep(300);  // the first paint's aftermath settles, as before a hand's click
        ScanTimes s = TimeScan(hwnd);
        if (s.groups < 0) {
          std::fprintf(stderr, "the result groups did not show\n");
          child.Close(hwnd);
          return 2;
        }
        listGone.push_back(s.listGone);
        groups.push_back(s.groups);
      }
      child.Close(hwnd);
    }
    // The bare loop in every round, so that both sides meet the same load
    // of a shared machine: once in a fresh process, as the program's first
    // scan meets the device calls, and once more in this warm one.
    Child cold;
    DWORD code = 0;
    double coldMs = -1;
    Sleep(kSettleMs);  // as the program's scan, which starts well after its start-up
    if (cold.Start(std::string("\"") + self + "\" loop") && WaitForSingleObject(cold.pi.hProcess, 120000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(cold.pi.hProcess, &code)) {
      coldMs = code / 10.0;
      coldLoop.push_back(coldMs);
      scanRatio.push_back(groups.back() / coldLoop.back());
    }
    cold.Close(nullptr);
    startRatio.push_back(ourStart.back() / bareStart.back());
    std::printf("  round %d: start-up %.1f / %.1f ms, scan %.1f / %.1f ms\n", r + 1, ourStart.back(), bareStart.back(),
                groups.back(), coldMs);
    auto t0 = Clock::now();
    qv::bench::BareLoop(buffer);
    loop.push_back(Millis(Clock::now() - t0));
  }
  const double g = Median(groups), l = Median(coldLoop), os = Median(ourStart), bs = Median(bareStart);
  std::printf("devices %d, rounds %d (medians)\n", devices, rounds);
  std::printf("click to scan list full      %9.1f ms\n", Median(listGone));
  std::printf("click to result groups shown %9.1f ms  (%.2f ms per device)\n", g, g / std::max(1, devices));
  std::printf("bare SetupAPI loop, fresh    %9.1f ms  (%.2f ms per device)\n", l, l / std::max(1, devices));
  std::printf("bare SetupAPI loop, warm     %9.1f ms\n", Median(loop));
  const double sr = Median(scanRatio), ur = Median(startRatio);
  std::printf("scan seen / bare loop        %9.2f  (median of the rounds' ratios; goal at most 1.3) %s\n", sr,
              sr <= 1.3 ? "ok" : "ABOVE");
  std::printf("start-up to window shown     %9.1f ms\n", os);
  std::printf("bare window program          %9.1f ms\n", bs);
  std::printf("start-up / bare window       %9.2f  (median of the rounds' ratios; goal at most 1.3) %s\n", ur,
              ur <= 1.3 ? "ok" : "ABOVE");
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "devices" && argc > 2) return MakeDevices(std::atoi(argv[2]));
  if (mode == "window") return BareWindow();
  if (mode == "loop") {
    // Exit code: the first loop's time in tenths of a millisecond.
    std::vector<BYTE> buffer(2u << 20);
    auto t0 = Clock::now();
    qv::bench::BareLoop(buffer);
    return static_cast<int>(Millis(Clock::now() - t0) * 10);
  }
  if (mode == "run" && argc > 2) return Run(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
  std::fprintf(stderr, "usage: qv_ui_bench devices N | window | run EXE [ROUNDS]\n");
  return 2;
}
