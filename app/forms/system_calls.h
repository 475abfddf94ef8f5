// The Windows calls the main window makes at start-up and shut-down, behind
// an interface so the window's logic runs in native tests with a fake.
#pragma once
#include <cstdint>
#include <string>

namespace qv::forms {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  // WSAStartup(2.2) into a zero-filled WSADATA; the result is not examined.
  virtual void StartSockets() = 0;
  virtual void StopSockets() = 0;  // WSACleanup
  // LoadLibraryA; 0 when it does not load.
  virtual uintptr_t LoadModule(const char* name) = 0;
  // GetProcAddress; null when missing.
  virtual void* GetProcAddress(uintptr_t module, const char* name) = 0;
  // ShellExecuteA(owner, no verb, file, no parameters, no directory, SW_SHOWNORMAL).
  virtual void ShellOpen(uintptr_t owner, const std::string& file) = 0;
  // Full name of the program's executable file.
  virtual std::string ExeName() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

// The calls in use: the system's, or the ones a test installed.
SystemCalls& TheSystemCalls();
// nullptr restores the system's.
void InstallSystemCalls(SystemCalls* calls);

}  // namespace qv::forms
