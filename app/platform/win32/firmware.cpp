/*
 * Provides one process-wide reader of system firmware tables. The reader finds
 * GetSystemFirmwareTable in Kernel32 at run time and forwards calls to it. Callers run LookUp
 * before HasFunction or GetTable.
 */
#include "platform/firmware.h"

#include <windows.h>

namespace qv::platform {

namespace {
using GetSystemFirmwareTableFn = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);

class Win32FirmwareTable final : public FirmwareTable {
 public:
  // Returns false only when Kernel32 cannot be loaded. A missing export still returns true with
  // function_ left null, which HasFunction reports and which makes GetTable return 0.
  bool LookUp() override
  {
    function_ = nullptr;
    module_ = LoadLibraryA("Kernel32.dll");
    if (!module_)
      return false;
    function_ = reinterpret_cast<GetSystemFirmwareTableFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "GetSystemFirmwareTable")));
    return true;
  }
  bool HasFunction() override { return function_ != nullptr; }
  uint32_t GetTable(uint32_t provider, uint32_t tableId, uint8_t* buffer, uint32_t size) override
  {
    if (!function_)
      return 0;
    return function_(provider, tableId, buffer, size);
  }

 private:
  HMODULE module_ = nullptr;  // kept loaded for the whole run
  GetSystemFirmwareTableFn function_ = nullptr;
};
}  // namespace

FirmwareTable& SystemFirmwareTable()
{
  static Win32FirmwareTable table;
  return table;
}

}  // namespace qv::platform
