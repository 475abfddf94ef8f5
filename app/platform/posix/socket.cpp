/*
 * Implements the Sys* socket calls of socket_system.h with BSD sockets, for the system Sockets to
 * forward to. Start-up and clean-up do nothing. Resolution goes through getaddrinfo and inet_ntop.
 * A connection blocks in connect unless a timeout or a stop callback calls for the non-blocking
 * wait in ConnectWithin. Send, receive and poll are retried when a signal interrupts them, and
 * sockets are plain descriptors cast to Socket.
 */
#include "platform/socket.h"
#include "platform/socket_system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace qv::platform {

bool SysStartSockets()
{
  return true;
}

void SysStopSockets() {}

bool SysResolveHostIPv4(const char* host, char* dotted, int32_t capacity)
{
  // Rejects an empty host, and a capacity with no room even for the NUL, before the resolver is
  // called.
  if (host == nullptr || dotted == nullptr || capacity < 1 || host[0] == '\0')
    return false;
  // getaddrinfo rather than gethostbyname: the download threads resolve at the
  // same time, and gethostbyname answers in one shared static area here.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr)
    return false;
  char text[INET_ADDRSTRLEN] = {};
  // Only the first result is used; with AF_INET in the hints, its address is a sockaddr_in.
  const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  const bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
  freeaddrinfo(list);
  const size_t len = std::strlen(text);
  if (!ok || len + 1 > static_cast<size_t>(capacity))
    return false;
  // Copies only on success, so dotted is left untouched on every failure path.
  std::memcpy(dotted, text, len + 1);
  return true;
}

namespace {

// Waits for a non-blocking connect: in one poll, or in short ones between
// which `stopped` is asked. A timeout <= 0 waits until the system gives up.
bool ConnectWithin(int fd, const sockaddr_in& addr, int32_t timeoutMs, const std::function<bool()>& stopped)
{
  const int flags = fcntl(fd, F_GETFL, 0);
  // The original flags are kept so that blocking mode can be restored once the connection is made.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return false;
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0) {
    // EINPROGRESS is the only error that means the connect is still under way; any other error
    // fails at once.
    if (errno != EINPROGRESS)
      return false;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      int wait = timeoutMs > 0 ? timeoutMs : -1;
      if (timeoutMs > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Elapsed milliseconds on the monotonic clock; for example, a 300 ms timeout with 120 ms
        // spent leaves a wait of 180.
        const int64_t spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= timeoutMs)
          return false;
        wait = static_cast<int>(timeoutMs - spent);
      }
      if (stopped) {
        if (stopped())
          return false;
        // With a stop callback, each poll lasts at most kStopCheckMs (50), so a 180 ms remainder
        // is cut to 50. An endless wait of -1 is sliced the same way.
        if (wait < 0 || wait > Sockets::kStopCheckMs)
          wait = Sockets::kStopCheckMs;
      }
      pollfd p{fd, POLLOUT, 0};
      rc = poll(&p, 1, wait);
      if (rc < 0 && errno == EINTR)
        continue;
      if (rc < 0)
        return false;
      // A result of 0 is a timed-out slice, and the loop goes round again. Writability ends the
      // wait but does not yet mean success.
      if (rc == 1)
        break;
    }
    int err = 0;
    socklen_t errLen = sizeof err;
    // SO_ERROR holds the outcome of the connect; a refused connection shows up here as a nonzero
    // err.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 || err != 0)
      return false;
  }
  // Restores blocking mode, so later Send and Recv calls wait.
  return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

Socket SysConnectTcp(const char* dotted, uint16_t port, int32_t timeoutMs, const std::function<bool()>& stopped)
{
  if (dotted == nullptr)
    return kInvalidSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, dotted, &addr.sin_addr) != 1)
    return kInvalidSocket;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return kInvalidSocket;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok;
  if (timeoutMs > 0 || stopped) {
    ok = ConnectWithin(fd, addr, timeoutMs, stopped);
  } else {
    int rc;
    do {
      rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    ok = rc == 0;
  }
  if (!ok) {
    close(fd);
    return kInvalidSocket;
  }
  // Linger on with a zero time makes close reset the connection at once instead of shutting it
  // down gracefully.
  const linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  return fd;
}

int32_t SysSendSome(Socket s, const char* data, int32_t length)
{
  if (length < 0)
    return -1;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send on a closed connection into -1 with EPIPE rather than a SIGPIPE.
    n = send(static_cast<int>(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<int32_t>(n);
}

int32_t SysRecvSome(Socket s, char* buffer, int32_t capacity)
{
  if (capacity < 0)
    return -1;
  ssize_t n;
  do {
    n = recv(static_cast<int>(s), buffer, static_cast<size_t>(capacity), 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<int32_t>(n);
}

int32_t SysRecvIfReady(Socket s, char* buffer, int32_t capacity)
{
  if (capacity < 0)
    return -1;
  ssize_t n;
  do {
    // MSG_DONTWAIT makes only this call non-blocking and leaves the descriptor's mode unchanged.
    n = recv(static_cast<int>(s), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // An empty queue maps to Sockets::kWouldBlock (-2), which callers can tell apart from -1 for a
  // real error.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return Sockets::kWouldBlock;
  return static_cast<int32_t>(n);
}

int32_t SysWaitReadableMs(Socket s, int32_t ms)
{
  // poll instead of select: a descriptor above FD_SETSIZE would overrun an fd_set.
  pollfd p{static_cast<int>(s), POLLIN, 0};
  // A negative wait becomes 0, a plain check, rather than poll's wait-forever.
  const int timeout = ms < 0 ? 0 : ms;
  int rc;
  do {
    rc = poll(&p, 1, timeout);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0)
    return -1;
  // A result of 1 also covers a hang-up or an error, which poll reports even when only POLLIN is
  // asked for; the next Recv then returns 0 or -1.
  return rc == 0 ? 0 : 1;
}

void SysCloseSocket(Socket s)
{
  if (s != kInvalidSocket)
    close(static_cast<int>(s));
}

}  // namespace qv::platform
