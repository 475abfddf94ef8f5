// Native builds run the window logic in tests only: no sockets to start, no
// libraries to load, nothing to open.
#include <unistd.h>

#include <climits>

#include "forms/system_calls.h"

namespace qv::forms {

namespace {
class PosixSystemCalls : public SystemCalls {
 public:
  void StartSockets() override {}
  void StopSockets() override {}
  uintptr_t LoadModule(const char*) override { return 0; }
  void* GetProcAddress(uintptr_t, const char*) override { return nullptr; }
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

SystemCalls& SystemSystemCalls()
{
  static PosixSystemCalls calls;
  return calls;
}

}  // namespace qv::forms
