#include "core/http.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/md5.h"
#include "core/strtools.h"
#include "platform/clock.h"

namespace qv {

namespace {

constexpr int32_t kDefaultPort = 80;
constexpr int32_t kHostArea = 512;
constexpr int32_t kSchemeArea = 128;
constexpr int32_t kTargetArea = kHttpTargetMax + 1;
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
constexpr int32_t kChunkLineArea = 1024;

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

bool EndsAuthority(char c)
{
  return c == '/' || c == '?' || c == '#';
}

// Where the parts of a URL lie, read as URLs are read: a scheme before a
// "://" that comes before any "/", "?" or "#"; the authority up to the first
// "/", "?" or "#" after it; the path up to "?" or "#"; the query from its
// "?" up to "#". The fragment is never sent.
struct UrlParts {
  int32_t schemeEnd = -1;  // -1: no scheme
  int32_t authStart = 0;
  int32_t authEnd = 0;
  int32_t queryStart = 0;  // the "?" of the query, or the end of the path
  int32_t queryEnd = 0;
};

UrlParts SplitUrl(const char* url, int32_t len)
{
  UrlParts p;
  int32_t i = 0;
  while (i < len && !EndsAuthority(url[i]))
    ++i;
  if (i >= 1 && i + 1 < len && url[i - 1] == ':' && url[i] == '/' && url[i + 1] == '/') {
    p.schemeEnd = i - 1;
    p.authStart = i + 2;
    i = p.authStart;
    while (i < len && !EndsAuthority(url[i]))
      ++i;
  }
  p.authEnd = i;
  while (i < len && url[i] != '?' && url[i] != '#')
    ++i;
  p.queryStart = i;
  if (i < len && url[i] == '?') {
    while (i < len && url[i] != '#')
      ++i;
  }
  p.queryEnd = i;
  return p;
}

// Host and target of a URL, as every request needs them.
struct RequestAddress {
  char host[kHostArea] = {};
  int32_t hostLen = 0;
  int32_t port = kDefaultPort;
  char target[kTargetArea] = {};
  int32_t targetLen = 0;
};

bool ReadAddress(const char* url, int32_t urlLen, RequestAddress& a)
{
  char scheme[kSchemeArea] = {};
  int32_t schemeLen = 0;
  a.hostLen = kHostArea - 1;
  if (!ParseUrl(url, urlLen, a.host, a.hostLen, scheme, kSchemeArea - 1, schemeLen, a.port))
    return false;
  a.targetLen = GetUrlPath(url, urlLen, a.target, kHttpTargetMax);
  return a.targetLen >= 1;
}

void AddHostLine(Writer& w, const RequestAddress& a)
{
  w.Add("Host: ");
  w.Add(a.host, a.hostLen);
  if (a.port != kDefaultPort) {
    w.Add(":");
    w.AddDecimal(a.port);
  }
  w.Add("\r\n");
}

// Resolves the host and connects within the request's idle timeout and
// what is left of its deadline, given up as soon as it is stopped;
// kInvalidSocket when either fails. A look-up under way cannot be cut.
platform::Socket Connect(const RequestAddress& a, int32_t timeoutSeconds, const Deadline& deadline)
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

// Length of the head line at `line` through its line feed, or to the end of
// the head when it has none.
int32_t HeadLineLength(const char* line, int32_t left)
{
  const void* lf = std::memchr(line, '\n', static_cast<size_t>(left));
  return lf ? static_cast<int32_t>(static_cast<const char*>(lf) - line) + 1 : left;
}

bool IsBlank(char c)
{
  return c == ' ' || c == '\t';
}

constexpr int64_t kNoLength = -1;
constexpr int64_t kMalformedLength = -2;

// One Content-Length value: a decimal number, or a list of equal ones
// ("100, 100"); kMalformedLength for anything else. A value too large to
// count is taken as larger than any reply.
int64_t ContentLengthValue(const char* text, int32_t n)
{
  constexpr int64_t kBeyondAnyReply = INT64_C(1) << 40;
  int64_t value = kNoLength;
  for (int32_t i = 0; i <= n;) {
    while (i < n && IsBlank(text[i]))
      ++i;
    const int32_t digitsStart = i;
    int64_t item = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
      item = item < kBeyondAnyReply ? item * 10 + (text[i] - '0') : kBeyondAnyReply;
    if (i == digitsStart)
      return kMalformedLength;
    while (i < n && IsBlank(text[i]))
      ++i;
    if (i < n && text[i] != ',')
      return kMalformedLength;
    if (value != kNoLength && item != value)
      return kMalformedLength;
    value = item;
    ++i;  // past the comma, or past the end
  }
  return value;
}

// Walks the lines of a head that carry one field (its name and colon given,
// letters in any case), handing out each value without its line end. Every
// line is looked at in place, however long: a long cookie line before the
// field must not hide it.
class FieldLines {
 public:
  FieldLines(const char* head, int32_t headLen, const char* nameAndColon)
      : head_(head), headLen_(headLen), name_(nameAndColon), nameLen_(static_cast<int32_t>(std::strlen(nameAndColon)))
  {
  }

