// The program's blocking HTTP/1.1 client: the exchange on the socket. One
// request per connection: it connects, sends the request, and reads the
// reply until it ends, with the reply reader of core/httpreply.h, the body
// handed back at the start of the caller's buffer. The address of a request
// is read by core/httpaddress.h. Plain HTTP only (an https URL goes out in
// clear to port 80 unless it names a port). Whatever the status, the body
// is the answer.
//
// The raw reply is stored only up to capacity - 1 bytes; a reply longer than
// that fails whole (its pieces that fit are never handed back with a hole
// where the others were). A reply whose head declares a Content-Length is
// that many body bytes, and one with chunked as its transfer coding ends
// with its last chunk: either is read until it is whole, not until the peer
// closes, and one cut short fails. A reply that declares no length is read
// until the peer closes or stays silent for the idle timeout. A reply whose
// bytes cannot be read as a reply fails as soon as they show it. A receive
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

// Connect to a dotted IPv4 text, given up after timeoutSeconds (0: as long
// as the system waits); kInvalidSocket on failure.
platform::Socket ConnectServer(const char* dotted, int32_t port, int32_t timeoutSeconds = 0);

}  // namespace qv
