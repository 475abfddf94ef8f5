// A one-connection HTTP peer on 127.0.0.1 for the client tests: it accepts
// one connection, reads the request (head and Content-Length body), sends the
// scripted reply steps, optionally stays silent, then closes. It records the
// request bytes it received.
#pragma once
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class HttpTestPeer {
 public:
  struct Step {
    std::string bytes;
    int pauseMsBefore = 0;
  };
  // silentMs: how long to keep the connection open, silent, after the last step.
  explicit HttpTestPeer(std::vector<Step> steps, int silentMs = 0);
  ~HttpTestPeer();
  HttpTestPeer(const HttpTestPeer&) = delete;
  HttpTestPeer& operator=(const HttpTestPeer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery) const;
  // Waits for the exchange to end; the request bytes received.
  std::string Received();

 private:
  void Run();
  std::vector<Step> steps_;
  int silentMs_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string received_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
uint16_t HttpClosedPort();

}  // namespace qv::test
