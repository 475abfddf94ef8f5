/*
 * Offers one process-wide registry object. It passes each call to the ANSI Win32 registry function
 * and returns that function's status code unchanged. Keys are opaque RegKey values cast to HKEY,
 * and each opened key needs CloseKey.
 */
#include "platform/registry.h"

#include <windows.h>

namespace qv::platform {

namespace {
HKEY K(RegKey k) { return reinterpret_cast<HKEY>(k); }

class Win32Registry final : public Registry {
 public:
  // *opened is written only when the key opens, so it keeps its old value on failure.
  long OpenKey(RegKey root, const char* subKey, uint32_t access, RegKey* opened) override
  {
    HKEY h = nullptr;
    LONG rc = RegOpenKeyExA(K(root), subKey, 0, access, &h);
    if (rc == ERROR_SUCCESS)
      *opened = reinterpret_cast<RegKey>(h);
    return rc;
  }
  long QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) override
  {
    DWORD t = 0;
    // A null size passes null on, so only the type and existence are asked for. When the buffer is
    // too small, *size comes back as the bytes needed.
    DWORD s = size ? *size : 0;
    LONG rc = RegQueryValueExA(K(key), name, nullptr, &t, data, size ? &s : nullptr);
    if (type)
      *type = t;
    if (size)
      *size = s;
    return rc;
  }
  long QueryValueCount(RegKey key, uint32_t* count) override
  {
    DWORD values = 0;
    LONG rc = RegQueryInfoKeyA(K(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr);
    if (rc == ERROR_SUCCESS)
      *count = values;
    return rc;
  }
  // *size goes in as the buffer's capacity in characters and comes back as the name's length.
  long EnumValueName(RegKey key, uint32_t index, char* name, uint32_t* size) override
  {
    DWORD s = *size;
    LONG rc = RegEnumValueA(K(key), index, name, &s, nullptr, nullptr, nullptr, nullptr);
    *size = s;
    return rc;
  }
  long CloseKey(RegKey key) override { return RegCloseKey(K(key)); }
};
}  // namespace

Registry& SystemRegistry()
{
  static Win32Registry registry;
  return registry;
}

}  // namespace qv::platform
