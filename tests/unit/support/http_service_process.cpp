#include "support/http_service_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace qv::test {

std::string HttpServiceBinary()
{
  if (const char* env = std::getenv("QV_SERVICE_BIN"))
    return env;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return {};
  std::string path(self, static_cast<size_t>(n));
  // <build>/tests/unit/<test binary> or <build>/bench/<bench binary>
  for (int up = 0; up < 3 && !path.empty(); ++up) {
    path = path.substr(0, path.find_last_of('/'));
    const std::string candidate = path + "/service/qv_service";
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

HttpServiceProcess::HttpServiceProcess(const std::string& workDir, const std::vector<std::string>& args)
{
  const std::string binary = HttpServiceBinary();
  if (binary.empty())
    return;
  const std::string portFile = workDir + "/service.port";
  std::remove(portFile.c_str());
  std::vector<std::string> all = {binary, "--port", "0", "--port-file", portFile};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(portFile);
    if (in >> port_ && port_ > 0)
      return;
    port_ = 0;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

HttpServiceProcess::~HttpServiceProcess()
{
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string HttpServiceProcess::Url(const std::string& pathAndQuery) const
{
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

}  // namespace qv::test
