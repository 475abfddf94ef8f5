// The end-to-end checks' helper, run under wine in the check's prefix beside
// the program (it needs lumpress64.dll). It reads the program's windows;
// every click is made by the check itself with xdotool ("close" alone acts).
//
// The program's whole windows ("QuorvalindeForm"):
//   qv_probe forms          "F caption|WxH" per visible window
//   qv_probe views          the list views of every visible window:
//                           "L rows|window caption", then "I caption|value" per row
//   qv_probe cells          the list views of every visible window: "L rows",
//                           then "I c0|c1|..." (8 cells, UTF-8 bytes in hex)
//   qv_probe edits          the edit boxes of every visible window:
//                           "E left top width height|text" (UTF-8 bytes in hex)
//   qv_probe rect TEXT      "R left top right bottom" of every visible window
//                           or control whose text is TEXT
//   qv_probe close          answers a visible message box (No, Cancel or OK)
//                           and closes the visible windows without a caption
//   qv_probe answer [MS]    "A caption|WxH|ms" per visible window: how long it
//                           took to answer a message (WM_NULL), -1 when it did
//                           not within MS (default 5000)
// The main window's controls:
//   qv_probe trees          "V tree|nodes", then per node in flat order
//                           "N tree|level|expanded|text|x|y" (x, y: the middle
//                           of its text on screen; -1 when not shown)
//   qv_probe lists          "L rows|x|y|w|h" (screen rectangle), then per row
//                           "R x|y|cell|cell|..." (x, y: its first cell on screen)
//   qv_probe memos          "M x|y|w|h" per multi-line edit, then "T line" per line
//   qv_probe checks         "C checked|left,top,right,bottom|text" per check box
// Message boxes:
//   qv_probe boxes          "B caption", "S text" per text (line breaks as \n),
//                           "K id|x|y" per button
// The scan:
//   qv_probe groups         scans with the program's own scan and grouping
//                           code: "R index|first hardware ID|class GUID|display
//                           name|class name" per record, "G title|index,..."
//                           per group
//   qv_probe watch STEM N
//                           prints "READY", waits (60 s at most) for a list
//                           view on the main window, prints its row counts as
//                           they change ("C n"), saves the screen to
//                           STEM-1.bmp, STEM-2.bmp, ... at each count from N
//                           rows on, and prints "HIDDEN" when it goes away again
// The https handler of the help page check:
//   qv_probe record URL     appends URL and a line feed to opened-urls.txt
//                           beside this program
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

constexpr int kTextChars = 2048;
constexpr int kHexColumns = 8;

std::string Utf8(const wchar_t* text)
{
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Escaped(const std::string& text)
{
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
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

// WM_GETTEXT itself: GetWindowText does not ask a control of another
// process for its text.
std::string WindowText(HWND w)
{
  const int n = static_cast<int>(SendMessageW(w, WM_GETTEXTLENGTH, 0, 0));
  std::vector<wchar_t> text(static_cast<size_t>(n) + 1, L'\0');
  SendMessageW(w, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(text.data()));
  return Utf8(text.data());
}

// The text the window manager keeps: no message, so a busy program does
// not hold the answer up.
std::string Caption(HWND w)
{
  std::vector<wchar_t> text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
  GetWindowTextW(w, text.data(), static_cast<int>(text.size()));
  return Utf8(text.data());
}

bool IsClass(HWND w, const wchar_t* cls)
{
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return lstrcmpiW(name, cls) == 0;
}

// Visible top-level windows of a class (every class when cls is null).
std::vector<HWND> Tops(const wchar_t* cls)
{
  struct Ask {
    const wchar_t* cls;
    std::vector<HWND> found;
  } ask{cls, {}};
  EnumWindows(
      [](HWND top, LPARAM lp) -> BOOL {
        auto* a = reinterpret_cast<Ask*>(lp);
        if (IsWindowVisible(top) && (!a->cls || IsClass(top, a->cls)))
          a->found.push_back(top);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ask));
  return ask.found;
}

std::vector<HWND> Forms()
{
  return Tops(L"QuorvalindeForm");
}

HWND MainWindow()
{
  return FindWindowW(L"QuorvalindeForm", L"Quorvalinde");
}

// Visible controls of a window, of a class with these style bits (any
// control when cls is null).
std::vector<HWND> Children(HWND parent, const wchar_t* cls = nullptr, DWORD style = 0)
{
  struct Ask {
    const wchar_t* cls;
    DWORD style;
    std::vector<HWND> found;
  } ask{cls, style, {}};
  if (!parent)
    return ask.found;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM lp) -> BOOL {
        auto* a = reinterpret_cast<Ask*>(lp);
        if (IsWindowVisible(child) && (!a->cls || IsClass(child, a->cls)) &&
            (static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE)) & a->style) == a->style)
          a->found.push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ask));
  return ask.found;
}

