// The device calls of one scan with nothing stored: the anchor the scan and
// the window's side of it are measured against.
#pragma once
#include <windows.h>
#include <setupapi.h>

#include <vector>

#include "core/devicescan.h"

namespace qv::bench {

// Every call the first scan makes, with nothing stored.
inline void BareLoop(std::vector<BYTE>& buffer)
{
  // A single list holds every present device of all classes. If it cannot be built, nothing is
  // measured.
  HDEVINFO list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (list == INVALID_HANDLE_VALUE)
    return;
  // The first scan counts the members before it reads them.
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    // Counting pass: a failure with any error other than ERROR_NO_MORE_ITEMS moves on to the next
    // index.
    if (!SetupDiEnumDeviceInfo(list, i, &dev) && GetLastError() == ERROR_NO_MORE_ITEMS)
      break;
  }
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    if (!SetupDiEnumDeviceInfo(list, i, &dev)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS)
        break;
      continue;
    }
    HICON icon = nullptr;
    INT mini = 0;
    // The icon is destroyed as soon as it loads, so only the cost of the call remains.
    if (SetupDiLoadClassIcon(&dev.ClassGuid, &icon, &mini))
      DestroyIcon(icon);
    if (SetupDiBuildDriverInfoList(list, &dev, SPDIT_COMPATDRIVER)) {
      for (DWORD k = 0;; ++k) {
        SP_DRVINFO_DATA_V2_A info{};
        info.cbSize = sizeof info;
        if (!SetupDiEnumDriverInfoA(list, &dev, SPDIT_COMPATDRIVER, k, &info)) {
          if (GetLastError() == ERROR_NO_MORE_ITEMS)
            break;
          continue;
        }
        // The caller's buffer must hold at least one SP_DRVINFO_DETAIL_DATA_A, because cbSize is
        // written into it unchecked. SetupAPI requires cbSize to be the size of the structure, not
        // of the buffer.
        auto* detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof *detail;
        DWORD required = 0;
        if (SetupDiGetDriverInfoDetailA(list, &dev, &info, detail, static_cast<DWORD>(buffer.size()), &required)) {
          SYSTEMTIME st;
          char date[256];
          // The date is formatted into a local array and then dropped, only to pay for the
          // conversion.
          if (FileTimeToSystemTime(&detail->InfDate, &st))
            GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date);
        }
      }
    }
    // One registry property read per kScanSlotProperty entry. The results are overwritten by the
    // next read and never used.
    for (uint32_t property : qv::kScanSlotProperty) {
      DWORD type = 0, required = 0;
      SetupDiGetDeviceRegistryPropertyA(list, &dev, property, &type, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        &required);
    }
    DWORD required = 0;
    SetupDiGetClassDescriptionExA(&dev.ClassGuid, reinterpret_cast<char*>(buffer.data()),
                                  static_cast<DWORD>(buffer.size()), &required, "", nullptr);
  }
  // The list is freed once, after every device has been read.
  SetupDiDestroyDeviceInfoList(list);
}

}  // namespace qv::bench
