// The help page check's helper, run under wine next to the program:
//   qv_help_probe record URL   appends URL and a line feed to opened-urls.txt
//                              beside this program (registered as the https
//                              handler of the check's wine prefix)
//   qv_help_probe checks       prints every visible check box of the main
//                              window: "C checked|left,top,right,bottom|text"
//   qv_help_probe edits        prints every visible multi-line edit of the main
//                              window: "E left,top|text" (CR LF shown as \n)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w)
{
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// WM_GETTEXT itself: GetWindowText does not ask another process's edit.
std::wstring Text(HWND h)
{
  int n = static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
  std::wstring w(static_cast<size_t>(n) + 1, L'\0');
  n = static_cast<int>(SendMessageW(h, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(w.data())));
  w.resize(static_cast<size_t>(n));
  return w;
}

std::wstring ClassOf(HWND h)
{
  wchar_t name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

BOOL CALLBACK Collect(HWND h, LPARAM lp)
{
  if (IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
  return TRUE;
}

std::vector<HWND> Children()
{
  std::vector<HWND> all;
  HWND main = FindWindowW(L"QuorvalindeForm", L"Quorvalinde");
  if (main) EnumChildWindows(main, Collect, reinterpret_cast<LPARAM>(&all));
  return all;
}

int Record(const char* url)
{
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"opened-urls.txt";
  FILE* f = _wfopen(path.c_str(), L"ab");
  if (!f) return 1;
  std::fprintf(f, "%s\n", url);
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "record" && argc > 2) return Record(argv[2]);
  if (mode == "checks" || mode == "edits") {
    for (HWND h : Children()) {
      if (ClassOf(h) != L"Button" && ClassOf(h) != L"Edit") continue;
      LONG style = GetWindowLongW(h, GWL_STYLE);
      RECT r{};
      GetWindowRect(h, &r);
      if (mode == "checks" && ClassOf(h) == L"Button" && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        bool checked = SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
        std::printf("C %d|%ld,%ld,%ld,%ld|%s\n", checked ? 1 : 0, r.left, r.top, r.right, r.bottom,
                    Utf8(Text(h)).c_str());
      }
      if (mode == "edits" && ClassOf(h) == L"Edit" && (style & ES_MULTILINE)) {
        std::string t = Utf8(Text(h));
        std::string shown;
        for (size_t i = 0; i < t.size(); ++i) {
          if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
            shown += "\\n";
            ++i;
          } else {
            shown += t[i];
          }
        }
        std::printf("E %ld,%ld|%s\n", r.left, r.top, shown.c_str());
      }
    }
    return 0;
  }
  std::fprintf(stderr, "usage: qv_help_probe record URL | checks | edits\n");
  return 2;
}
