// The Winsock side of the client's connection: a connection attempt that
// gets no answer is given up when its stop says so, and one that is answered
// is made as before; a peer's reset is told from its close.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace qv {
namespace {

int64_t MsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A listener on 127.0.0.1 with a backlog of 0 that never accepts, and the one
// connection that fills its queue: a further attempt's first packet is
// dropped, as by a host that is down.
class DroppingListener {
 public:
  DroppingListener()
  {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    u_long nonBlocking = 1;
    ioctlsocket(filler_, FIONBIO, &nonBlocking);
    connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(filler_, &writable);
    timeval tv{10, 0};
    full_ = select(0, nullptr, &writable, nullptr, &tv) == 1;
  }
  ~DroppingListener()
  {
    closesocket(filler_);
    closesocket(listener_);
  }
  bool Full() const { return full_; }
  uint16_t Port() const { return port_; }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET filler_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  bool full_ = false;
};

// A listener on 127.0.0.1 that accepts; INVALID_SOCKET when it cannot be made.
SOCKET ListenOnLoopback(uint16_t& port)
{
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    closesocket(listener);
    return INVALID_SOCKET;
  }
  port = ntohs(a.sin_port);
  return listener;
}

class SocketWinTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sockets_.StartUp()); }
  void TearDown() override { sockets_.CleanUp(); }
  platform::Sockets& sockets_ = platform::SystemSockets();
};

TEST_F(SocketWinTest, StopEndsAConnectionAttemptThatGetsNoAnswer)
{
  DroppingListener listener;
  ASSERT_TRUE(listener.Full());
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::atomic<bool> returned{false};
  platform::Socket s = 0;
  std::thread caller([&] {
    s = sockets_.Connect("127.0.0.1", listener.Port(), 60 * 1000, [&] {
      ++asked;
      return stop.load();
    });
    returned = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (asked < 3 && MsSince(start) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(asked, 3);
  EXPECT_FALSE(returned);
  const auto stopped = std::chrono::steady_clock::now();
  stop = true;
  caller.join();
  EXPECT_LT(MsSince(stopped), 2000);
  EXPECT_EQ(s, platform::kInvalidSocket);
}

TEST_F(SocketWinTest, AnsweredConnectionIsMadeWithAStopThatStaysClear)
{
  uint16_t port = 0;
  const SOCKET listener = ListenOnLoopback(port);
  ASSERT_NE(listener, INVALID_SOCKET);
  const platform::Socket s = sockets_.Connect("127.0.0.1", port, 5000, [] { return false; });
  ASSERT_NE(s, platform::kInvalidSocket);
  SOCKET accepted = accept(listener, nullptr, nullptr);
  ASSERT_NE(accepted, INVALID_SOCKET);
  EXPECT_EQ(sockets_.Send(s, "ping", 4), 4);
  char buf[8] = {};
  EXPECT_EQ(recv(accepted, buf, sizeof buf, 0), 4);
  sockets_.Close(s);
  closesocket(accepted);
  closesocket(listener);
}

// The peer sends, then closes its side in order or resets the connection;
// the client receives as the HTTP client does (what is waiting at once,
// else after a wait). The bytes come first either way; then a close reads
// as 0 and a reset as an error, never as a close.
TEST_F(SocketWinTest, APeersResetIsAnErrorAfterItsBytesNotAClose)
{
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    uint16_t port = 0;
    const SOCKET listener = ListenOnLoopback(port);
    ASSERT_NE(listener, INVALID_SOCKET);
    const platform::Socket s = sockets_.Connect("127.0.0.1", port, 5000);
    ASSERT_NE(s, platform::kInvalidSocket);
    SOCKET peer = accept(listener, nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);
    ASSERT_EQ(send(peer, "HTTP/1.1 200 OK\r\n\r\nsetu", 23, 0), 23);
    if (reset) {
      const linger abortive{1, 0};
      setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
    } else {
      shutdown(peer, SD_SEND);
    }
    closesocket(peer);

    std::string got;
    int32_t last = 0;
    for (int turn = 0; turn < 100; ++turn) {
      char buf[64];
      int32_t n = sockets_.RecvIfReady(s, buf, sizeof buf);
      if (n == platform::Sockets::kWouldBlock) {
        if (sockets_.WaitReadableMs(s, 5000) != 1) {
          last = -3;  // no end within the wait
          break;
        }
        n = sockets_.Recv(s, buf, sizeof buf);
      }
      last = n;
      if (n < 1) break;
      got.append(buf, static_cast<size_t>(n));
    }
    // A reset may take the bytes that were still waiting with it.
    if (!reset) {
      EXPECT_EQ(got, "HTTP/1.1 200 OK\r\n\r\nsetu");
    }
    EXPECT_EQ(last, reset ? -1 : 0);
    sockets_.Close(s);
    closesocket(listener);
  }
}

}  // namespace
}  // namespace qv
