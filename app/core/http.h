// The program's blocking HTTP/1.1 client: one request per connection, the
// reply read until it ends, the body handed back at the start of the
// caller's buffer. Plain HTTP only (an https URL goes out in clear to port 80
// unless it names a port). Whatever the status, the body is the answer; the
// status line is read only to pass over interim heads (100 Continue, 102,
// 103: they may come unasked before the reply's own head), to refuse a
// switch of protocols (101, never asked for) and to end a 204 or 304 reply
// at its head. Chunked replies are decoded.
//
// The raw reply is stored only up to capacity - 1 bytes; a reply longer than
// that fails whole (its pieces that fit are never handed back with a hole
// where the others were). A reply whose head declares a Content-Length is
// that many body bytes, and one with chunked as its transfer coding ends
// with its last chunk: either is read until it is whole, not until the peer
// closes, and one cut short fails. A reply that declares no length is read
// until the peer closes or stays silent for the idle timeout. A receive
// error (a reset) fails a reply, whatever its framing. No terminator is
// written behind the body: callers that read it as text zero their buffer
// first.
//
// Besides the idle timeout every request has a deadline, counted from the
// call: a peer that keeps trickling bytes cannot hold the caller longer. A
// request that must outlast any deadline (a large download piece on a slow
// line) names a floor rate instead: after its first minute a reply that has
// brought less than that on average is given up. A stop, asked between short
// waits, ends a request from another thread, also while it connects; a
// stopped request looks no host up. A reply that the floor or the stop ended
// fails, whatever its framing: what had arrived is not known to be all of
// it. When the deadline passes, what the socket already holds is taken
// without a wait, and the reply is kept if that makes it whole by its framing
// or the peer has closed: a caller on a window's thread may have spent the
// time in another handler while the reply came.
//
// Sockets must have been started (platform::Sockets::StartUp) before the first call.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/socket.h"

namespace qv {

inline constexpr int32_t kHttpGet = 1;
inline constexpr int32_t kHttpPost = 2;  // form POST of the body

// A moment some milliseconds after the object was made, on the platform's
// tick count. With a stop it has passed as soon as the stop answers true.
class Deadline {
 public:
  explicit Deadline(int32_t ms, const std::function<bool()>* stop = nullptr);
  // Milliseconds left; 0 once it has passed.
  int32_t LeftMs() const;
  bool Passed() const { return LeftMs() == 0; }
  // The shorter of `ms` and what is left.
  int32_t Cap(int32_t ms) const;
  bool Stoppable() const { return stop_ != nullptr && *stop_; }
  // True once the stop has answered true; it is not asked again.
  bool StopCame() const { return stopCame_; }

 private:
  uint64_t end_;
  const std::function<bool()>* stop_;
  mutable bool stopCame_ = false;
};

// The deadline of a request that names none. Callers on the window's thread
// name shorter ones.
inline constexpr int32_t kHttpDeadlineMs = 5 * 60 * 1000;
// A deadline that never passes in practice (24 days).
inline constexpr int32_t kHttpNoDeadline = INT32_MAX;
// A floor rate is first looked at this long after the reply is awaited.
inline constexpr int32_t kHttpFloorGraceMs = 60 * 1000;
inline constexpr int32_t kHttpStopCheckMs = platform::Sockets::kStopCheckMs;

// What ends a request besides its idle timeout.
struct HttpLimits {
  HttpLimits() = default;
  explicit HttpLimits(int32_t deadlineMs, std::function<bool()> stop = {})
      : DeadlineMs(deadlineMs), Stop(std::move(stop))
  {
  }

