/*
 * Tests for the HTTP client entry points SendHttpRequest and PostUploadFile, and for the platform
 * socket layer beneath them. Most tests install a scripted socket layer with HttpInstallSockets
 * for one scope; that layer replays canned reply pieces and records what the client resolved,
 * connected, sent, received and closed. Other tests run a loopback peer thread (HttpTestPeer,
 * HttpStallingPeer, HttpDroppingListener) or a fake clock with slow-line sockets. The replacement
 * global operator new records large heap blocks taken on the calling thread while two thread_local
 * globals allow it, so one test can tell which request buffer the client chose. The checks cover
 * exact request bytes, refused arguments, 1024-byte send pieces, reply framing, the capacity rule,
 * idle timeout, deadline, stop callback and floor rate.
 */
#include "core/http.h"

#include "core/httpaddress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/http_fake_sockets.h"
#include "support/http_test_peer.h"

// Heap blocks of 100,000 bytes or more taken on this thread while tracking is
// on: shows which request buffer the client chose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// Set only around the one call under test. Being thread_local, it leaves allocations made by peer
// threads or by the test framework on other threads unrecorded.
thread_local bool gTrackLargeBlocks = false;
// Receives the recorded sizes. A null pointer disables recording even while the flag is set.
thread_local std::vector<size_t>* gLargeBlocks = nullptr;
}  // namespace

void* operator new(size_t size)
{
  // Only blocks of 100,000 bytes or more are recorded. That is below the 102,400-byte extra room
  // of the long-request buffer checked further down, so small strings and vectors never appear in
  // the list.
  if (gTrackLargeBlocks && gLargeBlocks != nullptr && size >= 100000) {
    // The flag is dropped during push_back because growing the vector calls this same operator
    // new. Without this, a large enough growth would be recorded, or would re-enter this branch.
    gTrackLargeBlocks = false;
    gLargeBlocks->push_back(size);
    gTrackLargeBlocks = true;
  }
  // malloc(0) may return null, so a zero-size request asks for one byte. A successful new then
  // never yields null.
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  // A replaced operator new must throw on failure rather than return null.
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
  // Pairs with the malloc in operator new. Every block from the replaced new is released here.
  std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
  // The sized form ignores the size and frees like the unsized one.
  std::free(p);
}

