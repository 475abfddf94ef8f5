/*
 * Offers one process-wide object that reads a file's version resource into a caller's block and
 * looks up entries in it.
 */
#include "platform/versioninfo.h"

#include <windows.h>

namespace qv::platform {

namespace {
class Win32VersionInfo final : public VersionInfo {
 public:
  bool ReadBlock(const char* path, uint32_t size, uint8_t* block) override
  {
    return GetFileVersionInfoA(path, 0, size, block) != FALSE;
  }
  // *value points into block and stays usable only while block does. Both outputs are written even
  // when the lookup fails.
  bool QueryValue(uint8_t* block, const char* subBlock, const uint8_t** value, uint32_t* length) override
  {
    void* p = nullptr;
    UINT len = 0;
    BOOL ok = VerQueryValueA(block, subBlock, &p, &len);
    *value = static_cast<const uint8_t*>(p);
    *length = len;
    return ok != FALSE;
  }
};
}  // namespace

VersionInfo& SystemVersionInfo()
{
  static Win32VersionInfo info;
  return info;
}

}  // namespace qv::platform
