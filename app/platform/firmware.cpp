/*
 * Runs the start-up look-up through the firmware-table calls now in use.
 */
#include "platform/firmware.h"

namespace qv::platform {

bool LookUpFirmwareTableFunction()
{
  return TheFirmwareTable().LookUp();
}

}  // namespace qv::platform
