// A scripted socket layer for the HTTP client tests: every host resolves,
// connections succeed or fail as told, sends are recorded, and each Recv
// hands out the next scripted piece.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/socket.h"
#include "support/clock_fake.h"

namespace qv::test {

class HttpScriptedSockets final : public platform::Sockets {
 public:
  // Script.
  bool resolves = true;
  bool connects = true;
  std::vector<std::string> pieces;  // one per Recv (split when larger than its capacity)
  int failSendCall = -1;            // index of the Send call that fails
  bool silentAfterPieces = false;   // time out instead of reporting a close
  bool resetAfterPieces = false;    // a receive error (a reset) instead of the close
  bool waitFailsAfterPieces = false;  // the wait for data fails instead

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

// Replies that come slowly, in the fake time of a FixedClock: after each
// request, `pieceBytes` of its reply arrive every `everyMs`, then the peer
// closes. The connections get the replies in turn, the last one again and
// again. Waiting moves the clock on, so minutes of a slow line pass at once.
class HttpSlowLineSockets final : public platform::Sockets {
 public:
  HttpSlowLineSockets(FixedClock& clock, std::vector<std::string> replies, int32_t pieceBytes, int32_t everyMs);

  int connectCount = 0;
  size_t delivered = 0;  // bytes of the current reply handed out so far

  bool ResolveHostIPv4(const char* host, char* dotted, int32_t capacity) override;
  platform::Socket Connect(const char* dotted, uint16_t port, int32_t timeoutMs,
                           const std::function<bool()>& stopped) override;
  int32_t Send(platform::Socket s, const char* data, int32_t length) override;
  int32_t Recv(platform::Socket s, char* buffer, int32_t capacity) override;
  int32_t RecvIfReady(platform::Socket s, char* buffer, int32_t capacity) override;
  int32_t WaitReadable(platform::Socket s, int32_t seconds) override;
  int32_t WaitReadableMs(platform::Socket s, int32_t ms) override;
  void Close(platform::Socket s) override;

 private:
  FixedClock& clock_;
  std::vector<std::string> replies_;
  std::string reply_;
  int32_t pieceBytes_;
  int32_t everyMs_;
  size_t available_ = 0;  // arrived, not yet received
  uint64_t nextAt_ = 0;   // when the next piece arrives
  bool Readable();
};

// A service in fake time that answers each request `paceMs` after its head
// came in: the 200 reply with the body `answer` makes of the request head,
// then the close. With `trickleMs` it sends one byte of that reply every
// trickleMs until then. Waits and receives move the clock on as a slow peer
// would make them last, so a client's deadline passes as it would.
class HttpPacedSockets final : public platform::Sockets {
 public:
  using Answer = std::function<std::string(const std::string& request)>;
  HttpPacedSockets(FixedClock& clock, uint64_t paceMs, Answer answer, uint64_t trickleMs = 0);

  std::vector<std::string> requests;  // every request head, in order
  int answered = 0;                   // replies handed out whole

  bool ResolveHostIPv4(const char* host, char* dotted, int32_t capacity) override;
  platform::Socket Connect(const char* dotted, uint16_t port, int32_t timeoutMs,
                           const std::function<bool()>& stopped) override;
  int32_t Send(platform::Socket s, const char* data, int32_t length) override;
  int32_t Recv(platform::Socket s, char* buffer, int32_t capacity) override;
  int32_t WaitReadable(platform::Socket s, int32_t seconds) override;
  int32_t WaitReadableMs(platform::Socket s, int32_t ms) override;
  void Close(platform::Socket s) override;

 private:
  struct Connection {
    std::string request;
    bool headIn = false;
    uint64_t due = 0;
    uint64_t lastByte = 0;
    std::string reply;
    size_t given = 0;
  };
  // When the next bytes of the reply are there.
  uint64_t ReadyAt(const Connection& c) const;
  FixedClock& clock_;
  uint64_t paceMs_;
  uint64_t trickleMs_;
  Answer answer_;
  std::map<platform::Socket, Connection> open_;
  platform::Socket next_ = 100;
};

// The system's sockets behind a layer a test can watch them through: every
// call goes on to them unless a subclass takes it. StartUp and CleanUp start
// and stop nothing, as for any wrapper.
class SystemSocketsWrapper : public platform::Sockets {
 public:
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
  platform::Sockets& system_ = platform::SystemSockets();
};

// The system's sockets, with the sends counted: a test learns that a request
// has gone out.
class HttpCountedSystemSockets final : public SystemSocketsWrapper {
 public:
  std::atomic<int> sends{0};

  int32_t Send(platform::Socket s, const char* data, int32_t length) override
  {
    ++sends;
    return SystemSocketsWrapper::Send(s, data, length);
  }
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
