#include "core/http.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/httpaddress.h"
#include "core/httpreply.h"
#include "core/md5.h"
#include "platform/clock.h"

namespace qv {

namespace {

constexpr int32_t kAddressArea = 256;
constexpr int32_t kRequestArea = 32768;
constexpr int32_t kLargeRequestThreshold = 3072;
constexpr int32_t kLargeRequestExtra = 102400;
constexpr int32_t kUploadArea = 4096;
constexpr int32_t kPieceSize = 4096;
// Largest single receive straight into the reply buffer (kPieceSize to
// receive strictly piece by piece).
constexpr int32_t kDirectReceive = 65536;
constexpr int32_t kSendPiece = 1024;

int32_t SecondsToMs(int32_t seconds)
{
  return seconds <= 0 ? 0 : seconds > 2000000 ? 2000000000 : seconds * 1000;
}

// Appends to a fixed area; remembers whether anything did not fit.
class Writer {
 public:
  Writer(char* area, int64_t capacity) : area_(area), capacity_(capacity) {}
  void Add(const char* bytes, int64_t count)
  {
    if (count <= 0)
      return;
    if (count > capacity_ - length_) {
      fits_ = false;
      return;
    }
    std::memcpy(area_ + length_, bytes, static_cast<size_t>(count));
    length_ += count;
  }
  void Add(const char* text) { Add(text, static_cast<int64_t>(std::strlen(text))); }
  void AddDecimal(int64_t value)
  {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (negative)
      digits[n++] = '-';
    char text[24];
    for (int i = 0; i < n; ++i)
      text[i] = digits[n - 1 - i];
    Add(text, n);
  }
  bool Fits() const { return fits_; }
  int64_t Length() const { return length_; }

 private:
  char* area_;
  int64_t capacity_;
  int64_t length_ = 0;
  bool fits_ = true;
};

void AddHostLine(Writer& w, const HttpAddress& a)
{
  w.Add("Host: ");
  w.Add(a.host, a.hostLen);
  if (a.port != kHttpDefaultPort) {
    w.Add(":");
    w.AddDecimal(a.port);
  }
  w.Add("\r\n");
}

// Resolves the host and connects within the request's idle timeout and
// what is left of its deadline, given up as soon as it is stopped;
// kInvalidSocket when either fails. A look-up under way cannot be cut.
platform::Socket Connect(const HttpAddress& a, int32_t timeoutSeconds, const Deadline& deadline)
{
  // A request stopped before it connects looks nothing up: a slow name
  // server would hold its caller.
  if (deadline.Passed())
    return platform::kInvalidSocket;
  char address[kAddressArea] = {};
  if (!platform::TheSockets().ResolveHostIPv4(a.host, address, kAddressArea))
    return platform::kInvalidSocket;
  const int32_t idleMs = SecondsToMs(timeoutSeconds);
  const int32_t ms = idleMs > 0 ? deadline.Cap(idleMs) : deadline.LeftMs();
  if (ms < 1)
    return platform::kInvalidSocket;
  std::function<bool()> stopped;
  if (deadline.Stoppable())
    stopped = [&deadline] { return deadline.Passed(); };
  return platform::TheSockets().Connect(address, static_cast<uint16_t>(a.port), ms, stopped);
}

// Sends all bytes of one piece; the last send result (above 0 on success).
int32_t SendPiece(platform::Socket s, const char* bytes, int32_t count)
{
  platform::Sockets& sockets = platform::TheSockets();
  int32_t sent = 0;
  int32_t last = 0;
  // A blocking send normally takes the whole piece; should it take less,
  // the rest follows rather than being lost from the request.
  while (sent < count) {
    last = sockets.Send(s, bytes + sent, count - sent);
    if (last <= 0)
      return last;
    sent += last;
  }
  return last;
}

// Sends in 1,024-byte pieces; the result of the last send made.
int32_t SendInPieces(platform::Socket s, const char* bytes, int64_t count)
{
  int32_t last = 0;
  for (int64_t offset = 0; offset < count; offset += kSendPiece) {
    const int64_t left = count - offset;
    last = SendPiece(s, bytes + offset, static_cast<int32_t>(left < kSendPiece ? left : kSendPiece));
    if (last <= 0)
      break;
  }
  return last;
}

uint64_t NowMs()
{
  return platform::TheClock().GetTickCount64();
}

// The least a reply must bring on average, counted from its start, once its
// grace time has passed. A rate of 0 asks nothing.
class FloorRate {
 public:
  explicit FloorRate(int32_t bytesPerSecond) : rate_(bytesPerSecond < 0 ? 0 : bytesPerSecond), start_(NowMs()) {}

  bool Missed(int64_t received) const { return rate_ > 0 && MsUntilMissed(received) == 0; }

