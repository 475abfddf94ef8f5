/*
 * Offers one process-wide Process object for loading modules, looking up exports, opening files
 * through the shell, getting the program's path and sleeping. Each method passes through to the
 * matching Win32 call.
 */
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

namespace qv::platform {

namespace {
class Win32Process final : public Process {
 public:
  ModuleHandle LoadModule(const char* name) override { return reinterpret_cast<ModuleHandle>(LoadLibraryA(name)); }
  void* GetProcAddress(ModuleHandle module, const char* name) override
  {
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
  }
  void ShellOpen(uintptr_t owner, const std::string& file) override
  {
    ShellExecuteA(reinterpret_cast<HWND>(owner), nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  // n counts the characters copied without the terminator. A failure gives an empty string, and a
  // longer path comes back cut to the buffer.
  std::string ExeName() override
  {
    char buf[MAX_PATH * 4] = {};
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
    return std::string(buf, n);
  }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};
}  // namespace

Process& SystemProcess()
{
  static Win32Process process;
  return process;
}

}  // namespace qv::platform
