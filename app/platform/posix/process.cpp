// Native builds run the window logic in tests only: no libraries to load and
// nothing to open.
#include "platform/process.h"

#include <unistd.h>

#include <climits>

namespace qv::platform {

namespace {
class PosixProcess final : public Process {
 public:
  ModuleHandle LoadModule(const char*) override { return 0; }
  void* GetProcAddress(ModuleHandle, const char*) override { return nullptr; }
  void ShellOpen(uintptr_t, const std::string&) override {}
  std::string ExeName() override
  {
    char buf[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  void Sleep(uint32_t ms) override { usleep(ms * 1000u); }
};
}  // namespace

Process& SystemProcess()
{
  static PosixProcess process;
  return process;
}

}  // namespace qv::platform