  // The shorter of `ms` and the time until `received` bytes would fall below
  // the floor.
  int32_t Cap(int32_t ms, int64_t received) const
  {
    if (rate_ == 0)
      return ms;
    const int64_t left = MsUntilMissed(received);
    return left < ms ? static_cast<int32_t>(left) : ms;
  }

 private:
  int64_t MsUntilMissed(int64_t received) const
  {
    const int64_t spent = static_cast<int64_t>(NowMs() - start_);
    // The moment the average falls below the rate: received / rate seconds.
    int64_t due = received * 1000 / rate_ + 1;
    if (due < kHttpFloorGraceMs)
      due = kHttpFloorGraceMs;
    return spent >= due ? 0 : due - spent;
  }

  int64_t rate_;
  uint64_t start_;
};

constexpr int32_t kFloorMissed = -2;
constexpr int32_t kWaitCut = -3;

// Waits for the socket to turn readable: 1, -1 on an error, 0 when the idle
// wait passed, kWaitCut when the deadline passed or the stop came first,
// kFloorMissed when the reply fell below its floor rate. A stop is looked at
// between short waits.
int32_t WaitForData(platform::Socket s, int32_t idleMs, const Deadline& deadline, const FloorRate& floor,
                    int64_t received)
{
  platform::Sockets& sockets = platform::TheSockets();
  const Deadline idle(idleMs);
  for (;;) {
    if (floor.Missed(received))
      return kFloorMissed;
    const int32_t deadlineLeft = deadline.LeftMs();
    if (deadlineLeft == 0)
      return kWaitCut;
    const int32_t idleLeft = idle.LeftMs();
    const bool idleFirst = idleLeft <= deadlineLeft;
    const int32_t full = idleFirst ? idleLeft : deadlineLeft;
    int32_t ms = floor.Cap(full, received);
    if (deadline.Stoppable() && ms > kHttpStopCheckMs)
      ms = kHttpStopCheckMs;
    const int32_t r = sockets.WaitReadableMs(s, ms);
    if (r != 0)
      return r;
    if (deadline.Passed())
      return kWaitCut;
    // Only a wait we cut short ourselves goes on.
    if (ms == full)
      return idleFirst ? 0 : kWaitCut;
  }
}

// The reply as it is received: straight into the caller's buffer, never
// more than fits below the capacity, read by its framing as it comes (a
// chunked body is moved to the buffer's start as it comes, over the head).
// With no room left one more piece is asked for into the piece area, only
// to learn whether the reply goes on.
class ReplyStore {
 public:
  ReplyStore(char* reply, int32_t capacity, char* piece)
      : reply_(reply), capacity_(capacity), piece_(piece), reader_(reply, capacity)
  {
  }

  enum Took { kMore, kEnded, kFailed };

  char* Into() const { return Room() > 0 ? reply_ + stored_ : piece_; }
  int32_t Want() const
  {
    const int32_t room = Room();
    return room > 0 ? (room < kDirectReceive ? room : kDirectReceive) : kPieceSize;
  }
  int32_t Stored() const { return stored_; }

  // What a receive result of n bytes into Into() does to the reply. The
  // peer's close ends it as it stands; an error (a reset) fails it, since
  // what arrived may be a name or a size cut short; so does a byte past the
  // capacity (keeping the pieces that fit would hand back a reply with
  // bytes missing from its middle).
  Took Take(int32_t n)
  {
    if (n == 0)
      return EndAsItStands();
    if (n < 0 || n > Want())  // more than asked: never from a sound socket layer
      return kFailed;
    if (Room() < 1)
      return kFailed;
    stored_ += n;
    switch (reader_.Read(reply_, stored_)) {
      case HttpReplyReader::kMore:
        return kMore;
      case HttpReplyReader::kWhole:
        body_ = reader_.BodyLength();
        return kEnded;
      case HttpReplyReader::kFailed:
        break;
    }
    return kFailed;
  }

  // The peer closed or fell silent: a reply without a length ends here, one
  // that its framing has not ended is cut short.
  Took EndAsItStands()
  {
    body_ = reader_.AtEnd(reply_, stored_);
    return kEnded;
  }

  // The body length once the reply ended; -1 when it failed.
  int32_t BodyOrFailed(Took took) const { return took == kEnded ? body_ : -1; }

