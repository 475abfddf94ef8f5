// Fakes for the window tests: recorded system calls and a scratch folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "forms/system_calls.h"

namespace qv::test {

class FakeSystemCalls : public forms::SystemCalls {
 public:
  FakeSystemCalls() { forms::InstallSystemCalls(this); }
  ~FakeSystemCalls() override { forms::InstallSystemCalls(nullptr); }

  std::string Exe = "/nowhere/Quorvalinde-64.exe";
  // Module handles LoadLibrary returns by name (0 = does not load).
  uintptr_t SetupApi = 0;
  uintptr_t Kernel32 = 0;
  int SocketsStarted = 0;
  int SocketsStopped = 0;
  std::vector<std::string> Loaded;
  std::vector<std::string> Executed;
  std::vector<uintptr_t> ExecuteOwners;
  std::vector<uint32_t> Sleeps;

  void StartSockets() override { ++SocketsStarted; }
  void StopSockets() override { ++SocketsStopped; }
  uintptr_t LoadModule(const char* name) override;
  void* GetProcAddress(uintptr_t, const char*) override { return nullptr; }
  void ShellOpen(uintptr_t owner, const std::string& file) override
  {
    ExecuteOwners.push_back(owner);
    Executed.push_back(file);
  }
  std::string ExeName() override { return Exe; }
  void Sleep(uint32_t ms) override { Sleeps.push_back(ms); }
};

// A fresh empty folder under the test scratch area, removed at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  // With a trailing separator.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);

}  // namespace qv::test