  bool Next(const char*& value, int32_t& valueLen)
  {
    while (pos_ < headLen_) {
      const char* line = head_ + pos_;
      int32_t n = HeadLineLength(line, headLen_ - pos_);
      pos_ += n;
      while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        --n;
      if (n < nameLen_ || !SameTextBuf(line, name_, nameLen_))
        continue;
      value = line + nameLen_;
      valueLen = n - nameLen_;
      return true;
    }
    return false;
  }

 private:
  const char* head_;
  int32_t headLen_;
  const char* name_;
  int32_t nameLen_;
  int32_t pos_ = 0;
};

// The length the "Content-Length:" lines of the head declare (name in any
// case): kNoLength when none does, kMalformedLength when a value is no plain
// decimal number or two lines differ.
int64_t DeclaredContentLength(const char* head, int32_t headLen)
{
  FieldLines lines(head, headLen, "Content-Length:");
  int64_t declared = kNoLength;
  const char* value = nullptr;
  int32_t n = 0;
  while (lines.Next(value, n)) {
    const int64_t one = ContentLengthValue(value, n);
    if (one == kMalformedLength || (declared != kNoLength && one != declared))
      return kMalformedLength;
    declared = one;
  }
  return declared;
}

// Whether a head line names a framing field (Content-Length or
// Transfer-Encoding) with blanks before its colon. Readers disagree on such
// a line: one skips it, another takes it, so the body it frames is no body.
bool FramingNameWithBlank(const char* head, int32_t headLen)
{
  static const char* const kNames[] = {"Content-Length", "Transfer-Encoding"};
  for (int32_t pos = 0; pos < headLen;) {
    const char* line = head + pos;
    const int32_t n = HeadLineLength(line, headLen - pos);
    pos += n;
    for (const char* name : kNames) {
      const int32_t len = static_cast<int32_t>(std::strlen(name));
      if (n <= len || !SameTextBuf(line, name, len) || !IsBlank(line[len]))
        continue;
      int32_t i = len;
      while (i < n && IsBlank(line[i]))
        ++i;
      if (i < n && line[i] == ':')
        return true;
    }
  }
  return false;
}

// Where the blank line that ends a reply's head begins (its CR LF CR LF),
// looked for from `from` on; -1 when the stored bytes hold none yet.
int32_t FindHeadEnd(const char* raw, int32_t from, int32_t len)
{
  for (int32_t i = from; i + 3 < len; ++i) {
    if (raw[i] == '\r' && raw[i + 1] == '\n' && raw[i + 2] == '\r' && raw[i + 3] == '\n')
      return i;
  }
  return -1;
}

// The status code of a head's first line ("HTTP/1.1 200 OK"); -1 when that
// line reads otherwise, and such a head is taken as the reply's own.
int32_t StatusCode(const char* head, int32_t headLen)
{
  static const char kVersion[] = "HTTP/";
  constexpr int32_t kVersionLen = sizeof kVersion - 1;
  if (headLen < kVersionLen || std::memcmp(head, kVersion, kVersionLen) != 0)
    return -1;
  int32_t i = kVersionLen;
  while (i < headLen && head[i] != ' ' && head[i] != '\r' && head[i] != '\n')
    ++i;
  if (i >= headLen || head[i] != ' ')
    return -1;
  while (i < headLen && head[i] == ' ')
    ++i;
  if (headLen - i < 3)
    return -1;
  int32_t code = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const char c = head[i + k];
    if (c < '0' || c > '9')
      return -1;
    code = code * 10 + (c - '0');
  }
  const int32_t after = i + 3;
  if (after < headLen && head[after] != ' ' && head[after] != '\r' && head[after] != '\n')
    return -1;
  return code;
}

constexpr int32_t kSwitchingProtocols = 101;
constexpr int32_t kNoContent = 204;
constexpr int32_t kNotModified = 304;

enum class HeadFound { kNotYet, kFinal, kRefused };

// Where a reply's own head lies in the raw reply, and its status (-1 when
// its first line is no status line).
struct HeadPlace {
  int32_t start = 0;
  int32_t end = -1;  // where its blank line begins
  int32_t status = -1;
};

// Looks for the reply's own head from head.start on. An interim head (100
// Continue, 102, 103) may come before it even unasked and frames nothing:
// head.start moves behind each. A switch of protocols was never asked for
// and refuses the reply. `from` (at least head.start) is where the search
// for the head's blank line goes on.
HeadFound FindFinalHead(const char* raw, int32_t len, int32_t from, HeadPlace& head)
{
  for (;;) {
    head.end = FindHeadEnd(raw, from, len);
    if (head.end < 0)
      return HeadFound::kNotYet;
    head.status = StatusCode(raw + head.start, head.end + 2 - head.start);
    if (head.status == kSwitchingProtocols)
      return HeadFound::kRefused;
    if (head.status < 100 || head.status > 199)
      return HeadFound::kFinal;
    head.start = head.end + 4;
    from = head.start;
  }
}

bool IsTransferCoding(const char* item, int32_t n, const char* name)
{
  return n == static_cast<int32_t>(std::strlen(name)) && SameTextBuf(item, name, n);
}

enum class Coding { kNone, kChunked, kUnknown };

// What the Transfer-Encoding lines of a head ask of the body: each is a
// comma list of codings (blanks around an item and empty items ignored,
// letters in any case), and several lines make one list. identity changes
// nothing. kChunked when chunked is the one coding left, kNone when none
// is, kUnknown for any other list: we ask for no coding and can undo none
// but the chunks, and a body still coded is no answer.
Coding TransferCoding(const char* head, int32_t headLen)
{
  FieldLines lines(head, headLen, "Transfer-Encoding:");
  int32_t codings = 0;
  bool lastChunked = false;
  const char* value = nullptr;
  int32_t n = 0;
  while (lines.Next(value, n)) {
    for (int32_t i = 0; i < n;) {
      int32_t itemEnd = i;
      while (itemEnd < n && value[itemEnd] != ',')
        ++itemEnd;
      int32_t a = i;
      int32_t b = itemEnd;
      while (a < b && IsBlank(value[a]))
        ++a;
      while (b > a && IsBlank(value[b - 1]))
        --b;
      if (b > a && !IsTransferCoding(value + a, b - a, "identity")) {
        ++codings;
        lastChunked = IsTransferCoding(value + a, b - a, "chunked");
      }
      i = itemEnd + 1;
    }
  }
  if (codings == 0)
    return Coding::kNone;
  return codings == 1 && lastChunked ? Coding::kChunked : Coding::kUnknown;
}

// How a reply's own head frames its body.
struct Framing {
  enum Kind { kUnreadable, kChunked, kDeclared, kToTheEnd };
  Kind kind;
  int64_t length;  // the declared body length, for kDeclared
};

Framing ReadFraming(const char* raw, const HeadPlace& place)
{
  const char* head = raw + place.start;
  const int32_t headLen = place.end - place.start + 3;
  // Nothing follows these heads, whatever their fields say.
  if (place.status == kNoContent || place.status == kNotModified)
    return {Framing::kDeclared, 0};
  if (FramingNameWithBlank(head, headLen))
    return {Framing::kUnreadable, 0};
  switch (TransferCoding(head, headLen)) {
    case Coding::kChunked:
      return {Framing::kChunked, 0};
    case Coding::kUnknown:
      return {Framing::kUnreadable, 0};
    case Coding::kNone:
      break;
  }
  const int64_t declared = DeclaredContentLength(head, headLen);
  if (declared == kMalformedLength)
    return {Framing::kUnreadable, 0};
  return declared == kNoLength ? Framing{Framing::kToTheEnd, 0} : Framing{Framing::kDeclared, declared};
}

bool IsHexDigit(char c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The size a chunk's size line gives: its leading hexadecimal digits (a
// chunk extension and the line's end follow them). False when it has none,
// or more than eight significant ones: beyond any data we can hold, and
// reading them as a number would wrap and could yield a small size.
bool ReadChunkSize(const char* line, int32_t n, int64_t& size)
{
  int32_t digits = 0;
  while (digits < n && IsHexDigit(line[digits]))
    ++digits;
  if (digits == 0)
    return false;
  int32_t leadingZeros = 0;
  while (leadingZeros < digits && line[leadingZeros] == '0')
    ++leadingZeros;
  if (digits - leadingZeros > 8)
    return false;
  size = HexToInt64(line, digits);
  return true;
}

// After a chunk's data, the CR LF that ends it is passed over when at least
// two bytes follow and they look like one.
bool EndsChunkData(const char* at, int64_t left)
{
  return left >= 2 && (at[0] == '\r' || at[1] == '\n');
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

// Follows a chunked body as it comes in, by the rules DecodeChunkedBody
// reads it with, to learn where it ends: behind the last chunk, its trailer
// fields and the blank line. A peer may keep the connection open after it.
class ChunkedEnd {
 public:
  enum Result { kNotYet, kEnd, kUnreadable };

  void Start(int32_t bodyStart) { pos_ = bodyStart; }

  Result Scan(const char* raw, int32_t len)
  {
    for (;;) {
      const void* lf = std::memchr(raw + pos_, '\n', static_cast<size_t>(len - pos_));
      if (lf == nullptr)
        return !trailers_ && len - pos_ >= kChunkLineArea ? kUnreadable : kNotYet;
      const int32_t lineEnd = static_cast<int32_t>(static_cast<const char*>(lf) - raw) + 1;
      const int32_t lineLen = lineEnd - pos_;
      if (trailers_) {
        const bool blank = lineLen == 1 || (lineLen == 2 && raw[pos_] == '\r');
        pos_ = lineEnd;
        if (blank)
          return kEnd;
        continue;
      }
      int64_t size = 0;
      if (lineLen > kChunkLineArea - 1 || !ReadChunkSize(raw + pos_, lineLen, size))
        return kUnreadable;
      if (size == 0) {
        trailers_ = true;
        pos_ = lineEnd;
        continue;
      }
      // The data and the two bytes that tell whether its CR LF follows.
      const int64_t dataEnd = lineEnd + size;
      if (dataEnd + 2 > len)
        return kNotYet;
      pos_ = static_cast<int32_t>(dataEnd);
      if (EndsChunkData(raw + pos_, len - pos_))
        pos_ += 2;
    }
  }

 private:
  int32_t pos_ = 0;
  bool trailers_ = false;
};

// Learns from the head, as it comes in, where a reply ends by its own
// framing, so that it is not waited on past its last byte: with its declared
// length, its last chunk, or its head alone when nothing may follow it.
class ReplyEnd {
 public:
  // True once `stored` bytes hold the whole reply, or a head that refuses
  // it (the reply fails either way).
  bool Reached(const char* reply, int32_t stored)
  {
    if (!framed_ && !ReadHead(reply, stored))
      return false;
    if (chunked_)
      return chunks_.Scan(reply, stored) != ChunkedEnd::kNotYet;
    return total_ != kNoLength && stored >= total_;
  }

 private:
  bool ReadHead(const char* reply, int32_t stored)
  {
    const int32_t from = scanned_ - 3 > head_.start ? scanned_ - 3 : head_.start;
    const HeadFound found = FindFinalHead(reply, stored, from, head_);
    scanned_ = stored;
    if (found == HeadFound::kNotYet)
      return false;
    framed_ = true;
    if (found == HeadFound::kRefused) {
      total_ = 0;
      return true;
    }
    // Only the peer's close or silence ends a body of no declared length.
    const Framing framing = ReadFraming(reply, head_);
    const int32_t bodyStart = head_.end + 4;
    if (framing.kind == Framing::kUnreadable) {
      total_ = 0;
    } else if (framing.kind == Framing::kDeclared) {
      total_ = bodyStart + framing.length;
    } else if (framing.kind == Framing::kChunked) {
      chunked_ = true;
      chunks_.Start(bodyStart);
    }
    return true;
  }

  int32_t scanned_ = 0;
  HeadPlace head_;
  bool framed_ = false;
  bool chunked_ = false;
  ChunkedEnd chunks_;
  int64_t total_ = kNoLength;
};

// The reply as it is received: straight into the caller's buffer, never
// more than fits below the capacity. With no room left one more piece is
// asked for into the piece area, only to learn whether the reply goes on.
class ReplyStore {
 public:
  ReplyStore(char* reply, int32_t capacity, char* piece) : reply_(reply), capacity_(capacity), piece_(piece) {}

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
      return kEnded;
    if (n < 0 || n > Want())  // more than asked: never from a sound socket layer
      return kFailed;
    if (Room() < 1)
      return kFailed;
    stored_ += n;
    return end_.Reached(reply_, stored_) ? kEnded : kMore;
  }

 private:
  int32_t Room() const { return capacity_ - 1 - stored_; }
  char* reply_;
  int32_t capacity_;
  char* piece_;
  int32_t stored_ = 0;
  ReplyEnd end_;
};

// The stored length once the reply ended; -1 when it failed.
int32_t StoredOrFailed(const ReplyStore& store, ReplyStore::Took took)
{
  return took == ReplyStore::kEnded ? store.Stored() : -1;
}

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
      return StoredOrFailed(store, took);
  }
}