  // The whole exchange, from the call; below 1 ms nothing is sent.
  int32_t DeadlineMs = kHttpDeadlineMs;
  // Above 0: a reply that, kHttpFloorGraceMs after the request went out or
  // at any time later, has brought fewer bytes than this many a second on
  // average is given up, and the request fails.
  int32_t FloorBytesPerSecond = 0;
  // Asked every kHttpStopCheckMs while the request connects or waits; true
  // ends it as a passed deadline does.
  std::function<bool()> Stop;
};

// Body length in the reply buffer; 0 on any failure or an empty body.
int32_t SendHttpRequest(const char* url, int32_t urlLen, const char* body, int32_t bodyLen, char* reply,
                        int32_t capacity, int32_t timeoutSeconds, int32_t method,
                        const HttpLimits& limits = HttpLimits());

// POSTs the data as the one part "File1" of a multipart/form-data request.
// fileName is a terminated text and fileNameLen its length. 0 on any failure
// (also when the request head would not fit its 4,096-byte area; then nothing
// is sent).
int32_t PostUploadFile(const char* url, int32_t urlLen, const char* data, int32_t dataLen, const char* fileName,
                       int32_t fileNameLen, char* reply, int32_t capacity, int32_t timeoutSeconds);
// The same; `whileWaiting` runs once the whole request is sent, before the
// reply is read, so that the caller's next work overlaps the peer's.
int32_t PostUploadFile(const char* url, int32_t urlLen, const char* data, int32_t dataLen, const char* fileName,
                       int32_t fileNameLen, char* reply, int32_t capacity, int32_t timeoutSeconds,
                       const std::function<void()>& whileWaiting, const HttpLimits& limits = HttpLimits());

// The longest request target (path and query) a request carries. A URL with
// a longer one fails the request before anything is sent: a target is never
// cut, so callers that build long queries keep them within this.
inline constexpr int32_t kHttpTargetMax = 2047;

// A URL is read as URLs are read: an optional scheme before "://", then the
// authority (a host, or a host, a colon and a port), which ends at the first
// "/", "?" or "#", then an optional path, an optional query from its "?",
// and a fragment from "#", which is never sent.
// hostLen holds the host capacity on entry and the host length on return.
// The port is 80 unless the authority names one (1..65535).
bool ParseUrl(const char* url, int32_t urlLen, char* host, int32_t& hostLen, char* scheme, int32_t schemeCapacity,
              int32_t& schemeLen, int32_t& port);
bool ParseHostAndPort(const char* text, int32_t len, char* host, int32_t& hostLen, int32_t& port);
// The request target: the URL's path ("/" when it has none) followed by its
// query; the length (at least 1),
// or 0 when the capacity is below 1 or the target is longer than the
// capacity (it is never cut).
int32_t GetUrlPath(const char* url, int32_t urlLen, char* target, int32_t capacity);
// Connect to a dotted IPv4 text, given up after timeoutSeconds (0: as long
// as the system waits); kInvalidSocket on failure.
platform::Socket ConnectServer(const char* dotted, int32_t port, int32_t timeoutSeconds = 0);

// Moves the body of a raw reply (decoded when chunked) to dst; source and
// destination may be the same buffer. Interim heads before the reply's own
// are passed over. A Content-Length of the head is the body's length: bytes
// past it are not part of it. 0 when there is no head end, no body (also a
// 204 or 304 reply), a plain body that is not below the capacity or is
// shorter than the Content-Length, a Content-Length that is no plain number,
// a Content-Length or Transfer-Encoding name with a blank before its colon, a
// 101 head, a transfer coding other than chunked, or a chunked body that
// DecodeChunkedBody refuses.
int32_t GetReplyBody(const char* raw, int32_t len, char* dst, int32_t capacity);
// True when the head's Transfer-Encoding lines (name in any case, each a
// comma list of codings, several lines one list; blanks around a coding and
// empty items ignored, identity passed over) name chunked and no other
// coding. Lines of any length are looked at.
bool IsChunkedReply(const char* head, int32_t headLen);
// Decodes a chunked body; the number of bytes written once the last chunk
// (size 0, its line whole) is reached. 0 when the data ends before it, a
// size line cannot be read, or a chunk runs past the data or the capacity:
// such a body is cut short. src and dst may be the same buffer, or dst may
// lie before src in one buffer.
int32_t DecodeChunkedBody(const char* src, int32_t len, char* dst, int32_t capacity);

}  // namespace qv
