#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/md5.h"

namespace qvs {

namespace {

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 64u * 1024 * 1024;
constexpr size_t kChunkSize = 256;
// A trickled reply: one byte of the body this often.
constexpr int kTrickleMs = 500;
// A reset reply: how long its bytes have to reach the client before the reset.
constexpr int kResetPauseMs = 200;
// What a reset reply leaves out of the body: a name or a packed size broken
// off before its end still looks like one.
constexpr size_t kResetShortBy = 2;

// What the faults that break a chunked body near its end leave out of its
// first chunk: a name's extension, the last digits of a size.
constexpr size_t kChunkCutBy = 4;

// Heads a server may send before the reply's own; each goes on its own.
const char* const kInterimHeads[] = {"HTTP/1.1 100 Continue\r\n\r\n",
                                     "HTTP/1.1 103 Early Hints\r\nLink: </x>; rel=preload\r\n\r\n"};

// What a proxy in front of a download server sends when the server is gone.
const char* const kBadGatewayPage =
    "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
    "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>proxy</center>\r\n</body>\r\n</html>\r\n";

const char* Reason(int status)
{
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

std::string Lower(std::string s)
{
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s)
{
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t'))
    ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
    --e;
  return s.substr(b, e - b);
}

bool SendAll(int fd, const char* data, size_t size)
{
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const std::string& s)
{
  return SendAll(fd, s.data(), s.size());
}

int HexValue(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Reads head and body; status 0 when the request was read whole.
int ReadRequest(int fd, Request& r)
{
  std::string data;
  char buf[16384];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    if (data.size() > kMaxHead)
      return 400;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return -1;
    data.append(buf, static_cast<size_t>(n));
    headEnd = data.find("\r\n\r\n");
  }
  const size_t lineEnd = data.find("\r\n");
  const std::string line = data.substr(0, lineEnd);
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  if (first == std::string::npos || last == first)
    return 400;
  r.method = line.substr(0, first);
  r.target = line.substr(first + 1, last - first - 1);
  r.version = line.substr(last + 1);
  const size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) {
    r.query = r.target.substr(q + 1);
    size_t pos = 0;
    while (pos <= r.query.size()) {
      size_t amp = r.query.find('&', pos);
      if (amp == std::string::npos)
        amp = r.query.size();
      const std::string pair = r.query.substr(pos, amp - pos);
      if (!pair.empty()) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos)
          r.params.emplace_back(pair, "");
        else
          r.params.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
      }
      pos = amp + 1;
    }
  }
  size_t pos = lineEnd + 2;
  while (pos < headEnd) {
    size_t e = data.find("\r\n", pos);
    const std::string h = data.substr(pos, e - pos);
    const size_t colon = h.find(':');
    if (colon != std::string::npos)
      r.headers[Lower(Trim(h.substr(0, colon)))] = Trim(h.substr(colon + 1));
    pos = e + 2;
  }
  size_t bodyLen = 0;
  auto cl = r.headers.find("content-length");
  if (cl != r.headers.end()) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(cl->second.c_str(), &end, 10);
    if (end == cl->second.c_str() || *end != '\0')
      return 400;
    if (v > kMaxBody)
      return 413;
    bodyLen = static_cast<size_t>(v);
  }
  r.body = data.substr(headEnd + 4);
  while (r.body.size() < bodyLen) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return -1;
    r.body.append(buf, static_cast<size_t>(n));
  }
  if (r.body.size() > bodyLen)
    r.body.resize(bodyLen);
  return 0;
}

std::string Head(const Reply& reply, const std::string& lengthLine)
{
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  head += "Content-Type: " + reply.contentType + "\r\n";
  head += lengthLine;
  head += "Connection: close\r\n\r\n";
  return head;
}

