/*
 * Supplies the registry for builds outside Windows: a single static NoRegistry on which every
 * open, query and enumeration reports kErrorFileNotFound, so callers take their "key missing"
 * path.
 */
#include "platform/registry.h"

namespace qv::platform {

namespace {
// No registry outside Windows: every key is missing.
class NoRegistry final : public Registry {
 public:
  long OpenKey(RegKey, const char*, uint32_t, RegKey*) override { return kErrorFileNotFound; }
  long QueryValue(RegKey, const char*, uint32_t*, uint8_t*, uint32_t*) override { return kErrorFileNotFound; }
  long QueryValueCount(RegKey, uint32_t*) override { return kErrorFileNotFound; }
  long EnumValueName(RegKey, uint32_t, char*, uint32_t*) override { return kErrorFileNotFound; }
  // Closing reports success, so cleanup code that closes a key after a failed open still sees no
  // error.
  long CloseKey(RegKey) override { return kErrorSuccess; }
};
}  // namespace

Registry& SystemRegistry()
{
  static NoRegistry registry;
  return registry;
}

}  // namespace qv::platform