 private:
  int32_t Room() const { return capacity_ - 1 - stored_; }
  char* reply_;
  int32_t capacity_;
  char* piece_;
  int32_t stored_ = 0;
  int32_t body_ = 0;
  HttpReplyReader reader_;
};

// Takes what the socket holds once the deadline has passed, without a
// wait: the caller may have spent it on other work (a window's handler
// while it waited), and a reply that came whole meanwhile, or whose peer
// has closed, is kept. One still on its way is cut off and fails.
int32_t TakeWhatArrived(platform::Socket s, ReplyStore& store)
{
  platform::Sockets& sockets = platform::TheSockets();
  for (;;) {
    int32_t n = sockets.RecvIfReady(s, store.Into(), store.Want());
    if (n == platform::Sockets::kWouldBlock) {
      if (sockets.WaitReadableMs(s, 0) != 1)
        return -1;
      n = sockets.Recv(s, store.Into(), store.Want());
    }
    const ReplyStore::Took took = store.Take(n);
    if (took != ReplyStore::kMore)
      return store.BodyOrFailed(took);
  }
}

// Reads until the reply ends by its framing, the peer closes, or a wait
// outlasts the idle timeout; the body length at the start of the reply
// buffer (0 when the reply has none or is cut short). -1 when the reply
// has more bytes than fit below the capacity, its framing fails it, a
// receive or a wait failed, it fell below its floor rate, or the stop ended
// it: a reply cut off is no reply, whatever its framing. When the deadline
// passes, what has arrived by then is the reply if it is whole.
int32_t ReceiveReply(platform::Socket s, char* reply, int32_t capacity, int32_t timeoutSeconds,
                     const Deadline& deadline, const FloorRate& floor, char* piece)
{
  platform::Sockets& sockets = platform::TheSockets();
  const int32_t idleMs = SecondsToMs(timeoutSeconds);
  ReplyStore store(reply, capacity, piece);
  for (;;) {
    // Checked before every receive: data that is always waiting never
    // reaches a wait.
    if (floor.Missed(store.Stored()))
      return -1;
    if (deadline.Passed())
      return deadline.StopCame() ? -1 : TakeWhatArrived(s, store);
    // Data already waiting is taken without a wait (the wait would return at
    // once); otherwise wait up to the idle timeout first.
    int32_t n = sockets.RecvIfReady(s, store.Into(), store.Want());
    if (n == platform::Sockets::kWouldBlock) {
      const int32_t r = WaitForData(s, idleMs, deadline, floor, store.Stored());
      if (r == kWaitCut)
        return deadline.StopCame() ? -1 : TakeWhatArrived(s, store);
      if (r == 0)  // silent for the idle timeout: the reply ends as it stands
        return store.BodyOrFailed(store.EndAsItStands());
      if (r < 0)
        return -1;
      n = sockets.Recv(s, store.Into(), store.Want());
    }
    const ReplyStore::Took took = store.Take(n);
    if (took != ReplyStore::kMore)
      return store.BodyOrFailed(took);
  }
}

}  // namespace

Deadline::Deadline(int32_t ms, const std::function<bool()>* stop)
    : end_(NowMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms)), stop_(stop)
{
}