// Reads until the reply ends by its framing, the peer closes, or a wait
// outlasts the idle timeout; the stored length, which never reaches the
// capacity. -1 when the reply has more bytes than fit below the capacity,
// a receive or a wait failed, it fell below its floor rate, or the stop
// ended it: a reply cut off is no reply, whatever its framing. When the
// deadline passes, what has arrived by then is the reply if it is whole.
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
        return store.Stored();
      if (r < 0)
        return -1;
      n = sockets.Recv(s, store.Into(), store.Want());
    }
    const ReplyStore::Took took = store.Take(n);
    if (took != ReplyStore::kMore)
      return StoredOrFailed(store, took);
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

bool ParseHostAndPort(const char* text, int32_t len, char* host, int32_t& hostLen, int32_t& port)
{
  const int32_t hostCapacity = hostLen;
  port = kDefaultPort;
  hostLen = 0;
  if (text == nullptr || host == nullptr || len < 1)
    return false;
  const void* colonAt = std::memchr(text, ':', static_cast<size_t>(len));
  int32_t nameLen = len;
  int32_t portValue = kDefaultPort;
  if (colonAt != nullptr) {
    nameLen = static_cast<int32_t>(static_cast<const char*>(colonAt) - text);
    const char* digits = text + nameLen + 1;
    const int32_t digitCount = len - nameLen - 1;
    if (digitCount < 1 || digitCount > 5)
      return false;
    portValue = 0;
    for (int32_t i = 0; i < digitCount; ++i) {
      if (digits[i] < '0' || digits[i] > '9')
        return false;
      portValue = portValue * 10 + (digits[i] - '0');
    }
    if (portValue < 1 || portValue > 65535)
      return false;
  }
  if (nameLen < 1 || nameLen > kHostArea - 1 || nameLen > hostCapacity)
    return false;
  std::memcpy(host, text, static_cast<size_t>(nameLen));
  hostLen = nameLen;
  port = portValue;
  return true;
}

