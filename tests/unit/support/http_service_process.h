// Runs the stand-in web service (qv_service) as a child process on a free
// loopback port for one test. The binary is $QV_SERVICE_BIN, or the build's
// service/qv_service next to the test folder.
#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

namespace qv::test {

// Path of the service binary, or empty when it has not been built.
std::string HttpServiceBinary();

class HttpServiceProcess {
 public:
  // Extra arguments follow --port 0 --port-file ...
  HttpServiceProcess(const std::string& workDir, const std::vector<std::string>& args);
  ~HttpServiceProcess();
  HttpServiceProcess(const HttpServiceProcess&) = delete;
  HttpServiceProcess& operator=(const HttpServiceProcess&) = delete;

  bool Running() const { return port_ != 0; }
  int Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qv::test
