/*
 * Gives the firmware-table calls on POSIX, where there is no Kernel32.dll: the look-up reports the
 * module as missing, the function is never found, and every table read returns 0.
 */
#include "platform/firmware.h"

namespace qv::platform {

namespace {
// No Kernel32.dll outside Windows.
class NoFirmwareTable final : public FirmwareTable {
 public:
  bool LookUp() override { return false; }
  bool HasFunction() override { return false; }
  uint32_t GetTable(uint32_t, uint32_t, uint8_t*, uint32_t) override { return 0; }
};
}  // namespace

FirmwareTable& SystemFirmwareTable()
{
  static NoFirmwareTable table;
  return table;
}

}  // namespace qv::platform
