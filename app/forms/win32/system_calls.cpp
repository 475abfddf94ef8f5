/*
 * Windows implementation of the system calls, each forwarding to the matching Win32 or Winsock
 * function.
 */
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "forms/system_calls.h"

namespace qv::forms {

namespace {
class WinSystemCalls : public SystemCalls {
 public:
  void StartSockets() override
  {
    WSADATA data;
    std::memset(&data, 0, sizeof(data));
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  void StopSockets() override { WSACleanup(); }
  uintptr_t LoadModule(const char* name) override { return reinterpret_cast<uintptr_t>(LoadLibraryA(name)); }
  void* GetProcAddress(uintptr_t module, const char* name) override
  {
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(module), name));
  }
  void ShellOpen(uintptr_t owner, const std::string& file) override
  {
    ShellExecuteA(reinterpret_cast<HWND>(owner), nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  std::string ExeName() override
  {
    // The buffer starts zero-filled, and n is the count GetModuleFileNameA copied, so the string
    // ends at the name without its NUL; a failed call gives n 0 and an empty string.
    char buf[MAX_PATH * 4] = {};
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
    return std::string(buf, n);
  }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};
}  // namespace

SystemCalls& SystemSystemCalls()
{
  // One function-local static instance, built on first use and shared by every caller.
  static WinSystemCalls calls;
  return calls;
}

}  // namespace qv::forms