// The whole reply in chunked coding: 256-byte chunks, the first size line
// with an extension, the last chunk and the blank line.
std::string ChunkedReply(const Reply& reply)
{
  std::string out = Head(reply, "Transfer-Encoding: chunked\r\n");
  char line[64];
  for (size_t pos = 0; pos < reply.body.size(); pos += kChunkSize) {
    const size_t n = std::min(kChunkSize, reply.body.size() - pos);
    std::snprintf(line, sizeof line, pos == 0 ? "%zx;piece=first\r\n" : "%zX\r\n", n);
    out += line;
    out.append(reply.body, pos, n);
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

// The time as a Date line gives it, in the C locale the service runs in.
std::string HttpDate()
{
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// The reply as a plain server hands on the output of a script that prints
// its lines: the server's status line and lines end with CR LF, the
// script's with a bare LF, and only the close ends the body. A script
// names a status other than 200 in a Status line, which the server also
// puts in its own.
std::string CgiReply(const Reply& reply)
{
  const std::string status = std::to_string(reply.status) + " " + Reason(reply.status);
  std::string out = "HTTP/1.0 " + (reply.status == 200 ? "200 Script output follows" : status) + "\r\n";
  out += "Server: qv_service\r\nDate: " + HttpDate() + "\r\n";
  if (reply.status != 200)
    out += "Status: " + status + "\n";
  out += "Content-Type: " + reply.contentType + "\n\n";
  return out + reply.body;
}

// Where the faults that break a chunked body near its end cut it: before
// its last kChunkCutBy bytes, or behind the first byte of a shorter body.
size_t ChunkCut(const std::string& body)
{
  return body.size() > kChunkCutBy ? body.size() - kChunkCutBy : std::min<size_t>(body.size(), 1);
}

// The head in chunked coding and the body up to `cut` as one chunk, without
// the CR LF that ends its data (an empty body has no chunk).
std::string CutChunk(const Reply& reply, size_t cut)
{
  std::string out = Head(reply, "Transfer-Encoding: chunked\r\n");
  if (cut > 0) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", cut);
    out += line;
    out.append(reply.body, 0, cut);
  }
  return out;
}

// The cut chunk, then a size line of 0, a blank and the size of the rest:
// no size at all, but its "0" reads as the last chunk to a lenient reader.
std::string BadSizeReply(const Reply& reply)
{
  const size_t cut = ChunkCut(reply.body);
  std::string out = CutChunk(reply, cut);
  if (cut > 0)
    out += "\r\n";
  char line[32];
  std::snprintf(line, sizeof line, "0 %zx\r\n", reply.body.size() - cut);
  return out + line + reply.body.substr(cut) + "\r\n0\r\n\r\n";
}

// The cut chunk's data runs straight into the last chunk; then the close.
std::string RunOnReply(const Reply& reply)
{
  return CutChunk(reply, ChunkCut(reply.body)) + "0\r\n\r\n";
}

}  // namespace

std::string Request::Param(const std::string& key) const
{
  for (const auto& [k, v] : params)
    if (k == key)
      return v;
  return {};
}

bool Request::HasParam(const std::string& key) const
{
  for (const auto& p : params)
    if (p.first == key)
      return true;
  return false;
}

bool ParseFault(const std::string& name, Fault& fault)
{
  static const std::pair<const char*, Fault> kNames[] = {
      {"none", Fault::None},         {"close", Fault::Close},         {"stall", Fault::Stall},
      {"cut", Fault::Cut},           {"chunked", Fault::Chunked},     {"wrongtag", Fault::WrongTag},
      {"corrupt", Fault::Corrupt},   {"error", Fault::Error},         {"busy", Fault::Busy},
      {"short", Fault::Short},       {"firstbyte", Fault::FirstByte}, {"empty", Fault::Empty},
      {"nofolder", Fault::NoFolder}, {"trickle", Fault::Trickle},     {"html", Fault::Html},
      {"badend", Fault::BadEnd},     {"badpiece", Fault::BadPiece},   {"crname", Fault::CrName},
      {"endless", Fault::Endless},   {"badline", Fault::BadLine},     {"blankline", Fault::BlankLine},
      {"nofacts", Fault::NoFacts},   {"nolength", Fault::NoLength},   {"reset", Fault::Reset},
      {"interim", Fault::Interim},   {"keepopen", Fault::KeepOpen},   {"cgi", Fault::Cgi},
      {"badsize", Fault::BadSize},   {"runon", Fault::RunOn}};
  for (const auto& [n, f] : kNames) {
    if (name == n) {
      fault = f;
      return true;
    }
  }
  return false;
}

const char* FaultName(Fault fault)
{
  switch (fault) {
    case Fault::None:
      return "none";
    case Fault::Close:
      return "close";
    case Fault::Stall:
      return "stall";
    case Fault::Cut:
      return "cut";
    case Fault::Chunked:
      return "chunked";
    case Fault::Empty:
      return "empty";
    case Fault::NoFolder:
      return "nofolder";
    case Fault::WrongTag:
      return "wrongtag";
    case Fault::Corrupt:
      return "corrupt";
    case Fault::Error:
      return "error";
    case Fault::Busy:
      return "busy";
    case Fault::Short:
      return "short";
    case Fault::FirstByte:
      return "firstbyte";
    case Fault::Trickle:
      return "trickle";
    case Fault::Html:
      return "html";
    case Fault::BadEnd:
      return "badend";
    case Fault::BadPiece:
      return "badpiece";
    case Fault::CrName:
      return "crname";
    case Fault::Endless:
      return "endless";
    case Fault::BadLine:
      return "badline";
    case Fault::BlankLine:
      return "blankline";
    case Fault::NoFacts:
      return "nofacts";
    case Fault::NoLength:
      return "nolength";
    case Fault::Reset:
      return "reset";
    case Fault::Interim:
      return "interim";
    case Fault::KeepOpen:
      return "keepopen";
    case Fault::Cgi:
      return "cgi";
    case Fault::BadSize:
      return "badsize";
    case Fault::RunOn:
      return "runon";
  }
  return "?";
}

std::string PercentDecode(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string PercentEncode(const std::string& text)
{
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool PathNamed(const std::string& wanted, const std::string& path, const std::string& intOpt)
{
  if (path.rfind("/_control/", 0) == 0)
    return false;
  return wanted.empty() || wanted == path || wanted == path + "?intOpt=" + intOpt;
}

void Router::Add(const std::string& path, const std::string& intOpt, Handler handler)
{
  routes_[{path, intOpt}] = std::move(handler);
}

const Handler* Router::Find(const Request& request) const
{
  if (request.HasParam("intOpt")) {
    auto it = routes_.find({request.path, request.Param("intOpt")});
    if (it != routes_.end())
      return &it->second;
  }
  auto it = routes_.find({request.path, ""});
  return it == routes_.end() ? nullptr : &it->second;
}

void FaultPlan::Set(Fault fault, int count, const std::string& path)
{
  std::lock_guard<std::mutex> guard(lock_);
  fault_ = fault;
  left_ = count;
  forever_ = count <= 0;
  path_ = path;
}

void FaultPlan::Clear()
{
  Set(Fault::None, 0, "");
}

Fault FaultPlan::Take(const std::string& path, const std::string& intOpt, bool endReply)
{
  std::lock_guard<std::mutex> guard(lock_);
  if (fault_ == Fault::None || !PathNamed(path_, path, intOpt) || (fault_ == Fault::Endless && !endReply))
    return Fault::None;
  const Fault f = fault_;
  if (!forever_ && --left_ <= 0)
    fault_ = Fault::None;
  return f;
}

HttpServer::HttpServer(Router& router, FaultPlan& faults) : router_(router), faults_(faults) {}

HttpServer::~HttpServer()
{
  Stop();
}

uint16_t HttpServer::Listen(uint16_t port)
{
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    return 0;
  const int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 128) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(listener_);
    listener_ = -1;
    return 0;
  }
  return ntohs(a.sin_port);
}

void HttpServer::Run()
{
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 200) != 1)
      continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    {
      std::lock_guard<std::mutex> guard(waitLock_);
      ++active_;
      open_.push_back(fd);
    }
    std::thread([this, fd] {
      Serve(fd);
      std::lock_guard<std::mutex> guard(waitLock_);
      open_.erase(std::find(open_.begin(), open_.end(), fd));
      close(fd);
      --active_;
      stopped_.notify_all();
    }).detach();
  }
}