namespace qv {
namespace {

using test::HttpInstallSockets;
using test::HttpScriptedSockets;
using test::HttpTestPeer;

// A head with no length and no chunking, so whatever follows it is a close-delimited body. The
// scripted layer ends such a reply with a close, so appending "ok" gives a result of 2 and "body"
// gives 4.
const std::string kOkHead = "HTTP/1.1 200 OK\r\n\r\n";  // 19 bytes

// GET with no body. The result is the body length copied to the start of reply, 0 on any failure.
// The timeout is the idle timeout in seconds, as IdleTimeoutEndsTheReplyWithWhatArrived shows with
// a value of 1.
int32_t Get(const std::string& url, char* reply, int32_t capacity, int32_t timeout = 5)
{
  return SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply, capacity, timeout, kHttpGet);
}

std::string GetBody(const std::string& url, int32_t capacity = 10240, int32_t timeout = 5)
{
  // Zero-filled, so a failed request, which returns 0, yields an empty string.
  std::vector<char> reply(static_cast<size_t>(capacity), 0);
  const int32_t n = Get(url, reply.data(), capacity, timeout);
  return std::string(reply.data(), static_cast<size_t>(n));
}

// ---- Socket layer --------------------------------------------------------

TEST(HttpSockets, ResolveConnectSendAndReceiveOnLoopback)
{
  platform::Sockets& sockets = platform::SystemSockets();
  // Both a dotted address and a name must come back in dotted form.
  for (const char* name : {"127.0.0.1", "localhost"}) {
    char dotted[16] = {};
    ASSERT_TRUE(sockets.ResolveHostIPv4(name, dotted, sizeof dotted)) << name;
    EXPECT_STREQ(dotted, "127.0.0.1");
  }
  char small[9] = "unchangd";
  EXPECT_FALSE(sockets.ResolveHostIPv4("127.0.0.1", small, sizeof small));  // needs 10 bytes
  EXPECT_STREQ(small, "unchangd");
  EXPECT_FALSE(sockets.ResolveHostIPv4("", small, sizeof small));

  // A loopback port the helper provides for refused connections.
  const uint16_t closed = test::HttpClosedPort();
  // Both an immediate attempt (0 ms) and a timed one must report the refusal as kInvalidSocket.
  for (const int32_t timeoutMs : {0, 500})
    EXPECT_EQ(sockets.Connect("127.0.0.1", closed, timeoutMs), platform::kInvalidSocket) << timeoutMs;
  // Connect takes an address string; text that is not an address fails instead of being looked up.
  EXPECT_EQ(sockets.Connect("not an address", 80, 0), platform::kInvalidSocket);

  // The peer holds its reply back for the step's delay, so the not-ready checks below run before
  // anything has arrived.
  HttpTestPeer peer({{"pong", 300}});
  const platform::Socket s = sockets.Connect("127.0.0.1", peer.Port(), 500);
  ASSERT_NE(s, platform::kInvalidSocket);
  const std::string request = "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(sockets.Send(s, request.data(), static_cast<int32_t>(request.size())),
            static_cast<int32_t>(request.size()));
  char buf[16];
  // Nothing has arrived yet, so RecvIfReady reports kWouldBlock instead of blocking or returning
  // 0.
  EXPECT_EQ(sockets.RecvIfReady(s, buf, sizeof buf), platform::Sockets::kWouldBlock);
  // A zero wait only polls: 0 means not readable.
  EXPECT_EQ(sockets.WaitReadable(s, 0), 0);
  // The wait returns 1 once the delayed reply arrives.
  ASSERT_EQ(sockets.WaitReadable(s, 5), 1);
  std::string got;
  // Recv returns a positive count per piece and 0 at the peer's orderly close, which ends the
  // loop.
  for (int32_t n; (n = sockets.Recv(s, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, "pong");
  // After the close, RecvIfReady returns 0, distinct from kWouldBlock, so a caller can tell an
  // ended stream from an empty one.
  EXPECT_EQ(sockets.RecvIfReady(s, buf, sizeof buf), 0);  // closed by the peer
  sockets.Close(s);
  // The peer recorded exactly the bytes sent, with nothing added by the socket layer.
  EXPECT_EQ(peer.Received(), request);
}

// ---- Request bytes -----------------------------------------------------

// One request through a scripted layer that answers "body", and what the
// client did on it.
struct ScriptedExchange {
  // The reply body as the client copied it out, truncated to the returned length.
  std::string body;
  // Every byte the client passed to Send, in order.
  std::string sent;
  // The name handed to the resolver; empty if no lookup happened.
  std::string resolvedHost;
  // Stays -1 when the client never called Connect.
  int connectPort = -1;
  // Counts Close calls; a request that opened a socket is expected to close it exactly once.
  int closeCount = 0;
};

// A fresh scripted layer per call keeps recorded state from leaking between cases. A null body is
// passed with length 0.
ScriptedExchange ExchangeWithScript(const char* url, const char* body, int32_t method)
{
  HttpScriptedSockets sockets;
  sockets.pieces = {kOkHead + "body"};
  // The scripted layer stays installed until this object leaves scope at the end of the function.
  HttpInstallSockets installed(&sockets);
  // 64 bytes keep the 23-byte raw reply (19-byte head plus "body") below the capacity.
  char reply[64] = {};
  const int32_t n = SendHttpRequest(url, static_cast<int32_t>(std::strlen(url)), body,
                                    body ? static_cast<int32_t>(std::strlen(body)) : 0, reply, 64, 5, method);
  // Copies the recorded state out before the scripted layer is destroyed.
  return {std::string(reply, static_cast<size_t>(n)), sockets.sent, sockets.resolvedHost, sockets.connectPort,
          sockets.closeCount};
}

// Header order is fixed: Accept, Connection, User-Agent, then Content-Type for POST only, then
// Host and Content-Length. The Host line keeps the name's case and drops an explicit port 80.
// Leading zeros in a port are dropped ("00081" becomes 81). Any scheme text before "://" is
// accepted, and a space in the query is sent unescaped.
TEST(HttpRequest, GetAndPostAreWrittenByteForByte)
{
  struct {
    const char* url;
    const char* body;
    int32_t method;
    const char* expected;
  } cases[] = {
      {"scheme://host", nullptr, kHttpGet,
       "GET / HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nUser-Agent: Vekton\r\nHost: host\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"scheme://host:8080/x", nullptr, kHttpGet,
       "GET /x HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nUser-Agent: Vekton\r\nHost: host:8080\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"scheme://Host.Example:80/x?a=b c", nullptr, kHttpGet,
       "GET /x?a=b c HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nUser-Agent: Vekton\r\n"
       "Host: Host.Example\r\nContent-Length: 0\r\n\r\n"},
      // A GET never carries a body, whatever the caller passes.
      {"h:00081/g", "ignored", kHttpGet,
       "GET /g HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nUser-Agent: Vekton\r\nHost: h:81\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"http://h/help.php?intOpt=2", "a=1&b=2", kHttpPost,
       "POST /help.php?intOpt=2 HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nUser-Agent: Vekton\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nHost: h\r\nContent-Length: 7\r\n\r\na=1&b=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ScriptedExchange e = ExchangeWithScript(c.url, c.body, c.method);
    EXPECT_EQ(e.body, "body");
    EXPECT_EQ(e.sent, c.expected);
    // One Close per request, on success too.
    EXPECT_EQ(e.closeCount, 1);
  }
}

// Every form of address a driver row may name reaches its host and port and
// sends its path and query, whatever is left out.
TEST(HttpRequest, EveryAddressSendsItsPathAndQuery)
{
  // requestLine is the first line of the request; host and port are what the resolver and Connect
  // saw.
  struct {
    const char* url;
    const char* host;
    int port;
    const char* requestLine;
  } cases[] = {
      {"http://h", "h", 80, "GET / HTTP/1.1"},
      {"http://h:8080", "h", 8080, "GET / HTTP/1.1"},
      {"https://h:443", "h", 443, "GET / HTTP/1.1"},
      {"http://h?k=v", "h", 80, "GET /?k=v HTTP/1.1"},
      {"http://h:8080?intOpt=6&driverpackrid=7", "h", 8080, "GET /?intOpt=6&driverpackrid=7 HTTP/1.1"},
      {"h", "h", 80, "GET / HTTP/1.1"},
      {"h?intOpt=6&driverpackrid=7", "h", 80, "GET /?intOpt=6&driverpackrid=7 HTTP/1.1"},
      {"h:8080", "h", 8080, "GET / HTTP/1.1"},
      {"h:8080?intOpt=6", "h", 8080, "GET /?intOpt=6 HTTP/1.1"},
      {"127.0.0.1:8780?intOpt=2&x=/y", "127.0.0.1", 8780, "GET /?intOpt=2&x=/y HTTP/1.1"},
      {"http://h//x", "h", 80, "GET //x HTTP/1.1"},
      {"http://h/a/b?x=1", "h", 80, "GET /a/b?x=1 HTTP/1.1"},
      {"h/p?q", "h", 80, "GET /p?q HTTP/1.1"},
      {"h:81/download.php?intOpt=5", "h", 81, "GET /download.php?intOpt=5 HTTP/1.1"},
      {"http://h/p?q#frag", "h", 80, "GET /p?q HTTP/1.1"},
      {"http://h#frag?q", "h", 80, "GET / HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ScriptedExchange e = ExchangeWithScript(c.url, nullptr, kHttpGet);
    EXPECT_EQ(e.body, "body");
    EXPECT_EQ(e.resolvedHost, c.host);
    EXPECT_EQ(e.connectPort, c.port);
    // The request line is everything before the first CRLF.
    EXPECT_EQ(e.sent.substr(0, e.sent.find("\r\n")), c.requestLine);
    // Builds the expected Host line, with the port only when it is not 80. For example, h and 8080
    // give "\r\nHost: h:8080\r\n".
    const std::string hostLine = std::string("\r\nHost: ") + c.host +
                                 (c.port == 80 ? std::string() : ":" + std::to_string(c.port)) + "\r\n";
    EXPECT_NE(e.sent.find(hostLine), std::string::npos) << e.sent;
  }
}

TEST(HttpRequest, TheRealSocketCarriesTheRequestAndTheReply)
{
  // A real loopback exchange with a declared length of 5, so the body ends without waiting for the
  // close.
  HttpTestPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}});
  // Percent escapes, including %00, and a raw space in the query must reach the peer unchanged.
  const std::string url = peer.Url("/dldrivers.php?intOpt=1&hwId=PCI%5CVEN%00&k32=10.0 (Win)");
  EXPECT_EQ(GetBody(url), "hello");
  // Host carries the peer's port because it is not 80.
  EXPECT_EQ(peer.Received(),
            "GET /dldrivers.php?intOpt=1&hwId=PCI%5CVEN%00&k32=10.0 (Win) HTTP/1.1\r\n"
            "Accept: */*\r\nConnection: close\r\nUser-Agent: Vekton\r\nHost: 127.0.0.1:" +
                std::to_string(peer.Port()) + "\r\nContent-Length: 0\r\n\r\n");
}

// Each row is refused before any socket work: null URL, zero or negative URL length, null reply,
// zero or negative capacity, port 0, a port above 65535, a port of six digits or with a letter, no
// host, or an empty authority after the scheme.
TEST(HttpRequest, RefusedArgumentsAndBadAuthoritiesSendNothing)
{
  char reply[64];
  const char data[] = "x";
  struct {
    const char* url;
    int32_t urlLen;
    char* reply;
    int32_t capacity;
  } cases[] = {{nullptr, 5, reply, 64},
               {"h/x", 0, reply, 64},
               {"h/x", -1, reply, 64},
               {"h/x", 3, nullptr, 64},
               {"h/x", 3, reply, 0},
               {"h/x", 3, reply, -3},
               {"http://h:0/", 11, reply, 64},
               {"http://h:65536/", 15, reply, 64},
               {"http://h:123456/", 16, reply, 64},
               {"http://h:8a/", 12, reply, 64},
               {"/x", 2, reply, 64},
               {"http:///x", 9, reply, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url ? c.url : "(null)");
    HttpScriptedSockets sockets;
    sockets.pieces = {kOkHead + "body"};
    HttpInstallSockets installed(&sockets);
    // Both entry points apply the same argument and authority checks.
    EXPECT_EQ(SendHttpRequest(c.url, c.urlLen, nullptr, 0, c.reply, c.capacity, 5, kHttpGet), 0);
    EXPECT_EQ(PostUploadFile(c.url, c.urlLen, data, 1, "1", 1, c.reply, c.capacity, 5), 0);
    // Zero connects shows the refusal came before resolving and connecting, not from a failed
    // exchange.
    EXPECT_EQ(sockets.connectCount, 0);
    EXPECT_TRUE(sockets.sent.empty());
  }
  HttpScriptedSockets sockets;
  HttpInstallSockets installed(&sockets);
  // An upload also needs non-null data.
  EXPECT_EQ(PostUploadFile("h/x", 3, nullptr, 1, "1", 1, reply, 64, 5), 0);
  // A data length of zero is refused as well.
  EXPECT_EQ(PostUploadFile("h/x", 3, data, 0, "1", 1, reply, 64, 5), 0);
  // No time left: nothing is sent.
  EXPECT_EQ(SendHttpRequest("h/x", 3, nullptr, 0, reply, 64, 5, kHttpGet, HttpLimits{0}), 0);
  // The zero-millisecond limit has the same effect on an upload.
  EXPECT_EQ(PostUploadFile("h/x", 3, data, 1, "1", 1, reply, 64, 5, {}, HttpLimits(0)), 0);
  // The four calls above share one scripted layer, and none of them connected.
  EXPECT_EQ(sockets.connectCount, 0);
}

// A driver-list query of 2,100 bytes once went out cut to 2,047, mid-ID and
// without the facts behind it; the service answered it as a normal query.
TEST(HttpRequest, TargetLongerThanTheLimitFailsUnsentAndIsNeverCut)
{
  // A target exactly kHttpTargetMax bytes long goes out whole. One byte more, or 2,100 bytes,
  // fails with nothing sent, for both GET and upload.
  const std::string data = "payload";
  for (const bool post : {false, true}) {
    for (const auto& [targetSize, sent] :
         {std::pair{size_t{kHttpTargetMax}, true}, {size_t{kHttpTargetMax} + 1, false}, {size_t{2100}, false}}) {
      SCOPED_TRACE(std::string(post ? "upload " : "get ") + std::to_string(targetSize));
      // "/dldrivers.php?hwId=" is 20 bytes and "&bit=" is 5, so targetSize - 25 fill bytes give a
      // target of exactly targetSize.
      const std::string target = "/dldrivers.php?hwId=" + std::string(targetSize - 25, 'I') + "&bit=";
      ASSERT_EQ(target.size(), targetSize);
      // Only the path and query count toward the limit; the scheme and "h:81" do not.
      const std::string url = "http://h:81" + target;
      HttpScriptedSockets sockets;
      sockets.pieces = {kOkHead + "ok"};
      HttpInstallSockets installed(&sockets);
      char reply[64];
      const int32_t n =
          post ? PostUploadFile(url.data(), static_cast<int32_t>(url.size()), data.data(), 7, "1", 1, reply, 64, 5)
               : SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply, 64, 5, kHttpGet);
      // 2 is the length of the body "ok".
      EXPECT_EQ(n, sent ? 2 : 0);
      EXPECT_EQ(sockets.connectCount, sent ? 1 : 0);
      if (sent) {
        // A target that fits is sent uncut on the request line.
        EXPECT_EQ(sockets.sent.substr(0, sockets.sent.find("\r\n")),
                  std::string(post ? "POST " : "GET ") + target + " HTTP/1.1");
      } else {
        EXPECT_EQ(sockets.sent, "");
      }
    }
  }
}

