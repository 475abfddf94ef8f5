// Fakes for the window tests: recorded system calls and a scratch folder.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"

namespace qv::test {

// Recorded process calls, and the system's sockets with their start-up and
// clean-up counted instead of made.
class FakeProcess : public platform::Process {
 public:
  FakeProcess();
  ~FakeProcess() override;

  std::string Exe = "/nowhere/Quorvalinde-64.exe";
  // Module handles LoadLibrary returns by name (0 = does not load).
  uintptr_t SetupApi = 0;
  uintptr_t Kernel32 = 0;
  // Functions GetProcAddress finds in the SetupApi module, by name.
  std::map<std::string, void*> SetupApiFunctions;
  int SocketsStarted = 0;
  int SocketsStopped = 0;
  std::vector<std::string> Loaded;
  std::vector<std::string> Executed;
  std::vector<uintptr_t> ExecuteOwners;
  std::vector<uint32_t> Sleeps;

  platform::ModuleHandle LoadModule(const char* name) override;
  void* GetProcAddress(platform::ModuleHandle module, const char* name) override;
  void ShellOpen(uintptr_t owner, const std::string& file) override
  {
    ExecuteOwners.push_back(owner);
    Executed.push_back(file);
  }
  std::string ExeName() override { return Exe; }
  void Sleep(uint32_t ms) override { Sleeps.push_back(ms); }

 private:
  class CountedSockets;
  std::unique_ptr<CountedSockets> sockets_;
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