bool ParseUrl(const char* url, int32_t urlLen, char* host, int32_t& hostLen, char* scheme, int32_t schemeCapacity,
              int32_t& schemeLen, int32_t& port)
{
  port = kDefaultPort;
  schemeLen = 0;
  if (url == nullptr || urlLen < 1) {
    hostLen = 0;
    return false;
  }
  const UrlParts parts = SplitUrl(url, urlLen);
  if (parts.schemeEnd >= 0) {
    if (parts.schemeEnd >= 1 && parts.schemeEnd <= kSchemeArea - 1 && parts.schemeEnd <= schemeCapacity &&
        scheme != nullptr) {
      std::memcpy(scheme, url, static_cast<size_t>(parts.schemeEnd));
      schemeLen = parts.schemeEnd;
    }
  } else if (url[0] == '/') {
    hostLen = 0;
    return false;
  }
  return ParseHostAndPort(url + parts.authStart, parts.authEnd - parts.authStart, host, hostLen, port);
}

int32_t GetUrlPath(const char* url, int32_t urlLen, char* target, int32_t capacity)
{
  if (target == nullptr || capacity < 1)
    return 0;
  const UrlParts parts = url != nullptr && urlLen > 0 ? SplitUrl(url, urlLen) : UrlParts{};
  const int32_t pathLen = parts.queryStart - parts.authEnd;
  const int32_t queryLen = parts.queryEnd - parts.queryStart;
  // A cut target would ask for something else than the caller meant.
  if (static_cast<int64_t>(pathLen > 0 ? pathLen : 1) + queryLen > capacity)
    return 0;
  int32_t n = 0;
  if (pathLen > 0) {
    std::memcpy(target, url + parts.authEnd, static_cast<size_t>(pathLen));
    n = pathLen;
  } else {
    target[n++] = '/';
  }
  if (queryLen > 0)
    std::memcpy(target + n, url + parts.queryStart, static_cast<size_t>(queryLen));
  return n + queryLen;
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

bool IsChunkedReply(const char* head, int32_t headLen)
{
  if (head == nullptr || headLen < 1)
    return false;
  return TransferCoding(head, headLen) == Coding::kChunked;
}

int32_t DecodeChunkedBody(const char* src, int32_t len, char* dst, int32_t capacity)
{
  if (src == nullptr || dst == nullptr || len < 1 || capacity < 1)
    return 0;
  char line[kChunkLineArea];
  int32_t pos = 0;
  int32_t out = 0;
  // Only the last chunk makes the body whole; every other way out of the
  // loop leaves it cut short, and a cut body is no body.
  while (pos < len) {
    const int32_t n = CopyLineBuf(src + pos, len - pos, line, kChunkLineArea - 1);
    if (n < 1)
      return 0;
    int64_t size = 0;
    if (!ReadChunkSize(line, n, size))
      return 0;
    pos += n;
    if (size == 0)
      return line[n - 1] == '\n' ? out : 0;  // a size line cut before its end may not be 0
    if (size > static_cast<int64_t>(len) - pos || size > static_cast<int64_t>(capacity) - out)
      return 0;
    // The output never overtakes the input: each chunk's bytes stand behind
    // at least its size line, so an in-place move is safe.
    std::memmove(dst + out, src + pos, static_cast<size_t>(size));
    out += static_cast<int32_t>(size);
    pos += static_cast<int32_t>(size);
    if (EndsChunkData(src + pos, len - pos))
      pos += 2;
  }
  return 0;
}

int32_t GetReplyBody(const char* raw, int32_t len, char* dst, int32_t capacity)
{
  if (raw == nullptr || dst == nullptr || len < 1 || capacity < 1)
    return 0;
  HeadPlace head;
  if (FindFinalHead(raw, len, 0, head) != HeadFound::kFinal)
    return 0;
  const int32_t bodyStart = head.end + 4;
  const int32_t bodyLen = len - bodyStart;
  const Framing framing = ReadFraming(raw, head);
  if (framing.kind == Framing::kUnreadable)
    return 0;
  if (framing.kind == Framing::kChunked)
    return DecodeChunkedBody(raw + bodyStart, bodyLen, dst, capacity);
  // A declared length is the body: a shorter one was cut short (the peer
  // closed or fell silent before its end), and bytes past it belong to no
  // body.
  if (framing.kind == Framing::kDeclared && bodyLen < framing.length)
    return 0;
  const int32_t n = framing.kind == Framing::kDeclared ? static_cast<int32_t>(framing.length) : bodyLen;
  if (n < 1 || n >= capacity)
    return 0;
  std::memmove(dst, raw + bodyStart, static_cast<size_t>(n));
  return n;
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

  RequestAddress address;
  if (!ReadAddress(url, urlLen, address))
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
    const int32_t stored = ReceiveReply(s, reply, capacity, timeoutSeconds, deadline,
                                        FloorRate(limits.FloorBytesPerSecond), piece);
    if (stored > 0)
      result = GetReplyBody(reply, stored, reply, capacity);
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

  RequestAddress address;
  if (!ReadAddress(url, urlLen, address))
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
    const int32_t stored = ReceiveReply(s, reply, capacity, timeoutSeconds, deadline,
                                        FloorRate(limits.FloorBytesPerSecond), area);
    if (stored > 0)
      result = GetReplyBody(reply, stored, reply, capacity);
  }
  platform::TheSockets().Close(s);
  return result;
}

}  // namespace qv