TEST(HttpRequest, UnresolvedHostOrFailedConnectGivesZero)
{
  for (const bool resolves : {false, true}) {
    HttpScriptedSockets sockets;
    sockets.resolves = resolves;
    sockets.connects = false;
    sockets.pieces = {kOkHead + "body"};
    HttpInstallSockets installed(&sockets);
    char reply[64];
    EXPECT_EQ(Get("http://nowhere.invalid:81/x", reply, 64), 0);
    EXPECT_EQ(sockets.resolvedHost, "nowhere.invalid");
    // No bytes go out on either failure.
    EXPECT_TRUE(sockets.sent.empty());
    EXPECT_EQ(sockets.connectAddress, resolves ? "127.0.0.1" : "");
    // No socket was opened, so nothing is closed.
    EXPECT_EQ(sockets.closeCount, 0);
  }
  // A real refused connection.
  char reply[64];
  // Over real sockets, a refused connect also yields 0.
  EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(test::HttpClosedPort()) + "/", reply, 64), 0);
}

// Returns a body that makes the whole POST exactly total bytes, with url set to match. The head
// template is 152 bytes, and its "0000" stands for a four-digit Content-Length. With total 2500
// the body is 2,348 bytes, whose length has four digits, so the arithmetic holds.
std::string PostOfTotalLength(size_t total, std::string& url)
{
  url = "http://h/p";
  const std::string head =
      "POST /p HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nUser-Agent: Vekton\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nHost: h\r\nContent-Length: 0000\r\n\r\n";
  return std::string(total - head.size(), 'b');
}

TEST(HttpRequest, SentInPiecesOf1024AndStopsAtAFailedSend)
{
  std::string url;
  // The 2,500 bytes should leave as 1024 + 1024 + 452.
  const std::string body = PostOfTotalLength(2500, url);
  {
    HttpScriptedSockets sockets;
    sockets.pieces = {kOkHead + "ok"};
    HttpInstallSockets installed(&sockets);
    char reply[64];
    EXPECT_EQ(SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), body.data(),
                              static_cast<int32_t>(body.size()), reply, 64, 5, kHttpPost),
              2);
    EXPECT_EQ(sockets.sent.size(), 2500u);
    // Head and body go out as one stream cut into 1024-byte pieces; the head is not sent on its
    // own first.
    EXPECT_EQ(sockets.sendSizes, (std::vector<int32_t>{1024, 1024, 452}));
  }
  // failSendCall is the zero-based index of the Send the script fails.
  for (int failing : {0, 1, 2}) {
    HttpScriptedSockets sockets;
    sockets.pieces = {kOkHead + "ok"};
    sockets.failSendCall = failing;
    HttpInstallSockets installed(&sockets);
    char reply[64];
    EXPECT_EQ(SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), body.data(),
                              static_cast<int32_t>(body.size()), reply, 64, 5, kHttpPost),
              0);
    // The failed call is recorded and no later piece is tried: failing at 1 leaves exactly 2
    // sizes.
    EXPECT_EQ(sockets.sendSizes.size(), static_cast<size_t>(failing + 1)) << failing;
    // After a failed send the client never waits for a reply.
    EXPECT_EQ(sockets.recvCount, 0);
    // The socket is still closed once on the failure path.
    EXPECT_EQ(sockets.closeCount, 1);
  }
}

// With the 10-byte URL, a body of 3,062 makes 3,072 bytes and needs no large heap block. At 3,073
// bytes the client takes one block of URL plus body plus 102,400 bytes, so 10 + 40,000 gives
// 142,410.
TEST(HttpRequest, LongUrlPlusBodyTakesItsOwnBufferFrom3073Bytes)
{
  // URL "http://h/p" is 10 bytes.
  for (const auto& [bodySize, heapSize] :
       {std::pair<size_t, size_t>{3062, 0}, {3063, 3073 + 102400}, {40000, 40010 + 102400}}) {
    SCOPED_TRACE(bodySize);
    const std::string url = "http://h/p";
    const std::string body(bodySize, 'q');
    HttpScriptedSockets sockets;
    sockets.pieces = {kOkHead + "ok"};
    HttpInstallSockets installed(&sockets);
    std::vector<size_t> blocks;
    char reply[64];
    // Tracking spans only this call on this thread and is switched off before blocks goes out of
    // scope.
    gLargeBlocks = &blocks;
    gTrackLargeBlocks = true;
    const int32_t n = SendHttpRequest(url.data(), 10, body.data(), static_cast<int32_t>(body.size()), reply, 64, 5,
                                      kHttpPost);
    gTrackLargeBlocks = false;
    gLargeBlocks = nullptr;
    EXPECT_EQ(n, 2);
    ASSERT_GT(sockets.sent.size(), body.size());
    // The body is the last thing sent and arrives intact whichever buffer carried it.
    EXPECT_EQ(sockets.sent.substr(sockets.sent.size() - body.size()), body);
    // The declared length equals the body size and sits directly before the blank line.
    EXPECT_NE(sockets.sent.find("Content-Length: " + std::to_string(bodySize) + "\r\n\r\n"), std::string::npos);
    if (heapSize == 0) {
      EXPECT_TRUE(blocks.empty());
    } else {
      // Exactly one large block was taken, so the request was not copied a second time.
      EXPECT_EQ(blocks, std::vector<size_t>{heapSize});
    }
  }
}

// ---- Receiving ----------------------------------------------------------

