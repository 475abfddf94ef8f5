/*
 * Adapts the Sys* functions of socket_system.h to the Sockets interface, and SystemSockets hands
 * out one static instance. Every method forwards unchanged except WaitReadable, which converts
 * seconds to milliseconds.
 */
#include "platform/socket.h"

#include "platform/socket_system.h"

namespace qv::platform {

namespace {
class SystemSocketCalls final : public Sockets {
 public:
  bool StartUp() override { return SysStartSockets(); }
  void CleanUp() override { SysStopSockets(); }
  bool ResolveHostIPv4(const char* host, char* dotted, int32_t capacity) override
  {
    return SysResolveHostIPv4(host, dotted, capacity);
  }
  Socket Connect(const char* dotted, uint16_t port, int32_t timeoutMs, const std::function<bool()>& stopped) override
  {
    return SysConnectTcp(dotted, port, timeoutMs, stopped);
  }
  int32_t Send(Socket s, const char* data, int32_t length) override { return SysSendSome(s, data, length); }
  int32_t Recv(Socket s, char* buffer, int32_t capacity) override { return SysRecvSome(s, buffer, capacity); }
  int32_t RecvIfReady(Socket s, char* buffer, int32_t capacity) override { return SysRecvIfReady(s, buffer, capacity); }
  int32_t WaitReadable(Socket s, int32_t seconds) override
  {
    // Caps anything above 2,000,000 seconds at 2,000,000,000 ms so that the multiplication cannot
    // overflow int32_t; for example, 5 s becomes 5000 ms, and 0 or less becomes a 0 ms check.
    return SysWaitReadableMs(s, seconds <= 0 ? 0 : seconds > 2000000 ? 2000000000 : seconds * 1000);
  }
  int32_t WaitReadableMs(Socket s, int32_t ms) override { return SysWaitReadableMs(s, ms); }
  void Close(Socket s) override { SysCloseSocket(s); }
};
}  // namespace

Sockets& SystemSockets()
{
  static SystemSocketCalls sockets;
  return sockets;
}

}  // namespace qv::platform
