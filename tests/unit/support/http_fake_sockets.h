// A scripted socket layer for the HTTP client tests: every host resolves,
// connections succeed or fail as told, sends are recorded, and each Recv
// hands out the next scripted piece.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/socket.h"

namespace qv::test {

class HttpScriptedSockets final : public platform::Sockets {
 public:
  // Script.
  bool resolves = true;
  bool connects = true;
  std::vector<std::string> pieces;  // one per Recv (split when larger than its capacity)
  int failSendCall = -1;            // index of the Send call that fails
  bool silentAfterPieces = false;   // time out instead of reporting a close

  // What the client did.
  std::string resolvedHost;
  std::string connectAddress;
  int connectPort = -1;
  int connectCount = 0;
  int closeCount = 0;
  int recvCount = 0;
  std::vector<int32_t> sendSizes;
  std::vector<int32_t> recvCapacities;
  std::string sent;

  bool ResolveHostIPv4(const char* host, char* dotted, int32_t capacity) override;
  platform::Socket Connect(const char* dotted, uint16_t port, int32_t timeoutMs,
                           const std::function<bool()>& stopped) override;
  int32_t Send(platform::Socket s, const char* data, int32_t length) override;
  int32_t Recv(platform::Socket s, char* buffer, int32_t capacity) override;
  int32_t WaitReadable(platform::Socket s, int32_t seconds) override;
  void Close(platform::Socket s) override;

 private:
  size_t next_ = 0;
};

// Installs a socket layer for the lifetime of the object.
class HttpInstallSockets {
 public:
  explicit HttpInstallSockets(platform::Sockets* s) { platform::ThePlatform().Sockets = s; }
  ~HttpInstallSockets() { platform::ThePlatform().Sockets = nullptr; }
  HttpInstallSockets(const HttpInstallSockets&) = delete;
  HttpInstallSockets& operator=(const HttpInstallSockets&) = delete;
};

}  // namespace qv::test