void HttpServer::Stop()
{
  stopping_ = true;
  {
    std::unique_lock<std::mutex> guard(waitLock_);
    // Wakes connections still reading a request.
    for (int fd : open_)
      shutdown(fd, SHUT_RDWR);
    stopped_.notify_all();
    stopped_.wait_for(guard, std::chrono::seconds(10), [this] { return active_ == 0; });
  }
  if (listener_ >= 0) {
    close(listener_);
    listener_ = -1;
  }
}

bool HttpServer::SleepUnlessStopped(std::chrono::milliseconds wait)
{
  std::unique_lock<std::mutex> guard(waitLock_);
  return !stopped_.wait_for(guard, wait, [this] { return stopping_.load(); });
}

void HttpServer::HoldOpen(int fd)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(stallSeconds_.load());
  char sink[4096];
  while (!stopping_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (ready < 0 && errno != EINTR)
      return;
    // A client that has closed its end holds nothing up any more.
    if (ready == 1) {
      const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return;
    }
  }
}

void HttpServer::SetPace(int ms, const std::string& path)
{
  std::lock_guard<std::mutex> guard(paceLock_);
  paceMs_ = ms;
  pacePath_ = path;
}

void HttpServer::Pace(const Request& request)
{
  int ms = 0;
  {
    std::lock_guard<std::mutex> guard(paceLock_);
    if (PathNamed(pacePath_, request.path, request.Param("intOpt")))
      ms = paceMs_;
  }
  if (ms > 0)
    SleepUnlessStopped(std::chrono::milliseconds(ms));
}

