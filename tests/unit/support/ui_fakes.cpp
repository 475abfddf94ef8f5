#include "support/ui_fakes.h"

#include "platform/platform.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qv::test {

class FakeProcess::CountedSockets final : public platform::Sockets {
 public:
  explicit CountedSockets(FakeProcess& owner) : owner_(owner) {}
  bool StartUp() override
  {
    ++owner_.SocketsStarted;
    return true;
  }
  void CleanUp() override { ++owner_.SocketsStopped; }
  bool ResolveHostIPv4(const char* host, char* dotted, int32_t capacity) override
  {
    return system_.ResolveHostIPv4(host, dotted, capacity);
  }
  platform::Socket Connect(const char* dotted, uint16_t port, int32_t timeoutMs,
                           const std::function<bool()>& stopped) override
  {
    return system_.Connect(dotted, port, timeoutMs, stopped);
  }
  int32_t Send(platform::Socket s, const char* data, int32_t length) override { return system_.Send(s, data, length); }
  int32_t Recv(platform::Socket s, char* buffer, int32_t capacity) override { return system_.Recv(s, buffer, capacity); }
  int32_t RecvIfReady(platform::Socket s, char* buffer, int32_t capacity) override
  {
    return system_.RecvIfReady(s, buffer, capacity);
  }
  int32_t WaitReadable(platform::Socket s, int32_t seconds) override { return system_.WaitReadable(s, seconds); }
  int32_t WaitReadableMs(platform::Socket s, int32_t ms) override { return system_.WaitReadableMs(s, ms); }
  void Close(platform::Socket s) override { system_.Close(s); }

 private:
  FakeProcess& owner_;
  platform::Sockets& system_ = platform::SystemSockets();
};

FakeProcess::FakeProcess() : sockets_(std::make_unique<CountedSockets>(*this))
{
  platform::ThePlatform().Process = this;
  platform::ThePlatform().Sockets = sockets_.get();
}

FakeProcess::~FakeProcess()
{
  platform::ThePlatform().Sockets = nullptr;
  platform::ThePlatform().Process = nullptr;
}

platform::ModuleHandle FakeProcess::LoadModule(const char* name)
{
  Loaded.push_back(name);
  std::string n = name;
  if (n == "Setupapi.dll") return SetupApi;
  if (n == "Kernel32.dll") return Kernel32;
  return 0;
}

void* FakeProcess::GetProcAddress(platform::ModuleHandle module, const char* name)
{
  if (module == 0 || module != SetupApi) return nullptr;
  auto it = SetupApiFunctions.find(name);
  return it == SetupApiFunctions.end() ? nullptr : it->second;
}

TempFolder::TempFolder()
{
  namespace fs = std::filesystem;
  const char* base = std::getenv("QV_TMP");
  fs::path root = base ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  std::string tmpl = (root / "uitest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempFolder::~TempFolder()
{
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadWholeFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& data)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace qv::test
