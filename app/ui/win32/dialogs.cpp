// Message boxes, the exception box, the open-file dialog and picture files.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>

#include "ui/win32/backend.h"
#include "ui/win32/text.h"

namespace qv::ui::win32 {

namespace {

// Names the exception box's Cancel button Abort.
LRESULT CALLBACK AbortHook(int code, WPARAM wp, LPARAM lp)
{
  // HCBT_ACTIVATE comes as the message box is activated, with its handle in wp; its buttons
  // already exist, so the Cancel button's text can be replaced.
  if (code == HCBT_ACTIVATE) SetDlgItemTextW(reinterpret_cast<HWND>(wp), IDCANCEL, L"&Abort");
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

// Prefers this thread's active window; otherwise the main form's window when it has a peer;
// otherwise null, which leaves the box unowned.
HWND Win32Backend::ActiveOwner()
{
  HWND active = GetActiveWindow();
  if (active) return active;
  Form* main = Application().MainForm();
  return main && PeerOf(*main) ? PeerOf(*main)->Hwnd() : nullptr;
}

int Win32Backend::ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags)
{
  return MessageBoxW(ActiveOwner(), Wide(text).c_str(), Wide(caption).c_str(), flags);
}

int Win32Backend::ExceptionBox(const std::string& text, const std::string& caption)
{
  // The hook watches this thread only and is taken off as soon as MessageBoxW returns.
  HHOOK hook = SetWindowsHookExW(WH_CBT, AbortHook, nullptr, GetCurrentThreadId());
  int r = MessageBoxW(ActiveOwner(), Wide(text).c_str(), Wide(caption).c_str(), MB_OKCANCEL | MB_ICONERROR);
  if (hook) UnhookWindowsHookEx(hook);
  // Anything but OK, such as the renamed Cancel button or Escape, is reported as IDABORT_.
  return r == IDOK ? IDOK_ : IDABORT_;
}

namespace {

// The common dialogs' library (and the printing libraries it brings) is
// loaded when a dialog is first asked for, not at start-up; from the system
// folder only.
using OpenFileNameFn = BOOL(WINAPI*)(OPENFILENAMEA*);
OpenFileNameFn OpenFileNameFunction()
{
  // Looked up once; null when the library or the function is missing, and ExecuteOpenDialog then
  // returns false.
  static const OpenFileNameFn fn = [] {
    HMODULE module = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<OpenFileNameFn>(
                        reinterpret_cast<void*>(GetProcAddress(module, "GetOpenFileNameA")))
                  : nullptr;
  }();
  return fn;
}

}  // namespace

bool Win32Backend::ExecuteOpenDialog(OpenDialog& dialog)
{
  OpenFileNameFn openFileName = OpenFileNameFunction();
  if (!openFileName) return false;
  // "Text|*.txt|All|*.*" as the dialog wants it: NUL-separated, two NULs at the end.
  std::string filter = dialog.Filter;
  // std::string keeps embedded NULs: "Text|*.txt" becomes "Text\0*.txt" and, after the two pushes,
  // ends in the double NUL.
  std::replace(filter.begin(), filter.end(), '|', '\0');
  filter.push_back('\0');
  filter.push_back('\0');
  char file[MAX_PATH * 4] = {};
  // At most sizeof(file)-1 characters are copied into the zeroed buffer, so it stays
  // NUL-terminated; a longer name is cut short.
  dialog.FileName.copy(file, std::min(dialog.FileName.size(), sizeof(file) - 1));
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = ActiveOwner();
  ofn.lpstrFilter = dialog.Filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(dialog.FilterIndex);
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof(file);
  ofn.lpstrTitle = dialog.Title.empty() ? nullptr : dialog.Title.c_str();
  ofn.lpstrInitialDir = dialog.InitialDir.empty() ? nullptr : dialog.InitialDir.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_NOCHANGEDIR;
  // False on cancel or failure, and then the dialog's FileName and FilterIndex are left as they
  // were.
  if (!openFileName(&ofn)) return false;
  dialog.FileName = file;
  dialog.FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

bool Win32Backend::LoadPicture(const std::string& fileName, TPicture& picture)
{
  TPicture file;
  file.FileName = fileName;
  // A null bitmap means the file could not be loaded; picture is then left untouched.
  HBITMAP bmp = art_.Bitmap(file);
  if (!bmp) return false;
  BITMAP info{};
  GetObject(bmp, sizeof(info), &info);
  picture = file;
  picture.Width = info.bmWidth;
  // A negative height marks a top-down bitmap; the picture always gets the absolute value.
  picture.Height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  return true;
}

}  // namespace qv::ui::win32
