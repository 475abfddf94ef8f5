/*
 * Loads comctl32 from the system folder once, registers the listed control classes through
 * InitCommonControlsEx when that function is found, and fills a table of image-list functions
 * looked up by name. The static initialiser runs on the first call only, and every later call
 * returns that same table. A function that cannot be found stays null, so callers test Ready
 * before they use any of them.
 */
#include "ui/win32/common_controls.h"

namespace qv::ui::win32 {

namespace {

template <typename Fn>
void Find(HMODULE module, const char* name, Fn& fn)
{
  // GetProcAddress gives null for a missing name, which leaves the table entry null; the cast goes
  // through void* to reach the function-pointer type.
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

const CommonControls& LoadCommonControls()
{
  // The main thread alone makes windows; the static's guard covers the rest.
  static const CommonControls api = [] {
    CommonControls a;
    HMODULE module = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return a;
    decltype(&InitCommonControlsEx) init = nullptr;
    Find(module, "InitCommonControlsEx", init);
    if (init) {
      INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES |
                                                ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
      init(&icc);
    }
    Find(module, "ImageList_Create", a.Create);
    Find(module, "ImageList_Add", a.Add);
    Find(module, "ImageList_ReplaceIcon", a.ReplaceIcon);
    Find(module, "ImageList_Remove", a.Remove);
    Find(module, "ImageList_Destroy", a.Destroy);
    return a;
  }();
  return api;
}

}  // namespace qv::ui::win32
