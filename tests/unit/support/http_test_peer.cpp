#include "support/http_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qv::test {

namespace {

int ListenLoopback(uint16_t& port)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding port 0 lets the system choose a free port, which getsockname then reads back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind/listen on 127.0.0.1");
  }
  port = ntohs(a.sin_port);
  return fd;
}

bool WaitIn(int fd, int ms)
{
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Length the request should have once its head is complete; 0 while unknown.
size_t ExpectedRequestLength(const std::string& r)
{
  const size_t end = r.find("\r\n\r\n");
  if (end == std::string::npos)
    return 0;
  size_t body = 0;
  const size_t at = r.find("Content-Length: ");
  if (at != std::string::npos && at < end)
    body = std::strtoul(r.c_str() + at + 16, nullptr, 10);
  // For example, a head whose blank line starts at 120, with Content-Length 5, gives 120 + 4 + 5 =
  // 129 bytes.
  return end + 4 + body;
}

// Reads one request: its head and its Content-Length body.
std::string ReadRequest(int fd)
{
  std::string request;
  char buf[16384];
  for (;;) {
    const size_t want = ExpectedRequestLength(request);
    if (want != 0 && request.size() >= want)
      break;
    if (!WaitIn(fd, 5000))
      break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    request.append(buf, static_cast<size_t>(n));
  }
  return request;
}

void SendAll(int fd, const std::string& bytes)
{
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE; a failed send gives up
    // on the rest.
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

HttpTestPeer::HttpTestPeer(std::vector<Step> steps, int silentMs, End end)
    : steps_(std::move(steps)), silentMs_(silentMs), end_(end)
{
  // The listener exists before the constructor returns, so a client may connect at once.
  listener_ = ListenLoopback(port_);
  thread_ = std::thread([this] { Run(); });
}

HttpTestPeer::~HttpTestPeer()
{
  if (thread_.joinable())
    thread_.join();
  if (listener_ >= 0)
    close(listener_);
}

std::string HttpTestPeer::Url(const std::string& pathAndQuery) const
{
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::string HttpTestPeer::Received()
{
  // Joining first makes received_ final, so it is never read while the thread writes it.
  if (thread_.joinable())
    thread_.join();
  return received_;
}

void HttpTestPeer::Run()
{
  // With no client within ten seconds, the thread ends and Received is empty.
  if (!WaitIn(listener_, 10000))
    return;
  const int fd = accept(listener_, nullptr, nullptr);
  if (fd < 0)
    return;
  const int one = 1;
  // Turning off the Nagle delay makes each step leave as sent, so the pauses between steps reach
  // the client.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  received_ = ReadRequest(fd);
  for (const Step& step : steps_) {
    if (step.pauseMsBefore > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMsBefore));
    SendAll(fd, step.bytes);
  }
  if (silentMs_ > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(silentMs_));
  if (end_ == End::kReset) {
    // Lingering for no time makes the close abortive: the client sees a reset.
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(fd);
}

HttpLoopbackPeer::HttpLoopbackPeer()
{
  listener_ = ListenLoopback(port_);
}

HttpLoopbackPeer::~HttpLoopbackPeer()
{
  Stop();
  if (listener_ >= 0)
    close(listener_);
}

void HttpLoopbackPeer::Start(std::function<void(int fd)> serve)
{
  // Each connection is served on the accepting thread, so a slow serve holds up the next accept.
  // The 50 ms poll lets Stop be noticed.
  thread_ = std::thread([this, serve = std::move(serve)] {
    while (!stop_) {
      if (!WaitIn(listener_, 50))
        continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd >= 0)
        serve(fd);
    }
  });
}

void HttpLoopbackPeer::Stop()
{
  // The loop sees stop_ within one 50 ms poll, after any serve it is in has returned.
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
}

std::string HttpLoopbackPeer::Url(const std::string& pathAndQuery) const
{
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::vector<std::string> HttpLoopbackPeer::Requests()
{
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::string HttpLoopbackPeer::TakeRequest(int fd)
{
  std::string request = ReadRequest(fd);
  // Reading happens outside the lock; only the shared list is guarded, for Requests from the test
  // thread.
  std::lock_guard<std::mutex> guard(lock_);
  requests_.push_back(request);
  return request;
}

HttpScriptPeer::HttpScriptPeer(Answer answer) : answer_(std::move(answer))
{
  Start([this](int fd) {
    // An empty answer sends nothing, so the close comes with no reply.
    SendAll(fd, answer_(TakeRequest(fd)));
    close(fd);
  });
}

HttpScriptPeer::~HttpScriptPeer()
{
  Stop();
}

HttpStallingPeer::HttpStallingPeer(Script script, int everyMs, int lastsMs)
    : script_(std::move(script)), everyMs_(everyMs), lastsMs_(lastsMs)
{
  // Each connection gets its own thread, so stalls overlap and the accept loop stays free. These
  // threads are joined in the destructor after Stop.
  Start([this](int fd) { served_.emplace_back([this, fd] { Serve(fd); }); });
}

HttpStallingPeer::~HttpStallingPeer()
{
  Stop();
  for (std::thread& t : served_)
    t.join();
}

void HttpStallingPeer::Serve(int fd)
{
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(lastsMs_);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const Stall stall = script_(TakeRequest(fd));
  SendAll(fd, stall.head);
  // The loop wakes at least every 50 ms, or every everyMs when trickling faster, to check the
  // client and the clock.
  const int sliceMs = stall.trickle.empty() || everyMs_ > 50 ? 50 : everyMs_;
  auto nextByte = Clock::now() + std::chrono::milliseconds(everyMs_);
  size_t at = 0;
  while (!Stopping() && Clock::now() < end) {
    // Readable now means the client closed (or reset) its side.
    if (WaitIn(fd, sliceMs)) {
      char byte;
      if (recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
        break;
    }
    if (!stall.trickle.empty() && Clock::now() >= nextByte) {
      if (send(fd, stall.trickle.data() + at, 1, MSG_NOSIGNAL) != 1)
        break;
      // The trickle repeats from its start, so it never runs out.
      at = (at + 1) % stall.trickle.size();
      nextByte += std::chrono::milliseconds(everyMs_);
    }
  }
  close(fd);
}

std::string HttpRequestBody(const std::string& request)
{
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

std::string HttpReplyWithBody(const std::string& body)
{
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

HttpDroppingListener::HttpDroppingListener()
{
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // On any failure here, port_ stays 0 and Full stays false.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 0) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  // A backlog of 0 holds one connection: once one is made, the system drops
  // every further attempt's first packet.
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (filler < 0)
    return;
  fillers_.push_back(filler);
  // A nonblocking connect returns EINPROGRESS. Writable within the poll plus an SO_ERROR of 0
  // shows it completed, which fills the queue.
  if (connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
    return;
  pollfd p{filler, POLLOUT, 0};
  int err = 0;
  socklen_t errLen = sizeof err;
  full_ = poll(&p, 1, 10000) == 1 && getsockopt(filler, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
}

HttpDroppingListener::~HttpDroppingListener()
{
  for (int fd : fillers_)
    close(fd);
  if (listener_ >= 0)
    close(listener_);
}

std::string HttpDroppingListener::Url(const std::string& pathAndQuery) const
{
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

uint16_t HttpClosedPort()
{
  uint16_t port = 0;
  const int fd = ListenLoopback(port);
  close(fd);
  return port;
}

}  // namespace qv::test
