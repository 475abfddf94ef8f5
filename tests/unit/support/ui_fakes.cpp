/*
 * Implements the window-test fakes. FakeProcess installs itself as the platform's process
 * interface and, through an inner wrapper, as its sockets, counting socket start-up and clean-up
 * instead of performing them. Module loads return the handles a test set for each exact name, and
 * only the SetupApi handle yields functions. TempFolder makes a unique scratch folder whose path
 * ends with a separator, and two helpers read and write whole files in binary.
 */
#include "support/ui_fakes.h"

#include "platform/platform.h"
#include "support/http_fake_sockets.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qv::test {

class FakeProcess::CountedSockets final : public SystemSocketsWrapper {
 public:
  explicit CountedSockets(FakeProcess& owner) : owner_(owner) {}
  bool StartUp() override
  {
    ++owner_.SocketsStarted;
    // Start-up always reports success.
    return true;
  }
  void CleanUp() override { ++owner_.SocketsStopped; }

 private:
  FakeProcess& owner_;
};

FakeProcess::FakeProcess() : sockets_(std::make_unique<CountedSockets>(*this))
{
  platform::ThePlatform().Process = this;
  platform::ThePlatform().Sockets = sockets_.get();
}

FakeProcess::~FakeProcess()
{
  // Uninstalls in the reverse order of the constructor.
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
  // While SetupApi is left at 0, a zero handle still finds nothing.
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
