/*
 * Finds the service binary and runs it as a child process for one test. The child is started on
 * port 0 with a port file, and the constructor polls that file for up to ten seconds until a
 * positive port appears, stopping early if the child exits. Running stays false unless such a port
 * was read. The destructor sends SIGTERM and reaps the child.
 */
#include "support/http_service_process.h"

#include <fcntl.h>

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
  // Starting from the test binary's own path, up to three parent folders are tried.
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
  // A stale file from an earlier run would give a wrong port before the new service writes its
  // own.
  std::remove(portFile.c_str());
  std::vector<std::string> all = {binary, "--port", "0", "--port-file", portFile};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The service writes into a file of its own, so that a service left over
  // by a test process that died cannot hold the test runner's output open.
  const std::string output = workDir + "/service.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error goes to the same file as standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(portFile);
    if (in >> port_ && port_ > 0)
      return;
    // A missing or partly written file leaves port_ at 0, so Running stays false if the deadline
    // passes.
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
