// A one-connection HTTP peer on 127.0.0.1 for the client tests: it accepts
// one connection, reads the request (head and Content-Length body), sends the
// scripted reply steps, optionally stays silent, then closes, or resets the
// connection as a crashed server or a proxy that gave up does. It records the
// request bytes it received.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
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
  enum class End { kClose, kReset };
  // silentMs: how long to keep the connection open, silent, after the last step.
  explicit HttpTestPeer(std::vector<Step> steps, int silentMs = 0, End end = End::kClose);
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
  End end_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string received_;
  std::thread thread_;
};

// What the peers of many connections share: a listener on 127.0.0.1, a
// thread that accepts connections and hands each on, and the requests read.
class HttpLoopbackPeer {
 public:
  HttpLoopbackPeer(const HttpLoopbackPeer&) = delete;
  HttpLoopbackPeer& operator=(const HttpLoopbackPeer&) = delete;

  std::string Url(const std::string& pathAndQuery) const;
  // Every request received so far, in order.
  std::vector<std::string> Requests();

 protected:
  HttpLoopbackPeer();
  ~HttpLoopbackPeer();
  // Accepts until Stop; each connection goes to `serve` on the accepting thread.
  void Start(std::function<void(int fd)> serve);
  // Ends the accepting; first thing in the destructor of a peer.
  void Stop();
  bool Stopping() const { return stop_; }
  // Reads one request (head and Content-Length body) and keeps it.
  std::string TakeRequest(int fd);

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A peer on 127.0.0.1 that serves one connection after another until it is
// destroyed: each request goes to `answer`, whose result is sent whole before
// the connection is closed; an empty result closes it without an answer.
class HttpScriptPeer : public HttpLoopbackPeer {
 public:
  using Answer = std::function<std::string(const std::string& request)>;
  explicit HttpScriptPeer(Answer answer);
  ~HttpScriptPeer();

 private:
  Answer answer_;
};

// A peer on 127.0.0.1 whose replies never end: every connection has its
// request read, then gets the head the script gives for it and after that one
// byte of its trickle every `everyMs` (with an empty trickle it stays silent),
// until the client closes, `lastsMs` have passed since the connection came,
// or the peer is destroyed.
class HttpStallingPeer : public HttpLoopbackPeer {
 public:
  struct Stall {
    std::string head;
    std::string trickle;
  };
  using Script = std::function<Stall(const std::string& request)>;
  HttpStallingPeer(Script script, int everyMs, int lastsMs = 20000);
  ~HttpStallingPeer();

 private:
  void Serve(int fd);
  Script script_;
  int everyMs_;
  int lastsMs_;
  std::vector<std::thread> served_;
};

// The body of an HTTP request (after its head).
std::string HttpRequestBody(const std::string& request);
// "HTTP/1.1 200 OK" with Content-Length and the body.
std::string HttpReplyWithBody(const std::string& body);

// Milliseconds since `start`, for bounds that show a request does not hang.
inline int64_t MsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A listener on 127.0.0.1 that never accepts and whose queue is full: a new
// connection attempt gets no answer at all, as from a host that is down or
// behind a firewall that drops.
class HttpDroppingListener {
 public:
  HttpDroppingListener();
  ~HttpDroppingListener();
  HttpDroppingListener(const HttpDroppingListener&) = delete;
  HttpDroppingListener& operator=(const HttpDroppingListener&) = delete;

  // False when the queue could not be seen to fill.
  bool Full() const { return full_; }
  std::string Url(const std::string& pathAndQuery) const;

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
  bool full_ = false;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
uint16_t HttpClosedPort();

}  // namespace qv::test
