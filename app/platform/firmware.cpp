#include "platform/firmware.h"

namespace qv::platform {

FirmwareTable& SystemFirmwareTable();  // per operating system

namespace {
FirmwareTable* gInstalled = nullptr;
}

FirmwareTable& TheFirmwareTable()
{
  return gInstalled ? *gInstalled : SystemFirmwareTable();
}

void InstallFirmwareTable(FirmwareTable* table)
{
  gInstalled = table;
}

bool LookUpFirmwareTableFunction()
{
  return TheFirmwareTable().LookUp();
}

}  // namespace qv::platform
