// The common controls library, loaded when the first native control or image
// list is made. The first window shows none of them, and loading the library
// starts its theming, which costs a start-up a good part of its time.
#pragma once
#include <windows.h>
#include <commctrl.h>

namespace qv::ui::win32 {

struct CommonControls {
  decltype(&ImageList_Create) Create = nullptr;
  decltype(&ImageList_Add) Add = nullptr;
  decltype(&ImageList_ReplaceIcon) ReplaceIcon = nullptr;
  decltype(&ImageList_Remove) Remove = nullptr;
  decltype(&ImageList_Destroy) Destroy = nullptr;
  // All of the above were found.
  bool Ready() const { return Create && Add && ReplaceIcon && Remove && Destroy; }
};

// Loads the library (the version the program's manifest names) and registers
// its window classes on the first call; later calls only return the table.
const CommonControls& LoadCommonControls();

}  // namespace qv::ui::win32