int32_t Deadline::LeftMs() const
{
  if (stopCame_)
    return 0;
  if (Stoppable() && (*stop_)()) {
    stopCame_ = true;
    return 0;
  }
  const uint64_t now = NowMs();
  if (now >= end_)
    return 0;
  const uint64_t left = end_ - now;
  return left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

int32_t Deadline::Cap(int32_t ms) const
{
  const int32_t left = LeftMs();
  return ms < left ? ms : left;
}

platform::Socket ConnectServer(const char* dotted, int32_t port, int32_t timeoutSeconds)
{
  if (dotted == nullptr || port < 0 || port > 65535)
    return platform::kInvalidSocket;
  // A peer that never accepts would otherwise hold the caller for the
  // system's own connect timeout, which can be minutes.
  const int32_t ms = timeoutSeconds <= 0 ? 0 : timeoutSeconds > 2000000 ? 2000000000 : timeoutSeconds * 1000;
  return platform::TheSockets().Connect(dotted, static_cast<uint16_t>(port), ms);
}

int32_t SendHttpRequest(const char* url, int32_t urlLen, const char* body, int32_t bodyLen, char* reply,
                        int32_t capacity, int32_t timeoutSeconds, int32_t method, const HttpLimits& limits)
{
  const Deadline deadline(limits.DeadlineMs, &limits.Stop);
  if (url == nullptr || urlLen < 1 || reply == nullptr || capacity < 1 || limits.DeadlineMs < 1)
    return 0;
  if (body == nullptr || bodyLen < 0)
    bodyLen = 0;
  const bool post = method == kHttpPost;

  // Long URLs and bodies get a request buffer of their own for this call.
  const int64_t urlAndBody = static_cast<int64_t>(urlLen) + bodyLen;
  char area[kRequestArea];
  std::vector<char> large;
  char* request = area;
  int64_t requestCapacity = kRequestArea;
  if (urlAndBody > kLargeRequestThreshold) {
    try {
      large.resize(static_cast<size_t>(urlAndBody + kLargeRequestExtra));
    } catch (const std::bad_alloc&) {
      return 0;
    }
    request = large.data();
    requestCapacity = static_cast<int64_t>(large.size());
  }
  if (!post)
    bodyLen = 0;

  HttpAddress address;
  if (!ReadHttpAddress(url, urlLen, address))
    return 0;

  Writer w(request, requestCapacity);
  w.Add(post ? "POST " : "GET ");
  w.Add(address.target, address.targetLen);
  w.Add(
      " HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Connection: close\r\n"
      "User-Agent: Vekton\r\n");
  if (post)
    w.Add("Content-Type: application/x-www-form-urlencoded\r\n");
  AddHostLine(w, address);
  w.Add("Content-Length: ");
  w.AddDecimal(bodyLen);
  w.Add("\r\n\r\n");
  if (post)
    w.Add(body, bodyLen);
  if (!w.Fits())
    return 0;

  const platform::Socket s = Connect(address, timeoutSeconds, deadline);
  if (s == platform::kInvalidSocket)
    return 0;
  int32_t result = 0;
  if (SendInPieces(s, request, w.Length()) > 0) {
    char piece[kPieceSize];
    const int32_t body = ReceiveReply(s, reply, capacity, timeoutSeconds, deadline,
                                      FloorRate(limits.FloorBytesPerSecond), piece);
    if (body > 0)
      result = body;
  }
  platform::TheSockets().Close(s);
  return result;
}

int32_t PostUploadFile(const char* url, int32_t urlLen, const char* data, int32_t dataLen, const char* fileName,
                       int32_t fileNameLen, char* reply, int32_t capacity, int32_t timeoutSeconds)
{
  return PostUploadFile(url, urlLen, data, dataLen, fileName, fileNameLen, reply, capacity, timeoutSeconds, {});
}

int32_t PostUploadFile(const char* url, int32_t urlLen, const char* data, int32_t dataLen, const char* fileName,
                       int32_t fileNameLen, char* reply, int32_t capacity, int32_t timeoutSeconds,
                       const std::function<void()>& whileWaiting, const HttpLimits& limits)
{
  const Deadline deadline(limits.DeadlineMs, &limits.Stop);
  if (url == nullptr || urlLen < 1 || reply == nullptr || capacity < 1 || data == nullptr || dataLen < 1 ||
      limits.DeadlineMs < 1)
    return 0;
  if (fileName == nullptr)
    fileName = "";

  char digest[33] = {};
  MD5Buffer(data, static_cast<uint32_t>(dataLen), digest);

  HttpAddress address;
  if (!ReadHttpAddress(url, urlLen, address))
    return 0;

  static const char kDisposition[] = "Content-Disposition: form-data; name=\"File1\"; filename=\"";
  static_assert(sizeof kDisposition - 1 == 56, "the part header is counted in the Content-Length");
  // Delimiter line (58), disposition line without the name (59), type line
  // and blank line (42), closing line (62).
  constexpr int64_t kFraming = 221;

  char area[kUploadArea] = {};
  // The head and a zero byte must fit the area; a head that does not is
  // refused before anything is sent.
  Writer w(area, kUploadArea - 1);
  w.Add("POST ");
  w.Add(address.target, address.targetLen);
  w.Add(
      " HTTP/1.1\r\n"
      "Accept: */*\r\n"
      "Connection: close\r\n"
      "User-Agent: Vekton\r\n"
      "Content-Type: multipart/form-data; boundary=----FileUpl");
  w.Add(digest, 32);
  w.Add("UploadProam\r\n");
  AddHostLine(w, address);
  w.Add("Content-Length: ");
  w.AddDecimal(static_cast<int64_t>(dataLen) + kFraming + fileNameLen);
  w.Add("\r\n\r\n------FileUpl");
  w.Add(digest, 32);
  w.Add("UploadProam\r\n");
  w.Add(kDisposition);
  w.Add(fileName);
  w.Add(
      "\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n");
  if (!w.Fits())
    return 0;
  const int32_t headLen = static_cast<int32_t>(w.Length());

  char closing[64];
  Writer c(closing, sizeof closing);
  c.Add("\r\n------FileUpl");
  c.Add(digest, 32);
  c.Add("UploadProam--\r\n");

  const platform::Socket s = Connect(address, timeoutSeconds, deadline);
  if (s == platform::kInvalidSocket)
    return 0;
  int32_t result = 0;
  int32_t last = SendPiece(s, area, headLen);
  if (last > 0)
    last = SendInPieces(s, data, dataLen);
  if (last > 0)
    last = SendPiece(s, closing, static_cast<int32_t>(c.Length()));
  if (last > 0) {
    if (whileWaiting)
      whileWaiting();
    const int32_t body = ReceiveReply(s, reply, capacity, timeoutSeconds, deadline,
                                      FloorRate(limits.FloorBytesPerSecond), area);
    if (body > 0)
      result = body;
  }
  platform::TheSockets().Close(s);
  return result;
}

}  // namespace qv
