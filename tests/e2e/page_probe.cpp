// A helper of the uninstall and backup checks, run under wine in the
// program's prefix. It only reads the program's windows; every click is made
// by the check itself with xdotool.
//
//   page_probe trees    one line per node of every visible tree view of the
//                       main window, in flat order:
//                       "N tree|level|expanded|text|x|y" (x, y: the middle of
//                       the node's text on screen; -1 when not shown)
//   page_probe lists    every visible list view of the main window:
//                       "L rows|x|y|w|h" (its screen rectangle), then per row
//                       "R x|y|cell|cell|..." (x, y: the middle of the row's
//                       first cell on screen)
//   page_probe memos    every visible multi-line edit of the main window:
//                       "M x|y|w|h" (screen rectangle), then "T line" per line
//   page_probe boxes    every visible message box: "B caption", "S text" for
//                       its text (line breaks as \n), "K id|x|y" per button
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text)
{
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Escaped(const std::string& text)
{
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c != '\r') out += c;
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

HWND MainWindow()
{
  return FindWindowW(L"QuorvalindeForm", L"Quorvalinde");
}

std::vector<HWND> Children(HWND parent, const wchar_t* cls, DWORD style = 0)
{
  struct Ask {
    const wchar_t* cls;
    DWORD style;
    std::vector<HWND> found;
  } ask{cls, style, {}};
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM lp) -> BOOL {
        auto* a = reinterpret_cast<Ask*>(lp);
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (lstrcmpiW(name, a->cls) == 0 && IsWindowVisible(child) &&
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
  explicit Remote(HWND w, SIZE_T size) : size_(size)
  {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process_) memory_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
  }
  ~Remote()
  {
    if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  bool Ok() const { return memory_ != nullptr; }
  char* At(SIZE_T offset) const { return memory_ + offset; }
  void Write(SIZE_T offset, const void* data, SIZE_T n) { WriteProcessMemory(process_, memory_ + offset, data, n, nullptr); }
  void Read(SIZE_T offset, void* data, SIZE_T n) { ReadProcessMemory(process_, memory_ + offset, data, n, nullptr); }

 private:
  HANDLE process_ = nullptr;
  char* memory_ = nullptr;
  SIZE_T size_;
};

constexpr int kTextChars = 2048;

void TreeNodes(HWND tree, int treeNo, Remote& mem, HTREEITEM item, int level)
{
  for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT,
                                                                reinterpret_cast<LPARAM>(item)))) {
    TVITEMW ti{};
    ti.mask = TVIF_TEXT | TVIF_STATE | TVIF_HANDLE;
    ti.hItem = item;
    ti.stateMask = TVIS_EXPANDED;
    ti.pszText = reinterpret_cast<wchar_t*>(mem.At(sizeof(TVITEMW)));
    ti.cchTextMax = kTextChars;
    mem.Write(0, &ti, sizeof ti);
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(mem.At(0)));
    mem.Read(0, &ti, sizeof ti);
    std::vector<wchar_t> text(kTextChars, L'\0');
    mem.Read(sizeof(TVITEMW), text.data(), kTextChars * sizeof(wchar_t));
    text.back() = L'\0';
    // TVM_GETITEMRECT: the item handle in, the rectangle out (text only).
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = item;
    mem.Write(0, &r, sizeof r);
    int x = -1, y = -1;
    if (SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(mem.At(0)))) {
      mem.Read(0, &r, sizeof r);
      POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      ClientToScreen(tree, &p);
      x = p.x;
      y = p.y;
    }
    std::printf("N %d|%d|%d|%s|%d|%d\n", treeNo, level, (ti.state & TVIS_EXPANDED) ? 1 : 0, Utf8(text.data()).c_str(),
                x, y);
    HTREEITEM child =
        reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
    TreeNodes(tree, treeNo, mem, child, level + 1);
  }
}

int Trees()
{
  int n = 0;
  for (HWND tree : Children(MainWindow(), WC_TREEVIEWW)) {
    Remote mem(tree, sizeof(TVITEMW) + kTextChars * sizeof(wchar_t));
    if (!mem.Ok()) continue;
    std::printf("V %d|%d\n", n, static_cast<int>(SendMessageW(tree, TVM_GETCOUNT, 0, 0)));
    HTREEITEM root = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    TreeNodes(tree, n++, mem, root, 0);
  }
  return 0;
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
  std::vector<wchar_t> text(kTextChars, L'\0');
  mem.Read(sizeof(LVITEMW), text.data(), kTextChars * sizeof(wchar_t));
  text.back() = L'\0';
  return Escaped(Utf8(text.data()));
}

int Lists()
{
  for (HWND lv : Children(MainWindow(), WC_LISTVIEWW)) {
    Remote mem(lv, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
    if (!mem.Ok()) continue;
    RECT wr;
    GetWindowRect(lv, &wr);
    const int rows = static_cast<int>(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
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
      for (int c = 0; c < columns; ++c) line += "|" + Cell(lv, mem, i, c);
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
    std::string text = WindowText(edit);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::printf("T %s\n", line.c_str());
      start = end + 1;
    }
  }
  return 0;
}

int Boxes()
{
  EnumWindows(
      [](HWND top, LPARAM) -> BOOL {
        wchar_t cls[64] = {};
        GetClassNameW(top, cls, 64);
        if (lstrcmpW(cls, L"#32770") != 0 || !IsWindowVisible(top)) return TRUE;
        std::printf("B %s\n", WindowText(top).c_str());
        for (HWND s : Children(top, L"Static")) {
          std::string text = WindowText(s);
          if (!text.empty()) std::printf("S %s\n", Escaped(text).c_str());
        }
        for (HWND b : Children(top, L"Button")) {
          RECT r;
          GetWindowRect(b, &r);
          std::printf("K %d|%ld|%ld\n", GetDlgCtrlID(b), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        }
        return TRUE;
      },
      0);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "trees") return Trees();
  if (mode == "lists") return Lists();
  if (mode == "memos") return Memos();
  if (mode == "boxes") return Boxes();
  std::fprintf(stderr, "usage: page_probe trees|lists|memos|boxes\n");
  return 2;
}
