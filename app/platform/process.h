// The calls about the running program itself: loading modules and looking up
// their functions, opening a file or address with its shell program, the
// program's own path and sleeping.
#pragma once
#include <cstdint>
#include <string>

namespace qv::platform {

// A loaded module; 0 when none.
using ModuleHandle = uintptr_t;

class Process {
 public:
  virtual ~Process() = default;
  // LoadLibraryA; 0 when it does not load. Never freed.
  virtual ModuleHandle LoadModule(const char* name) = 0;
  // GetProcAddress; null when missing.
  virtual void* GetProcAddress(ModuleHandle module, const char* name) = 0;
  // ShellExecuteA(owner, no verb, file, no parameters, no directory, SW_SHOWNORMAL).
  virtual void ShellOpen(uintptr_t owner, const std::string& file) = 0;
  // Full name of the program's executable file.
  virtual std::string ExeName() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

Process& TheProcess();

}  // namespace qv::platform