void HttpServer::Log(const Request& request, Fault fault, int status)
{
  if (logPath_.empty())
    return;
  std::lock_guard<std::mutex> guard(logLock_);
  if (FILE* f = std::fopen(logPath_.c_str(), "ab")) {
    std::fprintf(f, "%s %s %s | body=%zu | status=%d | fault=%s\n", request.method.c_str(), request.target.c_str(),
                 request.version.c_str(), request.body.size(), status, FaultName(fault));
    std::fclose(f);
  }
}

void HttpServer::Serve(int fd)
{
  timeval tv{30, 0};  // a client that stops sending mid-request
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  Request request;
  Reply reply;
  const int readStatus = ReadRequest(fd, request);
  if (readStatus < 0)
    return;
  // Before the handler and the log line: the line is written as the reply goes.
  if (readStatus == 0)
    Pace(request);
  if (readStatus > 0) {
    reply.status = readStatus;
    reply.body = Reason(readStatus);
  } else if (const Handler* h = router_.Find(request)) {
    try {
      reply = (*h)(request);
    } catch (const std::exception& e) {
      reply = Reply{};
      reply.status = 500;
      reply.body = e.what();
    }
  } else {
    reply.status = 404;
    reply.body = "Not found";
  }
  Fault fault = reply.fault;
  if (fault == Fault::None && readStatus == 0)
    fault = faults_.Take(request.path, request.Param("intOpt"), !reply.endlessBody.empty());
  Log(request, fault, reply.status);

  if (fault == Fault::Interim) {
    for (const char* head : kInterimHeads)
      if (!SendAll(fd, head))
        return;
  }
  switch (fault) {
    case Fault::Close:
      break;
    case Fault::Stall:
      SleepUnlessStopped(std::chrono::seconds(stallSeconds_.load()));
      break;
    case Fault::Trickle: {
      // A reply that keeps coming, too slowly to end: a client's idle
      // timeout never fires.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(stallSeconds_.load());
      bool sent = SendAll(fd, Head(reply, "Content-Length: " + std::to_string(reply.body.size()) + "\r\n"));
      for (size_t at = 0; sent && at < reply.body.size() && std::chrono::steady_clock::now() < end; ++at) {
        if (!SleepUnlessStopped(std::chrono::milliseconds(kTrickleMs)))
          break;
        sent = SendAll(fd, reply.body.data() + at, 1);
      }
      break;
    }
    case Fault::Cut:
      SendAll(fd, Head(reply, "Content-Length: " + std::to_string(reply.body.size()) + "\r\n"));
      SendAll(fd, reply.body.data(), reply.body.size() / 2);
      break;
    case Fault::NoLength:
      // Only the close would tell the client that such a reply is whole.
      if (SendAll(fd, Head(reply, "")) && SendAll(fd, reply.body.data(), reply.body.size() / 2))
        SleepUnlessStopped(std::chrono::seconds(stallSeconds_.load()));
      break;
    case Fault::Reset: {
      // Only an orderly close ends a reply without a length: this one is
      // broken off, and the client has to see the reset, not a close. No
      // shutdown, whose FIN would come first.
      const size_t sent = reply.body.size() > kResetShortBy ? reply.body.size() - kResetShortBy : 0;
      if (SendAll(fd, Head(reply, "")) && SendAll(fd, reply.body.data(), sent))
        SleepUnlessStopped(std::chrono::milliseconds(kResetPauseMs));
      const linger abortive{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      return;
    }
    case Fault::Chunked:
      SendAll(fd, ChunkedReply(reply));
      break;
    case Fault::KeepOpen:
      // The last chunk ends the reply; the open connection must not.
      if (SendAll(fd, ChunkedReply(reply)))
        HoldOpen(fd);
      break;
    case Fault::Cgi:
      SendAll(fd, CgiReply(reply));
      break;
    case Fault::BadSize:
      SendAll(fd, BadSizeReply(reply));
      break;
    case Fault::RunOn:
      SendAll(fd, RunOnReply(reply));
      break;
    case Fault::WrongTag: {
      static const std::string kTag = "</Document>";
      std::string body = reply.body;
      if (body.size() >= kTag.size() && body.compare(body.size() - kTag.size(), kTag.size(), kTag) == 0)
        body.resize(body.size() - kTag.size());
      body += "</Documnet>";
      SendAll(fd, Head(reply, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
      break;
    }
    case Fault::Corrupt:
    case Fault::Error:
    case Fault::Busy:
    case Fault::Short:
    case Fault::FirstByte:
    case Fault::Empty:
    case Fault::NoFolder:
    case Fault::Html:
    case Fault::BadEnd:
    case Fault::BadPiece:
    case Fault::CrName:
    case Fault::Endless:
    case Fault::BadLine:
    case Fault::BlankLine:
    case Fault::NoFacts:
      if (reply.faultBodies.count(fault))
        reply.body = reply.faultBodies[fault];
      if (fault == Fault::Endless)
        reply.body = reply.endlessBody;
      if (fault == Fault::CrName)
        reply.body += '\r';
      if (fault == Fault::Html) {
        reply.status = 502;
        reply.contentType = "text/html";
        reply.body = kBadGatewayPage;
      }
      if (fault == Fault::BadEnd)
        reply.body = "2" + std::string(32, 'f');
      if (fault == Fault::BadPiece && reply.body.size() > 33 && reply.body[0] == '1') {
        reply.body[33] = static_cast<char>(reply.body[33] ^ 0x5A);
        char digest[33] = {};
        qv::MD5Buffer(reply.body.data() + 33, static_cast<uint32_t>(reply.body.size() - 33), digest);
        reply.body.replace(1, 32, digest, 32);
      }
      if (fault == Fault::Short && !reply.body.empty())
        reply.body.pop_back();
      if (fault == Fault::FirstByte && !reply.body.empty())
        reply.body[0] = static_cast<char>(reply.body[0] ^ 0x5A);
      if (fault == Fault::Empty)
        reply.body.clear();
      if (fault == Fault::Corrupt && !reply.body.empty())
        reply.body.back() = static_cast<char>(reply.body.back() ^ 0x5A);
      if (fault == Fault::Error)
        reply.body = "Error";
      if (fault == Fault::Busy)
        reply.body = "Busy";
      [[fallthrough]];
    case Fault::Interim:
    case Fault::None:
      if (SendAll(fd, Head(reply, "Content-Length: " + std::to_string(reply.body.size()) + "\r\n")))
        SendAll(fd, reply.body);
      break;
  }
  shutdown(fd, SHUT_WR);
}

}  // namespace qvs