// A driver list of 14 items, about 12.4 KB with its head: the reply of the
// issue that came back, in a 10,240-byte buffer, as a shorter valid list.
std::string FourteenItemList()
{
  // Each item is 885 bytes (19 + 4 + 18 + 820 + 24), so the 14 items alone come to 12,390 bytes,
  // more than a 10,240-byte buffer holds.
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Document>";
  for (int i = 0; i < 14; ++i)
    body += "<DriverItem><DPRid>" + std::to_string(1001 + i) + "</DPRid><Language>" + std::string(820, 'L') +
            "</Language></DriverItem>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body + "</Document>";
}

// Cuts bytes into consecutive pieces of size bytes, the last possibly shorter. An empty input
// gives no pieces.
std::vector<std::string> Segments(const std::string& bytes, size_t size)
{
  std::vector<std::string> pieces;
  for (size_t at = 0; at < bytes.size(); at += size)
    pieces.push_back(bytes.substr(at, size));
  return pieces;
}

// The raw reply, head included, must stay strictly below the capacity. With a 59-byte first piece,
// 40 more bytes make 99 and pass at capacity 100, while 41 more make 100 and fail. Once a reply
// has overflowed, later pieces cannot rescue it.
TEST(HttpReceive, AReplyThatDoesNotFitBelowTheCapacityFailsWhole)
{
  const std::string first = kOkHead + std::string(40, 'a');  // 59 bytes
  const std::string list = FourteenItemList();
  ASSERT_GT(list.size(), 12300u);
  struct {
    const char* name;
    int32_t capacity;
    std::vector<std::string> pieces;
    std::string body;
  } cases[] = {
      {"second piece fits below capacity",
       100,
       {first, std::string(40, 'b')},
       std::string(40, 'a') + std::string(40, 'b')},
      {"second piece reaches capacity", 100, {first, std::string(41, 'b')}, ""},
      {"later smaller piece after one that does not fit", 100, {first, std::string(41, 'b'), std::string(40, 'c')}, ""},
      {"first piece reaches capacity", 59, {first}, ""},
      {"first piece one below capacity", 60, {first}, std::string(40, 'a')},
      {"one byte too many at the end", 100, {first, std::string(40, 'b'), "c"}, ""},
      {"piece larger than one receive", 20000, {kOkHead + std::string(9000, 'z')}, std::string(9000, 'z')},
      {"14-item list in 1,460-byte segments", 10240, Segments(list, 1460), ""},
      {"14-item list in 4,096-byte segments", 10240, Segments(list, 4096), ""},
      {"14-item list whole", 10240, {list}, ""},
      {"14-item list fits a larger buffer", 16384, Segments(list, 1460), list.substr(list.find("<?xml"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpScriptedSockets sockets;
    sockets.pieces = c.pieces;
    HttpInstallSockets installed(&sockets);
    // 64 guard bytes of 0x5A past the capacity reveal any write beyond it.
    std::vector<char> reply(static_cast<size_t>(c.capacity) + 64, '\x5A');
    const int32_t n = Get("http://h/x", reply.data(), c.capacity);
    EXPECT_EQ(std::string(reply.data(), static_cast<size_t>(n)), c.body);
    // Every guard byte must be untouched, whether the request succeeded or failed.
    for (size_t i = static_cast<size_t>(c.capacity); i < reply.size(); ++i)
      ASSERT_EQ(reply[i], '\x5A') << "written past the capacity at " << i;
    // Each receive asks for no more than fits below the capacity, or for
    // one 4,096-byte piece into the piece area.
    for (size_t i = 0; i < sockets.recvCapacities.size(); ++i)
      EXPECT_TRUE(sockets.recvCapacities[i] == 4096 || sockets.recvCapacities[i] < c.capacity) << i;
  }
}

// 19 + 9,000 = 9,019 raw bytes, so 9,020 is the smallest capacity that keeps the reply strictly
// below it. 9,018 and 9,019 fail for every way of cutting the pieces.
TEST(HttpReceive, ReplyLargerThanTheCapacityFailsWhateverItsPieces)
{
  // 19 head bytes and 9,000 body bytes: they fit a capacity of 9,020 and
  // no smaller one, however the peer cuts them up.
  std::string body(9000, ' ');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + i % 26);
  const std::string raw = kOkHead + body;
  // Segment sizes include the whole reply, 1,460 and 4,096 bytes, and 1,000 bytes, which cuts into
  // the head.
  for (const size_t segment : {raw.size(), size_t{1460}, size_t{4096}, size_t{1000}}) {
    for (const int32_t capacity : {4097, 5000, 8192, 9018, 9019, 9020, 12000}) {
      SCOPED_TRACE(std::to_string(segment) + " into " + std::to_string(capacity));
      HttpScriptedSockets sockets;
      sockets.pieces = Segments(raw, segment);
      HttpInstallSockets installed(&sockets);
      std::vector<char> reply(static_cast<size_t>(capacity) + 64, '\x5A');
      const int32_t n = Get("http://h/x", reply.data(), capacity);
      EXPECT_EQ(std::string(reply.data(), static_cast<size_t>(n)), capacity >= 9020 ? body : "");
      for (size_t i = static_cast<size_t>(capacity); i < reply.size(); ++i)
        ASSERT_EQ(reply[i], '\x5A');
      // Failure by overflow still closes the socket once.
      EXPECT_EQ(sockets.closeCount, 1);
    }
  }
  // Over a real connection, for both operations.
  const std::string list = FourteenItemList();
  // The same rule over real sockets: the list of more than 12,300 bytes fails at 10,240 and fits
  // at 16,384, for GET and upload alike.
  for (const bool post : {false, true}) {
    for (const int32_t capacity : {10240, 16384}) {
      SCOPED_TRACE(std::string(post ? "upload into " : "get into ") + std::to_string(capacity));
      std::vector<HttpTestPeer::Step> steps;
      for (const std::string& piece : Segments(list, 1460))
        steps.push_back({piece});
      HttpTestPeer peer(steps);
      const std::string url = peer.Url("/dldrivers.php");
      std::vector<char> reply(static_cast<size_t>(capacity), 0);
      // Upload of one byte named "0".
      const int32_t n = post ? PostUploadFile(url.data(), static_cast<int32_t>(url.size()), "d", 1, "0", 1,
                                              reply.data(), capacity, 5)
                             : Get(url, reply.data(), capacity);
      EXPECT_EQ(std::string(reply.data(), static_cast<size_t>(n)),
                capacity == 16384 ? list.substr(list.find("<?xml")) : "");
    }
  }
}

// The raw reply is received into the caller's buffer and the body is then moved down over the
// head. No terminator is written after it, so the byte after the body is whatever the raw reply
// left there.
TEST(HttpReceive, BodyIsMovedToTheStartWithoutATerminator)
{
  HttpScriptedSockets sockets;
  sockets.pieces = {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nbody!"};
  HttpInstallSockets installed(&sockets);
  char reply[64];
  std::memset(reply, '#', sizeof reply);
  ASSERT_EQ(Get("http://h/x", reply, 64), 5);
  EXPECT_EQ(std::string(reply, 5), "body!");
  // Index 5 of "HTTP/1.1" is the '1'.
  EXPECT_EQ(reply[5], '1');  // left from the raw reply ("HTTP/1.1 ...")
}

// The status code does not decide success: 404, 500 and 302 still yield their bodies. Only a
// missing status line yields 0.
TEST(HttpReceive, AnyStatusLineYieldsItsBody)
{
  for (const auto& [status, body] : {std::pair{"HTTP/1.1 404 Not Found", "the body"},
                                     {"HTTP/1.1 500 Internal Server Error", "the body"},
                                     {"HTTP/1.0 302 Found", "the body"},
                                     // Without a status line there is no telling a head from a body.
                                     {"garbage", ""}}) {
    SCOPED_TRACE(status);
    HttpTestPeer peer({{std::string(status) + "\r\nContent-Type: text/plain\r\n\r\nthe body"}});
    EXPECT_EQ(GetBody(peer.Url("/x")), body);
  }
}

// In order: a peer that sends nothing, a head never ended by a blank line, and a head with an
// empty body. Each yields 0.
TEST(HttpReceive, NoReplyNoHeadEndOrEmptyBodyGiveZero)
{
  const std::vector<std::vector<HttpTestPeer::Step>> replies = {
      {}, {{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nbody"}}, {{"HTTP/1.1 200 OK\r\n\r\n"}}};
  for (const auto& steps : replies) {
    HttpTestPeer peer(steps);
    EXPECT_EQ(GetBody(peer.Url("/")), "");
  }
}

TEST(HttpReceive, IdleTimeoutEndsTheReplyWithWhatArrived)
{
  // The second piece comes 200 ms after the first, and the peer keeps the connection open long
  // after that, so only the idle timeout can end this close-delimited reply.
  HttpTestPeer peer({{"HTTP/1.1 200 OK\r\n\r\npart one"}, {" and two", 200}}, 3000);
  const auto start = std::chrono::steady_clock::now();
  // An idle timeout of 1 second keeps both pieces. A reply that declares no length ends at the
  // silence with what arrived.
  EXPECT_EQ(GetBody(peer.Url("/"), 10240, 1), "part one and two");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Finishing at or after 1 s and before 2.9 s shows the idle timeout ended it rather than the
  // peer's close.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2900));
  peer.Received();
}

// Replies that had begun when we cut them off, in every framing: none of
// them is known to be whole.
const std::string kCutReplies[] = {
    kOkHead + "setu",
    "HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\nsetu",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nsetu\r\n",
};

// A reply without end: a peer that trickles a byte every 20 ms never lets
// the idle timeout fire, a silent one outlasts it. The deadline ends either
// request, for both operations, and the request fails: what arrived may be
// a name or a size cut short.
TEST(HttpReceive, DeadlineFailsAReplyThatTricklesOrStaysSilent)
{
  // 500 ms is far below the 60-second idle timeout, so only the deadline can end these requests.
  constexpr int32_t kDeadlineMs = 500;
  constexpr int32_t kIdleSeconds = 60;
  const std::string data(100, 'd');
  for (const std::string& begun : kCutReplies) {
    for (const bool post : {false, true}) {
      for (const char* trickle : {"x", ""}) {
        SCOPED_TRACE(begun + (post ? " | upload, " : " | get, ") + (*trickle ? "trickling" : "silent"));
        // The peer answers every request with the begun bytes, then repeats the trickle text every
        // 20 ms; an empty trickle leaves it silent.
        test::HttpStallingPeer peer(
            [&](const std::string&) {
              return test::HttpStallingPeer::Stall{begun, trickle};
            },
            20);
        const std::string url = peer.Url("/help.php");
        std::vector<char> reply(10240, 0);
        const auto start = std::chrono::steady_clock::now();
        const int32_t n = post ? PostUploadFile(url.data(), static_cast<int32_t>(url.size()), data.data(), 100, "0", 1,
                                                reply.data(), 10240, kIdleSeconds, {}, HttpLimits{kDeadlineMs})
                               : SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply.data(),
                                                 10240, kIdleSeconds, kHttpGet, HttpLimits{kDeadlineMs});
        // Ten deadlines give room for scheduling while still ruling out the idle timeout.
        EXPECT_LT(test::MsSince(start), 10 * kDeadlineMs);
        // Streams what did arrive when the check fails; n is clamped so a negative value cannot
        // become a huge length.
        EXPECT_EQ(n, 0) << std::string(reply.data(), static_cast<size_t>(n > 0 ? n : 0));
        // The failed request was sent once and not retried.
        ASSERT_EQ(peer.Requests().size(), 1u);
      }
    }
  }
}

// The stop flag ends a request another thread is in, long before its idle
// timeout or deadline, and the request fails, whatever had arrived; a flag
// that stays clear changes nothing.
TEST(HttpReceive, StopFlagEndsAWaitingRequestSoonAndFailsIt)
{
  for (const std::string& begun : kCutReplies) {
    for (const char* trickle : {"x", ""}) {
      SCOPED_TRACE(begun + (*trickle ? " | trickling" : " | silent"));
      test::HttpStallingPeer peer(
          [&](const std::string&) {
            return test::HttpStallingPeer::Stall{begun, trickle};
          },
          20, 30000);
      const std::string url = peer.Url("/download.php?intOpt=3");
      std::vector<char> reply(10240, 0);
      std::atomic<bool> stop{false};
      std::atomic<bool> returned{false};
      int32_t n = -1;
      // The request runs on its own thread with a 60-second idle timeout and deadline, so only the
      // stop callback can end it within the test.
      std::thread caller([&] {
        n = SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply.data(), 10240, 60, kHttpGet,
                            HttpLimits(60 * 1000, [&stop] { return stop.load(); }));
        returned = true;
      });
      const auto asked = std::chrono::steady_clock::now();
      // Waits up to 10 s until the peer has the request, so the stop lands while the client is
      // receiving, not connecting.
      while (peer.Requests().empty() && test::MsSince(asked) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(peer.Requests().size(), 1u);
      // With those 60-second limits, an early return here would mean something other than the stop
      // ended the request.
      EXPECT_FALSE(returned);
      const auto stopped = std::chrono::steady_clock::now();
      stop = true;
      caller.join();
      // The stop must take effect within 5 s of being set.
      EXPECT_LT(test::MsSince(stopped), 5000);
      // Even a reply that had begun counts as no answer once stopped.
      EXPECT_EQ(n, 0) << std::string(reply.data(), static_cast<size_t>(n > 0 ? n : 0));
    }
  }
  HttpTestPeer whole({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde"}});
  const std::string url = whole.Url("/");
  std::vector<char> reply(64, 0);
  // A stop that keeps returning false, for the case where the request runs to its normal end.
  const std::atomic<bool> clear{false};
  EXPECT_EQ(SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply.data(), 64, 60, kHttpGet,
                            HttpLimits(60 * 1000, [&clear] { return clear.load(); })),
            5);
  EXPECT_EQ(std::string(reply.data(), 5), "abcde");
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// An interim 1xx head, which is skipped before the final reply's head.
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string kEarlyHints = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";

// A reply whole by its own framing (its declared length, its last chunk with
// the trailers and the blank line, or a head that nothing may follow) is not
// waited on until the peer closes or falls silent: a proxy on the way may
// keep the connection open. Bytes the peer sends past it are no part of the
// body.
TEST(HttpReceive, AReplyWholeByItsFramingEndsWithoutWaitingForTheClose)
{
  // Each raw reply is sent once, and the peer then neither sends nor closes for a long time.
  // Ending in under 15 s with a 60-second idle timeout shows the framing alone ended it. A 204
  // carries no body even with a declared length. A 101 upgrade and a transfer coding other than
  // chunked both yield 0.
  const struct {
    const char* name;
    std::string raw;
    std::string body;
  } cases[] = {
      {"declared length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", "abcde"},
      {"declared length, more behind", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcdetail", "abcde"},
      {"last chunk", kChunkedHead + "5\r\nabcde\r\n0\r\n\r\n", "abcde"},
      {"last chunk with trailers", kChunkedHead + "5\r\nabcde\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", "abcde"},
      {"last chunk, more behind", kChunkedHead + "5\r\nabcde\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", "abcde"},
      {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 20\r\n\r\n", ""},
      {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\n", ""},
      {"after an interim head, declared", kContinue + "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", "abcde"},
      {"after two interim heads, chunked", kContinue + kEarlyHints + kChunkedHead + "5\r\nabcde\r\n0\r\n\r\n", "abcde"},
      {"refused: a switch of protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", ""},
      {"refused: a coding we cannot undo", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabcde", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpStallingPeer peer(
        [&](const std::string&) {
          return test::HttpStallingPeer::Stall{c.raw, ""};
        },
        20, 30000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetBody(peer.Url("/"), 10240, 60), c.body);
    EXPECT_LT(test::MsSince(start), 15000);
  }
}

// The same reading when the reply comes in pieces of any size, also one
// byte at a time: the end is found where the framing puts it (no receive
// after it), and a reply that declares no length still ends with the close.
TEST(HttpReceive, TheEndOfAReplyIsFoundWhateverItsPieces)
{
  // framed: a framed reply is done after its last byte with no further receive. A close-delimited
  // one needs one more receive to see the close.
  const struct {
    const char* name;
    std::string raw;
    std::string body;
    bool framed;  // ends without a receive after its last byte
  } cases[] = {
      {"declared", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nWikipedia", "Wikipedia", true},
      {"chunked", kChunkedHead + "4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n", "Wikipedia", true},
      {"chunked with a trailer", kChunkedHead + "9\r\nWikipedia\r\n0\r\nX: y\r\n\r\n", "Wikipedia", true},
      {"chunked, bare LFs", kChunkedHead + "4\nWiki\n5\r\npedia\n0\n\n", "Wikipedia", true},
      {"interim heads, then declared",
       kContinue + kEarlyHints + "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nWikipedia", "Wikipedia", true},
      {"an interim head, then no length", kContinue + kOkHead + "Wikipedia", "Wikipedia", false},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", "", true},
      {"no length", kOkHead + "Wikipedia", "Wikipedia", false},
  };
  for (const auto& c : cases) {
    // Pieces of 1 byte split every delimiter, 7 bytes split at odd places, and the whole size
    // tests a single receive.
    for (const size_t pieceSize : {size_t{1}, size_t{7}, c.raw.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
      HttpScriptedSockets sockets;
      // For example, a raw size of 20 cut into pieces of 7 gives 7, 7 and 6.
      for (size_t at = 0; at < c.raw.size(); at += pieceSize)
        sockets.pieces.push_back(c.raw.substr(at, pieceSize));
      const int pieces = static_cast<int>(sockets.pieces.size());
      HttpInstallSockets installed(&sockets);
      char reply[256];
      EXPECT_EQ(std::string(reply, static_cast<size_t>(Get("http://h/x", reply, 256))), c.body);
      // The extra receive for an unframed reply is the one that returns the close.
      EXPECT_EQ(sockets.recvCount, c.framed ? pieces : pieces + 1);
    }
  }
}

// A receive error (the peer reset the connection) or a wait that fails ends
// a reply as no answer, whatever its framing: only the peer's orderly close
// ends one that declares no length. A reply already whole by its framing
// before the error is kept.
TEST(HttpReceive, AResetOrAFailedWaitFailsTheReply)
{
  // kReset makes a receive fail, kWaitFails makes a wait fail, and kClose is the peer's orderly
  // close; each happens after the last piece.
  enum End { kReset, kWaitFails, kClose };
  const struct {
    const char* name;
    std::string raw;
    End end;
    std::string body;
  } cases[] = {
      {"no length, reset", kOkHead + "setu", kReset, ""},
      {"no length, the wait fails", kOkHead + "setu", kWaitFails, ""},
      {"no length, closed", kOkHead + "setu", kClose, "setu"},
      {"declared, cut by a reset", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nsetu", kReset, ""},
      {"chunked, cut by a reset", kChunkedHead + "4\r\nsetu\r\n", kReset, ""},
      {"chunked, cut by a failed wait", kChunkedHead + "4\r\nsetu\r\n", kWaitFails, ""},
      {"declared, whole before the reset", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsetu", kReset, "setu"},
      {"chunked, whole before the reset", kChunkedHead + "4\r\nsetu\r\n0\r\n\r\n", kReset, "setu"},
  };
  for (const auto& c : cases) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (post ? ", upload" : ", get"));
      HttpScriptedSockets sockets;
      sockets.pieces = {c.raw};
      // Only one of the two failure flags is set per case; neither is set for kClose.
      sockets.resetAfterPieces = c.end == kReset;
      sockets.waitFailsAfterPieces = c.end == kWaitFails;
      HttpInstallSockets installed(&sockets);
      char reply[256];
      const int32_t n = post ? PostUploadFile("http://h/help.php", 17, "d", 1, "0", 1, reply, 256, 60)
                             : Get("http://h/x", reply, 256);
      EXPECT_EQ(std::string(reply, static_cast<size_t>(n)), c.body);
    }
  }
}

// Over the wire: a close-delimited body of 1 MiB that the peer resets half
// way is no answer; the same body ended by an orderly close is.
TEST(HttpReceive, ABodyResetHalfWayOverTheWireFails)
{
  // 1 MiB body in a 4 MiB buffer, so capacity plays no part and only the way the reply ended
  // decides.
  const std::string body(1 << 20, 'b');
  for (const auto end : {HttpTestPeer::End::kReset, HttpTestPeer::End::kClose}) {
    const bool reset = end == HttpTestPeer::End::kReset;
    SCOPED_TRACE(reset ? "reset" : "closed");
    // The reset case sends only the first half of the body before the peer resets.
    const std::string sent = reset ? body.substr(0, body.size() / 2) : body;
    HttpTestPeer peer({{kOkHead + sent}}, 100, end);
    EXPECT_EQ(GetBody(peer.Url("/"), 4 << 20, 60).size(), reset ? 0u : body.size());
  }
}

// A reply that came whole while its caller was busy elsewhere (the stop runs
// a window's messages, and one of them opened another window that stayed
// open past the deadline) is read and kept; a stop that answers true still
// fails the request.
TEST(HttpReceive, AReplyThatCameWhileTheCallerWasBusyIsKeptPastTheDeadline)
{
  // The stop callback, on its first call after the request is out, waits for the peer to finish
  // and close, then moves the fake clock 2 s past the 15-second deadline. A reply already whole,
  // or ended by the close, is still kept. A declared length left short, or a stop returning true,
  // yields 0.
  constexpr int32_t kDeadlineMs = 15000;
  const struct {
    const char* name;
    std::string raw;
    bool stop;
    std::string body;
  } cases[] = {
      {"declared", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", false, "abcde"},
      {"chunked", kChunkedHead + "5\r\nabcde\r\n0\r\n\r\n", false, "abcde"},
      {"no length, the peer closed", kOkHead + "abcde", false, "abcde"},
      {"declared, cut short before the close", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabcde", false, ""},
      {"declared, but the stop came", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake clock moves only through Advance, so the deadline passes without real waiting.
    test::FixedClock clock;
    // Real sockets that count Send calls, letting the callback see that the request has gone out.
    test::HttpCountedSystemSockets sockets;
    HttpInstallSockets installed(&sockets);
    HttpTestPeer peer({{c.raw, 100}});
    bool handled = false;
    HttpLimits limits(kDeadlineMs, [&] {
      // sends > 0 makes the one-time busy spell start only after the request has gone out.
      if (!handled && sockets.sends > 0) {
        // The nested handler, once the request is out: it lasts until the
        // peer has sent all and closed, and past the deadline.
        handled = true;
        peer.Received();
        clock.Advance(kDeadlineMs + 2000);
        return c.stop;
      }
      // After that spell, the callback keeps answering the case's stop value.
      return handled && c.stop;
    });
    const std::string url = peer.Url("/help.php?intOpt=3");
    char reply[256];
    const int32_t n = SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply, 256, 9, kHttpGet,
                                      limits);
    EXPECT_TRUE(handled);
    EXPECT_EQ(std::string(reply, static_cast<size_t>(n)), c.body);
  }
}

// A stopped request asks no name server: a look-up can take seconds and
// cannot be cut once it runs.
TEST(HttpConnect, AStoppedRequestLooksNoHostUp)
{
  // The stop answers true from its first call, and the resolver is never reached, for GET and
  // upload alike.
  HttpScriptedSockets sockets;
  sockets.pieces = {kOkHead + "body"};
  HttpInstallSockets installed(&sockets);
  char reply[64] = {};
  const char url[] = "http://updates.example/download.php?intOpt=3";
  EXPECT_EQ(SendHttpRequest(url, static_cast<int32_t>(sizeof url - 1), nullptr, 0, reply, 64, 60, kHttpGet,
                            HttpLimits(60 * 1000, [] { return true; })),
            0);
  // An empty resolvedHost shows the lookup was skipped before it started.
  EXPECT_EQ(sockets.resolvedHost, "");
  EXPECT_EQ(sockets.connectCount, 0);
  char data[4] = {'d', 'a', 't', 'a'};
  EXPECT_EQ(PostUploadFile(url, static_cast<int32_t>(sizeof url - 1), data, 4, "0", 1, reply, 64, 60, {},
                           HttpLimits(60 * 1000, [] { return true; })),
            0);
  EXPECT_EQ(sockets.resolvedHost, "");
  EXPECT_EQ(sockets.connectCount, 0);
}

// A peer that drops the connection attempt never answers it; a stop ends
// the wait for it as it ends the wait for a reply. The stop's first questions
// show that the request is connecting.
TEST(HttpConnect, StopEndsAConnectionAttemptThatGetsNoAnswer)
{
  // Full must hold so that the connect below goes unanswered instead of being accepted or refused.
  test::HttpDroppingListener listener;
  ASSERT_TRUE(listener.Full());
  const std::string url = listener.Url("/dldrivers.php");
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::atomic<bool> returned{false};
  int32_t n = -1;
  std::thread caller([&] {
    char reply[64];
    n = SendHttpRequest(url.data(), static_cast<int32_t>(url.size()), nullptr, 0, reply, 64, 60, kHttpGet,
                        HttpLimits(60 * 1000, [&] {
                          // Counts stop calls; reaching three while the connect hangs shows the
                          // client polls the stop during the attempt.
                          ++asked;
                          return stop.load();
                        }));
    returned = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (asked < 3 && test::MsSince(start) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(asked, 3);
  EXPECT_FALSE(returned);
  const auto stopped = std::chrono::steady_clock::now();
  stop = true;
  caller.join();
  // The stop must end the connection attempt within 2 s.
  EXPECT_LT(test::MsSince(stopped), 2000);
  EXPECT_EQ(n, 0);
}

// The download server's replies have no deadline but a floor rate: a slow
// line that keeps coming is read to its end however long it takes, a trickle
// is given up once its first minute has passed. Fake time: each case spans
// minutes of it.
TEST(HttpFloorRate, ASlowReplyIsReadWholeATrickleIsGivenUp)
{
  // Floor of 1,024 bytes a second with no deadline. 400,000 bytes at 1,229 a second take about 325
  // s and are read whole. Pieces of 150,100 bytes every 50 s average about 3,000 a second and also
  // pass. 1,000 a second, a byte every 3 s, or silence after the first piece are given up once the
  // first minute passes, at 60 to 63 s of fake time.
  struct Case {
    const char* what;
    size_t bodyBytes;
    int32_t pieceBytes;
    int32_t everyMs;
    bool whole;
    uint64_t minMs, maxMs;  // fake time the request took
  } cases[] = {
      {"a steady 1,229 bytes a second for five and a half minutes", 400000, 1229, 1000, true, 320000, 330000},
      {"a burst after 50 s of silence, twice", 300000, 150100, 50000, true, 100000, 160000},
      {"1,000 bytes a second: below the floor", 400000, 1000, 1000, false, 60000, 62000},
      {"a byte every 3 s", 1000, 1, 3000, false, 60000, 63000},
      {"silent after its head", 1000, 19 + 22 + 1, 3600000, false, 60000, 62000},
  };
  // Without a deadline, only the floor rate and the idle timeout can end a request.
  HttpLimits limits(kHttpNoDeadline);
  limits.FloorBytesPerSecond = 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body(c.bodyBytes, 'b');
    test::FixedClock clock;
    // The scripted line hands out pieceBytes of the reply every everyMs of fake time.
    test::HttpSlowLineSockets sockets(clock, {test::HttpReplyWithBody(body)}, c.pieceBytes, c.everyMs);
    HttpInstallSockets installed(&sockets);
    std::vector<char> reply(4 * 1024 * 1024);
    const uint64_t start = clock.ticks;
    const int32_t n = SendHttpRequest("http://h/download.php", 21, nullptr, 0, reply.data(),
                                      static_cast<int32_t>(reply.size()), 60, kHttpGet, limits);
    // took is in fake milliseconds.
    const uint64_t took = clock.ticks - start;
    EXPECT_EQ(n, c.whole ? static_cast<int32_t>(body.size()) : 0);
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
  }
}

// Without a floor rate, the same slow line is cut by the deadline every
// other request keeps.
TEST(HttpFloorRate, OtherRequestsKeepTheirDeadline)
{
  test::FixedClock clock;
  test::HttpSlowLineSockets sockets(clock, {test::HttpReplyWithBody(std::string(400000, 'b'))}, 1229, 1000);
  HttpInstallSockets installed(&sockets);
  std::vector<char> reply(4 * 1024 * 1024);
  const uint64_t start = clock.ticks;
  // Default limits: the 325-second line is cut at kHttpDeadlineMs and the request fails.
  EXPECT_EQ(
      SendHttpRequest("http://h/x", 10, nullptr, 0, reply.data(), static_cast<int32_t>(reply.size()), 60, kHttpGet), 0);
  EXPECT_GE(clock.ticks - start, static_cast<uint64_t>(kHttpDeadlineMs));
  // The cut comes within 2 s after the deadline.
  EXPECT_LT(clock.ticks - start, static_cast<uint64_t>(kHttpDeadlineMs) + 2000);
}

// A reply whose peer goes before its body is whole fails; one that never
// said how long it is ends with the connection, as before.
TEST(HttpReceive, ReplyCutShortOverTheWireFails)
{
  // A chunked reply needs its last chunk, and a declared length needs every byte; 99 of 100 fails.
  // A close-delimited body ends at the close and is kept.
  const std::string te = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body(100, 'b');
  struct {
    const char* name;
    std::vector<HttpTestPeer::Step> steps;
    std::string body;
  } cases[] = {
      {"chunked, cut inside a chunk", {{te + "4\r\nWiki\r\n"}, {"5\r\npedia\r\n9\r\n in ch", 50}}, ""},
      {"chunked, no last chunk", {{te + "4\r\nWiki\r\n"}, {"5\r\npedia\r\n", 50}}, ""},
      {"chunked, whole", {{te + "4\r\nWiki\r\n"}, {"5\r\npedia\r\n0\r\n\r\n", 50}}, "Wikipedia"},
      {"closed before its length", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body.substr(0, 50)}}, ""},
      {"closed one byte short", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body.substr(0, 99)}}, ""},
      {"its whole length",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body.substr(0, 50)}, {body.substr(50), 50}},
       body},
      {"no length, to the close", {{kOkHead + body.substr(0, 50)}, {body.substr(50), 50}}, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestPeer peer(c.steps);
    EXPECT_EQ(GetBody(peer.Url("/")), c.body);
  }
}

// The same when the idle timeout or the deadline ends a reply: what arrived
// is the answer only when nothing it announced is missing.
TEST(HttpReceive, ReplyCutShortByASilentPeerFails)
{
  // Each reply stops after its bytes and the peer stays silent, so the idle timeout ends it. Four
  // of 9 declared bytes fail, and a chunked reply without its zero-size chunk fails. A zero-size
  // chunk line arriving before the silence is accepted even without the final blank line.
  for (const auto& [raw, body] :
       {std::pair<std::string, std::string>{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nWiki", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nWiki", "Wiki"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n", "Wiki"},
        {kOkHead + "Wiki", "Wiki"}}) {
    SCOPED_TRACE(raw);
    HttpScriptedSockets sockets;
    sockets.pieces = {raw};
    // The peer stays silent after its last piece instead of closing.
    sockets.silentAfterPieces = true;
    HttpInstallSockets installed(&sockets);
    char reply[64];
    EXPECT_EQ(std::string(reply, static_cast<size_t>(Get("http://h/x", reply, 64))), body);
  }
}

TEST(HttpReceive, ChunkedAnnouncementAfterALongHeadLineOverTheWire)
{
  // 20 + 3,000 + 10 makes a 3,030-byte head line, so the Transfer-Encoding line after it must
  // still be found.
  const std::string cookie = "Set-Cookie: session=" + std::string(3000, 'c') + "; Path=/\r\n";
  HttpTestPeer peer({{"HTTP/1.1 200 OK\r\n" + cookie + "Transfer-Encoding: chunked\r\n\r\n" +
                      "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n"}});
  EXPECT_EQ(GetBody(peer.Url("/")), "Wikipedia");
}

// Over the wire, GET and upload alike: interim heads that come before the
// reply's own, even unasked, are passed over, in any framing.
TEST(HttpReceive, InterimHeadsBeforeTheReplyArePassedOver)
{
  // 1,024 bytes, which is 400 in hex, the chunk size used below.
  const std::string body(1024, 'r');
  const struct {
    const char* name;
    std::vector<HttpTestPeer::Step> steps;
  } cases[] = {
      {"100, then a length", {{kContinue}, {test::HttpReplyWithBody(body), 30}}},
      {"100 and 103, then a length", {{kContinue}, {kEarlyHints, 30}, {test::HttpReplyWithBody(body), 30}}},
      {"100, then chunked", {{kContinue}, {kChunkedHead + "400\r\n" + body + "\r\n0\r\n\r\n", 30}}},
      {"100 and 103 in one piece, then no length", {{kContinue + kEarlyHints}, {kOkHead + body, 30}}},
  };
  for (const auto& c : cases) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (post ? ", upload" : ", get"));
      HttpTestPeer peer(c.steps);
      const std::string url = peer.Url("/help.php");
      std::vector<char> reply(10240, 0);
      const int32_t n = post ? PostUploadFile(url.data(), static_cast<int32_t>(url.size()), "data", 4, "0", 1,
                                              reply.data(), 10240, 60)
                             : Get(url, reply.data(), 10240, 60);
      // n is clamped for the message in case a negative result comes back.
      EXPECT_EQ(std::string(reply.data(), static_cast<size_t>(n > 0 ? n : 0)), body);
    }
  }
}

// ---- Multipart upload ------------------------------------------------------

TEST(HttpUpload, MultipartRequestOf100BytesAndAOneCharacterName)
{
  // Bytes 0 through 99, so a terminator or any other control byte inside the data must pass
  // through unchanged.
  std::string data(100, '\0');
  for (int i = 0; i < 100; ++i)
    data[static_cast<size_t>(i)] = static_cast<char>(i);
  // Taken literally as the middle of the boundary the client is expected to build.
  const std::string digest = "7acedd1a84a4cfcb6e7a16003242945e";
  HttpTestPeer peer({{"HTTP/1.1 200 OK\r\n\r\nstored"}});
  const std::string url = peer.Url("/help.php");
  // Capacity 2,047 in a zeroed 2,048-byte array.
  char reply[2047 + 1] = {};
  // The name "1" becomes the part's filename; the result 6 is the length of "stored".
  EXPECT_EQ(PostUploadFile(url.data(), static_cast<int32_t>(url.size()), data.data(), 100, "1", 1, reply, 2047, 5), 6);
  EXPECT_EQ(std::string(reply, 6), "stored");
  const std::string received = peer.Received();
  // The boundary in Content-Type lacks the two leading dashes that each boundary line in the
  // content adds. The POST carries no form Content-Type.
  const std::string head =
      "POST /help.php HTTP/1.1\r\nAccept: */*\r\nConnection: close\r\nUser-Agent: Vekton\r\n"
      "Content-Type: multipart/form-data; boundary=----FileUpl" +
      digest + "UploadProam\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\nContent-Length: 322\r\n\r\n";
  // A part head of 122 bytes for a one-character name, then the 100 data bytes, then a 100-byte
  // closing line with its own leading CRLF and the trailing "--".
  const std::string content = "------FileUpl" + digest +
                              "UploadProam\r\n"
                              "Content-Disposition: form-data; name=\"File1\"; filename=\"1\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n" +
                              data + "\r\n------FileUpl" + digest + "UploadProam--\r\n";
  EXPECT_EQ(content.size(), 322u);
  EXPECT_EQ(received, head + content);
}

TEST(HttpUpload, DataGoesInPiecesAfterTheHeadAndAFailureStopsIt)
{
  const std::string data(2100, 'd');
  {
    HttpScriptedSockets sockets;
    sockets.pieces = {kOkHead + "ok"};
    HttpInstallSockets installed(&sockets);
    char reply[64];
    // The name "12" is two bytes.
    EXPECT_EQ(PostUploadFile("h/u", 3, data.data(), 2100, "12", 2, reply, 64, 5), 2);
    // Five sends: the request head together with the part head, data pieces of 1024, 1024 and 52
    // (2,100 in all), and the 62-byte closing boundary line.
    ASSERT_EQ(sockets.sendSizes.size(), 5u);
    EXPECT_EQ(sockets.sendSizes[1], 1024);
    EXPECT_EQ(sockets.sendSizes[2], 1024);
    EXPECT_EQ(sockets.sendSizes[3], 52);
    EXPECT_EQ(sockets.sendSizes[4], 62);
    // The content is 221 bytes of multipart framing plus the name's length plus the data, here
    // 2,323. Only the content after the blank line is counted.
    EXPECT_NE(sockets.sent.find("Content-Length: " + std::to_string(2100 + 221 + 2) + "\r\n"), std::string::npos);
    const size_t blank = sockets.sent.find("\r\n\r\n");
    // Confirms the declared length against what was actually sent after the head.
    EXPECT_EQ(sockets.sent.size() - blank - 4, 2100u + 221 + 2);
  }
  // Failing at 0 hits the head, at 2 the second data piece, and at 4 the closing line. In each
  // case no later send is tried and no reply is awaited.
  for (int failing : {0, 2, 4}) {
    HttpScriptedSockets sockets;
    sockets.pieces = {kOkHead + "ok"};
    sockets.failSendCall = failing;
    HttpInstallSockets installed(&sockets);
    char reply[64];
    EXPECT_EQ(PostUploadFile("h/u", 3, data.data(), 2100, "12", 2, reply, 64, 5), 0);
    EXPECT_EQ(sockets.sendSizes.size(), static_cast<size_t>(failing + 1));
    EXPECT_EQ(sockets.recvCount, 0);
    EXPECT_EQ(sockets.closeCount, 1);
  }
}

TEST(HttpUpload, HeadThatDoesNotFitItsAreaIsRefusedUnsent)
{
  const std::string data = "payload";
  // Long target and host leave 4,095 bytes for the head only with a short name.
  const std::string url = "http://" + std::string(511, 'h') + "/" + std::string(2046, 't');
  // A one-byte name fits the 4,095-byte head area; 1,500 or 4,000 bytes do not, and the upload is
  // refused.
  for (const auto& [nameSize, fits] : {std::pair{size_t{1}, true}, {size_t{1500}, false}, {size_t{4000}, false}}) {
    SCOPED_TRACE(nameSize);
    const std::string name(nameSize, '7');
    HttpScriptedSockets sockets;
    sockets.pieces = {kOkHead + "ok"};
    HttpInstallSockets installed(&sockets);
    char reply[64];
    EXPECT_EQ(
        PostUploadFile(url.data(), static_cast<int32_t>(url.size()), data.data(), static_cast<int32_t>(data.size()),
                       name.c_str(), static_cast<int32_t>(name.size()), reply, 64, 5),
        fits ? 2 : 0);
    // A head that does not fit is refused before any connect.
    EXPECT_EQ(sockets.connectCount, fits ? 1 : 0);
    if (!fits) {
      EXPECT_TRUE(sockets.sent.empty());
    }
  }
}

}  // namespace
}  // namespace qv
