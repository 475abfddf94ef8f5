// Firmware tables through GetSystemFirmwareTable, which is looked up at run
// time in Kernel32.dll (older Windows lacks it). Native builds have no
// Kernel32.dll unless a test installs a fake.
#pragma once
#include <cstdint>

namespace qv::platform {

// Raw SMBIOS provider: 'R','S','M','B' with R in the most significant byte.
inline constexpr uint32_t kFirmwareRsmb = 0x52534D42u;

class FirmwareTable {
 public:
  virtual ~FirmwareTable() = default;
  // Forgets any earlier look-up, loads Kernel32.dll (LoadLibraryA, never
  // freed) and, when it loaded, looks up GetSystemFirmwareTable. True when
  // the module loaded, whether or not the function was found.
  virtual bool LookUp() = 0;
  // Whether the last LookUp found GetSystemFirmwareTable.
  virtual bool HasFunction() = 0;
  // GetSystemFirmwareTable(provider, tableId, buffer, size): the bytes
  // written, the size needed when it exceeds size, or 0 on failure; 0 when
  // the function was not found.
  virtual uint32_t GetTable(uint32_t provider, uint32_t tableId, uint8_t* buffer, uint32_t size) = 0;
};

FirmwareTable& TheFirmwareTable();

// The start-up look-up of the firmware-table function: true when
// Kernel32.dll loaded. Until it runs, the function counts as missing.
bool LookUpFirmwareTableFunction();

}  // namespace qv::platform
