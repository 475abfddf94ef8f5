// TCP sockets over IPv4: the few calls the HTTP client makes. Winsock 2 on
// Windows, BSD sockets elsewhere. Every call is safe from any thread.
#pragma once
#include <cstdint>
#include <functional>

namespace qv::platform {

// A socket handle; kInvalidSocket when there is none.
using Socket = std::intptr_t;
inline constexpr Socket kInvalidSocket = -1;

// The socket calls, shaped like the Winsock calls the client makes. Tests
// may install a wrapper to watch or fail single calls.
class Sockets {
 public:
  virtual ~Sockets() = default;
  // WSAStartup 2.2 / WSACleanup on Windows, nothing elsewhere: once when the
  // program starts and once when it ends. StartUp returns true when sockets
  // can be used. A wrapper that does not pass them on starts nothing.
  virtual bool StartUp() { return true; }
  virtual void CleanUp() {}
  // First IPv4 address of a host name (or dotted text), written as dotted
  // text with a terminating NUL. False, with dotted left as it was, when the
  // name does not resolve or the text does not fit.
  virtual bool ResolveHostIPv4(const char* host, char* dotted, int32_t capacity) = 0;
  // A TCP socket connected to the dotted address and port. SO_REUSEADDR is
  // set before connecting and SO_LINGER {on, 0} after it, so that Close aborts
  // the connection at once. timeoutMs <= 0 waits as long as the system does.
  // `stopped`, when given, is asked every kStopCheckMs while the connection
  // is made; true gives it up. kInvalidSocket on failure.
  virtual Socket Connect(const char* dotted, uint16_t port, int32_t timeoutMs,
                         const std::function<bool()>& stopped) = 0;
  Socket Connect(const char* dotted, uint16_t port, int32_t timeoutMs)
  {
    return Connect(dotted, port, timeoutMs, std::function<bool()>());
  }
  static constexpr int32_t kStopCheckMs = 50;
  // One send / recv call; the system's result (-1 on error, 0 from Recv when
  // the peer closed).
  virtual int32_t Send(Socket s, const char* data, int32_t length) = 0;
  virtual int32_t Recv(Socket s, char* buffer, int32_t capacity) = 0;
  // Recv without waiting: kWouldBlock when nothing has arrived yet. The
  // default knows nothing and always says kWouldBlock.
  static constexpr int32_t kWouldBlock = -2;
  virtual int32_t RecvIfReady(Socket, char*, int32_t) { return kWouldBlock; }
  // Waits until the socket is readable: 1 readable, 0 timed out, -1 error.
  virtual int32_t WaitReadable(Socket s, int32_t seconds) = 0;
  // The same wait in milliseconds. The default waits whole seconds, rounded up.
  virtual int32_t WaitReadableMs(Socket s, int32_t ms)
  {
    return WaitReadable(s, ms <= 0 ? 0 : ms / 1000 + (ms % 1000 != 0 ? 1 : 0));
  }
  virtual void Close(Socket s) = 0;
};

// The sockets in use (see platform/platform.h).
Sockets& TheSockets();
// The system's sockets, whatever stands in for them.
Sockets& SystemSockets();

}  // namespace qv::platform
