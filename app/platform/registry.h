// Registry reading, shaped like the ANSI advapi32 calls the program makes.
// Results are Win32 error codes (0 = success). Windows uses the real
// registry; native builds answer "not found" unless a test installs a fake.
#pragma once
#include <cstdint>

namespace qv::platform {

using RegKey = std::uintptr_t;
inline constexpr RegKey kHKeyClassesRoot = 0x80000000u;
inline constexpr RegKey kHKeyCurrentUser = 0x80000001u;
inline constexpr RegKey kHKeyLocalMachine = 0x80000002u;

inline constexpr uint32_t kKeyRead = 0x20019;       // KEY_READ
inline constexpr uint32_t kKeyQueryValue = 0x0001;  // KEY_QUERY_VALUE

inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorMoreData = 234;

class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyExA
  virtual long OpenKey(RegKey root, const char* subKey, uint32_t access, RegKey* opened) = 0;
  // RegQueryValueExA; data may be null to ask for the size.
  virtual long QueryValue(RegKey key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) = 0;
  // RegQueryInfoKeyA, the number of values only.
  virtual long QueryValueCount(RegKey key, uint32_t* count) = 0;
  // RegEnumValueA for the name only; size is the buffer size in, the name's
  // length out.
  virtual long EnumValueName(RegKey key, uint32_t index, char* name, uint32_t* size) = 0;
  // RegCloseKey
  virtual long CloseKey(RegKey key) = 0;
};

// The registry in use (see platform/platform.h).
Registry& TheRegistry();

}  // namespace qv::platform
