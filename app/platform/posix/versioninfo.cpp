/*
 * Supplies the VersionInfo for builds outside Windows: a static whose reads and queries all return
 * false, so no file has version resources.
 */
#include "platform/versioninfo.h"

namespace qv::platform {

namespace {
// No version resources outside Windows.
class NoVersionInfo final : public VersionInfo {
 public:
  bool ReadBlock(const char*, uint32_t, uint8_t*) override { return false; }
  bool QueryValue(uint8_t*, const char*, const uint8_t**, uint32_t*) override { return false; }
};
}  // namespace

VersionInfo& SystemVersionInfo()
{
  static NoVersionInfo info;
  return info;
}

}  // namespace qv::platform
