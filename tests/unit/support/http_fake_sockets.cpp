/*
 * Implements three fake socket layers for the HTTP client tests, each resolving every host to
 * loopback. The scripted one records what the client resolves, connects to, sends and asks to
 * receive, and hands out queued pieces. The slow-line and paced fakes keep time on a shared
 * FixedClock. A send starts a reply's timing. A wait or receive that would block moves the clock
 * to when the peer would have sent, so long delays pass at once.
 */
#include "support/http_fake_sockets.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/http_test_peer.h"

namespace qv::test {

namespace {
// This is the one handle the scripted and slow-line fakes give out; the scripted Send and Recv
// fail for any other.
constexpr platform::Socket kFakeSocket = 77;

// Every host of a fake resolves to the loopback address.
bool ResolveToLoopback(char* dotted, int32_t capacity)
{
  if (capacity < 10)
    return false;
  std::memcpy(dotted, "127.0.0.1", 10);
  return true;
}
}  // namespace

bool HttpScriptedSockets::ResolveHostIPv4(const char* host, char* dotted, int32_t capacity)
{
  resolvedHost = host;
  return resolves && ResolveToLoopback(dotted, capacity);
}

platform::Socket HttpScriptedSockets::Connect(const char* dotted, uint16_t port, int32_t, const std::function<bool()>&)
{
  connectAddress = dotted;
  connectPort = port;
  if (!connects)
    return platform::kInvalidSocket;
  ++connectCount;
  return kFakeSocket;
}

int32_t HttpScriptedSockets::Send(platform::Socket s, const char* data, int32_t length)
{
  if (s != kFakeSocket)
    return -1;
  // The call's index is taken before the push, so failSendCall 0 fails the first Send. A failed
  // send is still logged in sendSizes but not in sent.
  const int call = static_cast<int>(sendSizes.size());
  sendSizes.push_back(length);
  if (call == failSendCall)
    return -1;
  sent.append(data, static_cast<size_t>(length));
  return length;
}

int32_t HttpScriptedSockets::Recv(platform::Socket s, char* buffer, int32_t capacity)
{
  ++recvCount;
  recvCapacities.push_back(capacity);
  if (s != kFakeSocket || capacity < 1)
    return -1;
  // Once the pieces are used up, a reset reports -1; otherwise 0 reports the peer's close.
  if (next_ >= pieces.size())
    return resetAfterPieces ? -1 : 0;
  std::string& piece = pieces[next_];
  // A piece larger than capacity is handed out over several calls. For example, 10 bytes with
  // capacity 4 give 4, 4, then 2, and only then does the next piece start.
  const size_t n = piece.size() < static_cast<size_t>(capacity) ? piece.size() : static_cast<size_t>(capacity);
  std::memcpy(buffer, piece.data(), n);
  piece.erase(0, n);
  if (piece.empty())
    ++next_;
  return static_cast<int32_t>(n);
}

int32_t HttpScriptedSockets::WaitReadable(platform::Socket, int32_t)
{
  if (next_ < pieces.size())
    return 1;
  // While pieces remain, the socket always reports readable. After them, 1 lets the following Recv
  // see the close or reset.
  return waitFailsAfterPieces ? -1 : silentAfterPieces ? 0 : 1;
}

void HttpScriptedSockets::Close(platform::Socket)
{
  ++closeCount;
}

HttpSlowLineSockets::HttpSlowLineSockets(FixedClock& clock, std::vector<std::string> replies, int32_t pieceBytes,
                                         int32_t everyMs)
    : clock_(clock), replies_(std::move(replies)), pieceBytes_(pieceBytes), everyMs_(everyMs)
{
}

bool HttpSlowLineSockets::ResolveHostIPv4(const char*, char* dotted, int32_t capacity)
{
  return ResolveToLoopback(dotted, capacity);
}

platform::Socket HttpSlowLineSockets::Connect(const char*, uint16_t, int32_t, const std::function<bool()>&)
{
  // Connection k gets reply k, and the last reply repeats once k is past the end. With no replies,
  // the previous reply stays.
  if (!replies_.empty())
    reply_ = replies_[std::min(static_cast<size_t>(connectCount), replies_.size() - 1)];
  delivered = 0;
  ++connectCount;
  return kFakeSocket;
}

int32_t HttpSlowLineSockets::Send(platform::Socket, const char*, int32_t length)
{
  // The first piece comes one step after the request.
  available_ = 0;
  nextAt_ = clock_.ticks + static_cast<uint64_t>(everyMs_);
  return length;
}

bool HttpSlowLineSockets::Readable()
{
  // This catches up on every piece whose time has come. For example, with pieceBytes 100 and
  // everyMs 500, at 1200 ms after the send the pieces at 500 and 1000 make 200 bytes available,
  // and nextAt_ becomes 1500.
  while (clock_.ticks >= nextAt_ && delivered + available_ < reply_.size()) {
    available_ += std::min(reply_.size() - delivered - available_, static_cast<size_t>(pieceBytes_));
    nextAt_ += static_cast<uint64_t>(everyMs_);
  }
  // With the whole reply there, the close follows at once.
  return available_ > 0 || delivered + available_ >= reply_.size();
}

int32_t HttpSlowLineSockets::Recv(platform::Socket, char* buffer, int32_t capacity)
{
  if (!Readable()) {
    // Not readable means the next piece is still ahead, so advancing to nextAt_ makes the second
    // Readable add it.
    clock_.Advance(nextAt_ - clock_.ticks);  // a blocking receive waits for it
    Readable();
  }
  const size_t n = std::min(available_, static_cast<size_t>(capacity < 0 ? 0 : capacity));
  std::memcpy(buffer, reply_.data() + delivered, n);
  delivered += n;
  available_ -= n;
  return static_cast<int32_t>(n);
}

int32_t HttpSlowLineSockets::RecvIfReady(platform::Socket s, char* buffer, int32_t capacity)
{
  return Readable() ? Recv(s, buffer, capacity) : kWouldBlock;
}

int32_t HttpSlowLineSockets::WaitReadable(platform::Socket s, int32_t seconds)
{
  return WaitReadableMs(s, seconds * 1000);
}

int32_t HttpSlowLineSockets::WaitReadableMs(platform::Socket, int32_t ms)
{
  if (Readable())
    return 1;
  const uint64_t wait = static_cast<uint64_t>(ms < 0 ? 0 : ms);
  // When the next piece arrives within the wait, the clock stops there; otherwise the whole wait
  // passes with nothing.
  if (nextAt_ <= clock_.ticks + wait) {
    clock_.Advance(nextAt_ - clock_.ticks);
    return Readable() ? 1 : 0;
  }
  clock_.Advance(wait);
  return 0;
}

void HttpSlowLineSockets::Close(platform::Socket) {}

HttpPacedSockets::HttpPacedSockets(FixedClock& clock, uint64_t paceMs, Answer answer, uint64_t trickleMs)
    : clock_(clock), paceMs_(paceMs), trickleMs_(trickleMs), answer_(std::move(answer))
{
}

bool HttpPacedSockets::ResolveHostIPv4(const char*, char* dotted, int32_t capacity)
{
  return ResolveToLoopback(dotted, capacity);
}

platform::Socket HttpPacedSockets::Connect(const char*, uint16_t, int32_t, const std::function<bool()>&)
{
  open_[next_] = Connection{};
  return next_++;
}

int32_t HttpPacedSockets::Send(platform::Socket s, const char* data, int32_t length)
{
  const auto it = open_.find(s);
  if (it == open_.end() || length < 0)
    return -1;
  Connection& c = it->second;
  c.request.append(data, static_cast<size_t>(length));
  // The reply's timing and body are fixed once, when the head's blank line first arrives; later
  // sends only add to request.
  if (!c.headIn && c.request.find("\r\n\r\n") != std::string::npos) {
    c.headIn = true;
    c.lastByte = clock_.ticks;
    c.due = clock_.ticks + paceMs_;
    c.reply = HttpReplyWithBody(answer_(c.request));
    requests.push_back(c.request);
  }
  return length;
}

uint64_t HttpPacedSockets::ReadyAt(const Connection& c) const
{
  // With a trickle, the next byte is due trickleMs after the last one unless the full reply is due
  // sooner. For example, pace 600000 and trickle 1000 from tick 0 give bytes at 1000, 2000 and so
  // on.
  if (trickleMs_ > 0 && c.lastByte + trickleMs_ < c.due)
    return c.lastByte + trickleMs_;
  return c.due;
}

int32_t HttpPacedSockets::Recv(platform::Socket s, char* buffer, int32_t capacity)
{
  const auto it = open_.find(s);
  if (it == open_.end() || capacity < 1 || !it->second.headIn)
    return -1;
  Connection& c = it->second;
  if (c.given >= c.reply.size())
    return 0;
  // A receive blocks until the peer sends.
  if (clock_.ticks < ReadyAt(c))
    clock_.ticks = ReadyAt(c);
  size_t n = std::min(c.reply.size() - c.given, static_cast<size_t>(capacity));
  // Before the due time only one byte comes per receive, so the trickle hands out the reply a byte
  // at a time.
  if (clock_.ticks < c.due)
    n = 1;
  std::memcpy(buffer, c.reply.data() + c.given, n);
  c.given += n;
  c.lastByte = clock_.ticks;
  if (c.given == c.reply.size())
    ++answered;
  return static_cast<int32_t>(n);
}

int32_t HttpPacedSockets::WaitReadable(platform::Socket s, int32_t seconds)
{
  return WaitReadableMs(s, seconds * 1000);
}

int32_t HttpPacedSockets::WaitReadableMs(platform::Socket s, int32_t ms)
{
  const auto it = open_.find(s);
  if (it == open_.end())
    return -1;
  const uint64_t wait = ms > 0 ? static_cast<uint64_t>(ms) : 0;
  const Connection& c = it->second;
  // A wait that reaches the ready time ends there with 1. Before the head is in, every wait times
  // out.
  if (c.headIn && clock_.ticks + wait >= ReadyAt(c)) {
    if (clock_.ticks < ReadyAt(c))
      clock_.ticks = ReadyAt(c);
    return 1;
  }
  clock_.Advance(wait);
  return 0;
}

void HttpPacedSockets::Close(platform::Socket s)
{
  open_.erase(s);
}

}  // namespace qv::test
