// Special folders of the shell, shaped like SHGetSpecialFolderPathA.
// Windows asks the shell; native builds know no such folder unless a test
// installs a fake.
#pragma once
#include <cstdint>

namespace qv::platform {

inline constexpr int32_t kCsidlWindows = 0x24;  // CSIDL_WINDOWS
inline constexpr uint32_t kMaxPath = 260;       // MAX_PATH

class ShellFolders {
 public:
  virtual ~ShellFolders() = default;
  // SHGetSpecialFolderPathA with no owner window and no creation. path must
  // hold at least kMaxPath bytes; it receives a NUL-terminated text.
  virtual bool GetSpecialFolderPath(int32_t csidl, char* path) = 0;
};

ShellFolders& TheShellFolders();

}  // namespace qv::platform