// Memory in the program's process for the messages that take pointers.
class Remote {
 public:
  Remote(HWND w, SIZE_T size)
  {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_)
      memory_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  }
  ~Remote()
  {
    if (memory_)
      VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    if (process_)
      CloseHandle(process_);
  }
  Remote(const Remote&) = delete;
  Remote& operator=(const Remote&) = delete;
  bool Ok() const { return memory_ != nullptr; }
  char* At(SIZE_T offset) const { return memory_ + offset; }
  void Write(SIZE_T offset, const void* data, SIZE_T n)
  {
    WriteProcessMemory(process_, memory_ + offset, data, n, nullptr);
  }
  void Read(SIZE_T offset, void* data, SIZE_T n) { ReadProcessMemory(process_, memory_ + offset, data, n, nullptr); }
  // The text the program wrote at offset.
  std::string Text(SIZE_T offset)
  {
    std::vector<wchar_t> text(kTextChars, L'\0');
    Read(offset, text.data(), kTextChars * sizeof(wchar_t));
    text.back() = L'\0';
    return Utf8(text.data());
  }

 private:
  HANDLE process_ = nullptr;
  char* memory_ = nullptr;
};

Remote ListMemory(HWND lv)
{
  return Remote(lv, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
}

std::string Cell(HWND lv, Remote& mem, int item, int sub)
{
  LVITEMW li{};
  li.mask = LVIF_TEXT;
  li.iItem = item;
  li.iSubItem = sub;
  li.pszText = reinterpret_cast<wchar_t*>(mem.At(sizeof(LVITEMW)));
  li.cchTextMax = kTextChars;
  mem.Write(0, &li, sizeof li);
  SendMessageW(lv, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(mem.At(0)));
  return mem.Text(sizeof(LVITEMW));
}

int Rows(HWND lv)
{
  return static_cast<int>(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
}

// --- The program's whole windows ----------------------------------------------------

int PrintForms()
{
  for (HWND w : Forms()) {
    RECT r;
    GetWindowRect(w, &r);
    std::printf("F %s|%ldx%ld\n", Caption(w).c_str(), r.right - r.left, r.bottom - r.top);
  }
  return 0;
}

int Views()
{
  for (HWND top : Forms()) {
    const std::string caption = Caption(top);
    for (HWND lv : Children(top, WC_LISTVIEWW)) {
      Remote mem = ListMemory(lv);
      const int rows = Rows(lv);
      std::printf("L %d|%s\n", rows, caption.c_str());
      for (int i = 0; mem.Ok() && i < rows; ++i)
        std::printf("I %s|%s\n", Cell(lv, mem, i, 0).c_str(), Cell(lv, mem, i, 1).c_str());
    }
  }
  return 0;
}

int Cells()
{
  for (HWND top : Forms()) {
    for (HWND lv : Children(top, WC_LISTVIEWW)) {
      Remote mem = ListMemory(lv);
      const int rows = Rows(lv);
      std::printf("L %d\n", rows);
      // Hidden columns count too; a column that is not there reads empty.
      for (int i = 0; mem.Ok() && i < rows; ++i) {
        std::string line = "I ";
        for (int c = 0; c < kHexColumns; ++c)
          line += (c ? "|" : "") + Hex(Cell(lv, mem, i, c));
        std::printf("%s\n", line.c_str());
      }
    }
  }
  return 0;
}

int Edits()
{
  for (HWND top : Forms()) {
    for (HWND w : Children(top, L"Edit")) {
      RECT r;
      GetWindowRect(w, &r);
      std::printf("E %ld %ld %ld %ld|%s\n", r.left, r.top, r.right - r.left, r.bottom - r.top,
                  Hex(WindowText(w)).c_str());
    }
  }
  return 0;
}

int Rect(const std::string& wanted)
{
  for (HWND top : Tops(nullptr)) {
    std::vector<HWND> all = Children(top);
    all.insert(all.begin(), top);
    for (HWND w : all) {
      if (Caption(w) != wanted)
        continue;
      RECT r;
      GetWindowRect(w, &r);
      std::printf("R %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    }
  }
  return 0;
}

int CloseDialogs()
{
  // A message box first (No, else Cancel, else OK) ...
  for (HWND box : Tops(L"#32770")) {
    for (int id : {IDNO, IDCANCEL, IDOK}) {
      if (HWND button = GetDlgItem(box, id)) {
        PostMessageW(button, BM_CLICK, 0, 0);
        break;
      }
    }
  }
  // ... then the windows over the main window.
  for (HWND w : Forms()) {
    if (GetWindowTextLengthW(w) == 0)
      PostMessageW(w, WM_CLOSE, 0, 0);
  }
  return 0;
}

// Milliseconds of the performance counter.
double Millis()
{
  LARGE_INTEGER f, now;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

int Answer(int limitMs)
{
  for (HWND w : Forms()) {
    RECT r;
    GetWindowRect(w, &r);
    DWORD_PTR result = 0;
    const double start = Millis();
    const bool answered = SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(limitMs), &result) != 0;
    const int ms = answered ? static_cast<int>(Millis() - start) : -1;
    std::printf("A %s|%ldx%ld|%d\n", Caption(w).c_str(), r.right - r.left, r.bottom - r.top, ms);
    std::fflush(stdout);
  }
  return 0;
}

// --- The main window's controls -----------------------------------------------------

void TreeNodes(HWND tree, int treeNo, Remote& mem, HTREEITEM item, int level)
{
  for (; item; item = reinterpret_cast<HTREEITEM>(
                   SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    TVITEMW ti{};
    ti.mask = TVIF_TEXT | TVIF_STATE | TVIF_HANDLE;
    ti.hItem = item;
    ti.stateMask = TVIS_EXPANDED;
    ti.pszText = reinterpret_cast<wchar_t*>(mem.At(sizeof(TVITEMW)));
    ti.cchTextMax = kTextChars;
    mem.Write(0, &ti, sizeof ti);
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(mem.At(0)));
    mem.Read(0, &ti, sizeof ti);
    const std::string text = mem.Text(sizeof(TVITEMW));
    // TVM_GETITEMRECT: the item handle in, the rectangle out (text only).
    RECT r{};
    std::memcpy(&r, &item, sizeof item);
    mem.Write(0, &r, sizeof r);
    int x = -1, y = -1;
    if (SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(mem.At(0)))) {
      mem.Read(0, &r, sizeof r);
      POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      ClientToScreen(tree, &p);
      x = p.x;
      y = p.y;
    }
    std::printf("N %d|%d|%d|%s|%d|%d\n", treeNo, level, (ti.state & TVIS_EXPANDED) ? 1 : 0, text.c_str(), x, y);
    HTREEITEM child = reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
    TreeNodes(tree, treeNo, mem, child, level + 1);
  }
}

int Trees()
{
  int n = 0;
  for (HWND tree : Children(MainWindow(), WC_TREEVIEWW)) {
    Remote mem(tree, sizeof(TVITEMW) + kTextChars * sizeof(wchar_t));
    if (!mem.Ok())
      continue;
    std::printf("V %d|%d\n", n, static_cast<int>(SendMessageW(tree, TVM_GETCOUNT, 0, 0)));
    HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    TreeNodes(tree, n++, mem, root, 0);
  }
  return 0;
}

int Lists()
{
  for (HWND lv : Children(MainWindow(), WC_LISTVIEWW)) {
    Remote mem = ListMemory(lv);
    if (!mem.Ok())
      continue;
    RECT wr;
    GetWindowRect(lv, &wr);
    const int rows = Rows(lv);
    HWND header = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0));
    const int columns = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 1;
    std::printf("L %d|%ld|%ld|%ld|%ld\n", rows, wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
    for (int i = 0; i < rows; ++i) {
      RECT r{};
      r.left = LVIR_LABEL;
      mem.Write(0, &r, sizeof r);
      int x = -1, y = -1;
      if (SendMessageW(lv, LVM_GETITEMRECT, i, reinterpret_cast<LPARAM>(mem.At(0)))) {
        mem.Read(0, &r, sizeof r);
        POINT p{r.left + 20, (r.top + r.bottom) / 2};
        ClientToScreen(lv, &p);
        x = p.x;
        y = p.y;
      }
      std::string line = "R " + std::to_string(x) + "|" + std::to_string(y);
      for (int c = 0; c < columns; ++c)
        line += "|" + Escaped(Cell(lv, mem, i, c));
      std::printf("%s\n", line.c_str());
    }
  }
  return 0;
}

int Memos()
{
  for (HWND edit : Children(MainWindow(), L"Edit", ES_MULTILINE)) {
    RECT wr;
    GetWindowRect(edit, &wr);
    std::printf("M %ld|%ld|%ld|%ld\n", wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top);
    const std::string text = WindowText(edit);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      std::printf("T %s\n", line.c_str());
      start = end + 1;
    }
  }
  return 0;
}

int Checks()
{
  for (HWND h : Children(MainWindow(), L"Button")) {
    if ((GetWindowLongW(h, GWL_STYLE) & BS_TYPEMASK) != BS_AUTOCHECKBOX)
      continue;
    RECT r{};
    GetWindowRect(h, &r);
    const bool checked = SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
    std::printf("C %d|%ld,%ld,%ld,%ld|%s\n", checked ? 1 : 0, r.left, r.top, r.right, r.bottom, WindowText(h).c_str());
  }
  return 0;
}

int Boxes()
{
  for (HWND box : Tops(L"#32770")) {
    std::printf("B %s\n", WindowText(box).c_str());
    for (HWND s : Children(box, L"Static")) {
      const std::string text = WindowText(s);
      if (!text.empty())
        std::printf("S %s\n", Escaped(text).c_str());
    }
    for (HWND b : Children(box, L"Button")) {
      RECT r;
      GetWindowRect(b, &r);
      std::printf("K %d|%ld|%ld\n", GetDlgCtrlID(b), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
  }
  return 0;
}

// --- The scan -------------------------------------------------------------------------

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

int Watch(const std::string& stem, int saveAt)
{
  const DWORD start = GetTickCount();
  bool seen = false;
  int saved = 0;
  int last = -1;
  std::printf("READY\n");
  std::fflush(stdout);
  while (GetTickCount() - start < 60000) {
    std::vector<HWND> lists = Children(MainWindow(), WC_LISTVIEWW);
    if (lists.empty()) {
      if (seen) {
        std::printf("HIDDEN\n");
        return 0;
      }
    } else {
      seen = true;
      const int rows = Rows(lists[0]);
      const bool changed = rows != last;
      if (changed) {
        std::printf("C %d\n", rows);
        std::fflush(stdout);
        last = rows;
      }
      // Part way, at each count: the window paints as the scan lets messages
      // run, which may come after the count has changed.
      if (rows >= saveAt && changed && SaveScreen((stem + "-" + std::to_string(saved + 1) + ".bmp").c_str()))
        ++saved;
    }
    Sleep(1);
  }
  std::printf("TIMEOUT\n");
  return 1;
}

// --- The https handler -----------------------------------------------------------------

int Record(const char* url)
{
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"opened-urls.txt";
  FILE* f = _wfopen(path.c_str(), L"ab");
  if (!f)
    return 1;
  std::fprintf(f, "%s\n", url);
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  const struct {
    const char* name;
    int (*run)();
  } kPlain[] = {{"forms", PrintForms},   {"views", Views}, {"cells", Cells},  {"edits", Edits},
                {"close", CloseDialogs}, {"trees", Trees}, {"lists", Lists},  {"memos", Memos},
                {"checks", Checks},      {"boxes", Boxes}, {"groups", Groups}};
  for (const auto& m : kPlain) {
    if (mode == m.name)
      return m.run();
  }
  if (mode == "rect" && argc > 2)
    return Rect(argv[2]);
  if (mode == "answer")
    return Answer(argc > 2 ? std::atoi(argv[2]) : 5000);
  if (mode == "watch" && argc > 3)
    return Watch(argv[2], std::atoi(argv[3]));
  if (mode == "record" && argc > 2)
    return Record(argv[2]);
  std::fprintf(stderr,
               "usage: qv_probe forms|views|cells|edits|close|trees|lists|memos|checks|boxes|groups\n"
               "       qv_probe rect TEXT | answer [MS] | watch STEM N | record URL\n");
  return 2;
}
