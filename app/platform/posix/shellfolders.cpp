#include "platform/shellfolders.h"

namespace qv::platform {

namespace {
// No shell outside Windows: no special folder is known.
class NoShellFolders final : public ShellFolders {
 public:
  bool GetSpecialFolderPath(int32_t, char*) override { return false; }
};
}  // namespace

ShellFolders& SystemShellFolders()
{
  static NoShellFolders folders;
  return folders;
}

}  // namespace qv::platform
