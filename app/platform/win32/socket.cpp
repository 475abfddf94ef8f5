#include "platform/socket.h"
#include "platform/socket_system.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace qv::platform {

bool SysStartSockets()
{
  WSADATA data{};
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void SysStopSockets()
{
  WSACleanup();
}

bool SysResolveHostIPv4(const char* host, char* dotted, int32_t capacity)
{
  if (host == nullptr || dotted == nullptr || capacity < 1 || host[0] == '\0')
    return false;
  // Winsock keeps the answer of gethostbyname per thread, so this is safe
  // from the download threads too.
  const hostent* h = gethostbyname(host);
  if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr)
    return false;
  in_addr a;
  std::memcpy(&a, h->h_addr_list[0], sizeof a);
  const char* text = inet_ntoa(a);
  if (text == nullptr)
    return false;
  const size_t len = std::strlen(text);
  if (len + 1 > static_cast<size_t>(capacity))
    return false;
  std::memcpy(dotted, text, len + 1);
  return true;
}

namespace {

// Waits for a non-blocking connect: in one select, or in short ones between
// which `stopped` is asked. A timeout <= 0 waits until the system gives up.
bool ConnectWithin(SOCKET s, const sockaddr_in& addr, int32_t timeoutMs, const std::function<bool()>& stopped)
{
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
    return false;
  if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK)
      return false;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      int32_t wait = -1;
      if (timeoutMs > 0) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= static_cast<ULONGLONG>(timeoutMs))
          return false;
        wait = static_cast<int32_t>(timeoutMs - spent);
      }
      if (stopped) {
        if (stopped())
          return false;
        if (wait < 0 || wait > Sockets::kStopCheckMs)
          wait = Sockets::kStopCheckMs;
      }
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval tv{wait / 1000, (wait % 1000) * 1000};
      const int rc = select(0, nullptr, &writable, &failed, wait < 0 ? nullptr : &tv);
      if (rc < 0 || FD_ISSET(s, &failed))
        return false;
      if (rc > 0 && FD_ISSET(s, &writable))
        break;
    }
  }
  u_long blocking = 0;
  return ioctlsocket(s, FIONBIO, &blocking) == 0;
}

}  // namespace

Socket SysConnectTcp(const char* dotted, uint16_t port, int32_t timeoutMs, const std::function<bool()>& stopped)
{
  if (dotted == nullptr)
    return kInvalidSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = inet_addr(dotted);
  if (addr.sin_addr.s_addr == INADDR_NONE && std::strcmp(dotted, "255.255.255.255") != 0)
    return kInvalidSocket;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET)
    return kInvalidSocket;
  const BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  const bool ok = timeoutMs > 0 || stopped ? ConnectWithin(s, addr, timeoutMs, stopped)
                                           : connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok) {
    closesocket(s);
    return kInvalidSocket;
  }
  const linger abortive{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
  return static_cast<Socket>(s);
}

int32_t SysSendSome(Socket s, const char* data, int32_t length)
{
  return send(static_cast<SOCKET>(s), data, length, 0);
}

namespace {

// A receive of 0 bytes means the peer closed, unless it reset the
// connection: some Winsock implementations (wine's, seen) report a reset
// that way instead of WSAECONNRESET, and only the socket's poll state tells
// the two apart. A reply cut off by a reset must not pass for a whole one.
int32_t ClosedOrReset(SOCKET s)
{
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  if (WSAPoll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) {
    WSASetLastError(WSAECONNRESET);
    return -1;
  }
  return 0;
}

}  // namespace

int32_t SysRecvSome(Socket s, char* buffer, int32_t capacity)
{
  const int n = recv(static_cast<SOCKET>(s), buffer, capacity, 0);
  return n == 0 && capacity > 0 ? ClosedOrReset(static_cast<SOCKET>(s)) : n;
}

int32_t SysRecvIfReady(Socket s, char* buffer, int32_t capacity)
{
  u_long waiting = 0;
  if (ioctlsocket(static_cast<SOCKET>(s), FIONREAD, &waiting) != 0)
    return -1;
  if (waiting == 0)  // nothing yet, or the peer closed: let select tell
    return Sockets::kWouldBlock;
  return recv(static_cast<SOCKET>(s), buffer, capacity, 0);
}

int32_t SysWaitReadableMs(Socket s, int32_t ms)
{
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(s), &readable);
  if (ms < 0)
    ms = 0;
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  const int rc = select(0, &readable, nullptr, nullptr, &tv);
  if (rc < 0)
    return -1;
  return rc == 0 ? 0 : 1;
}

void SysCloseSocket(Socket s)
{
  if (s != kInvalidSocket)
    closesocket(static_cast<SOCKET>(s));
}

}  // namespace qv::platform
