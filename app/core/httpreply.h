// The reading of an HTTP/1.1 reply from its bytes: the status line, the head
// fields, how the head frames the body, and the one chunk reader. Pure
// functions and readers on bytes; the exchange on the socket
// (core/http.h) feeds them as the bytes arrive, the fuzz targets feed them
// directly.
//
// Lines end at their LF; a CR before it is dropped. A reply is a status line
// ("HTTP/" digit "." digit, a blank and three digits), its head fields and
// the empty line that ends the head, then the body. Interim heads (100 to
// 199) before the reply's own frame nothing and are passed over; a switch of
// protocols (101, never asked for) fails the reply. A head line that begins
// with a blank continues the field above it. The body is framed by chunked
// transfer coding, a Content-Length, or the close; a 204 or 304 reply ends
// at its head. Whatever the status, the body is the answer.
#pragma once
#include <cstdint>

namespace qv {

// The longest line of a chunked body (a size line or a trailer line), its
// line end included.
inline constexpr int32_t kHttpChunkLineMax = 1023;

// Reads a chunked body as its bytes arrive and moves each chunk's data to the
// destination as it comes: the bytes of a body are moved once, whether they
// come in one piece or in many. The destination may be the buffer the bytes
// arrive in, at or before the body's start: the output never overtakes the
// input. A size line is hexadecimal digits, optional blanks and
// ";" extensions, and its line end; a chunk's data is followed by its line
// end; the last chunk (size 0) by trailer lines and an empty line. Anything
// else fails the body, as does a line longer than kHttpChunkLineMax or a
// chunk past the destination's capacity.
class HttpChunkReader {
 public:
  enum Result { kMore, kWhole, kFailed };

  HttpChunkReader(char* dst, int32_t capacity) : dst_(dst), capacity_(capacity) {}
  // Where the body starts in the bytes Read is given.
  void Start(int32_t bodyStart) { pos_ = scan_ = bodyStart; }
  // The bytes so far, `len` of them: the same bytes as before with more
  // behind (those before the reader's place may since hold the output).
  Result Read(const char* raw, int32_t len);
  // The body once the bytes have ended without its empty last line: whole
  // when its last chunk came (its trailers are never used), else cut
  // short: -1.
  int32_t AtEnd() const { return state_ == kTrailers || state_ == kDone ? out_ : -1; }
  int32_t Written() const { return out_; }
  // Where the body ended in the bytes, once whole.
  int32_t End() const { return pos_; }

 private:
  enum State { kSizeLine, kData, kDataEnd, kTrailers, kDone, kBroken };
  // The next line from pos_, through its LF; 0 while it has not come whole,
  // -1 when it is longer than a line may be.
  int32_t NextLine(const char* raw, int32_t len);
  Result Fail()
  {
    state_ = kBroken;
    return kFailed;
  }

  char* dst_;
  int32_t capacity_;
  State state_ = kSizeLine;
  int32_t pos_ = 0;   // the first byte not yet read
  int32_t scan_ = 0;  // where the search for the current line's LF goes on
  int64_t left_ = 0;  // data bytes of the current chunk still to come
  int32_t out_ = 0;
};

// Reads a whole reply as its bytes arrive, by its own framing: its end is
// known as soon as its last byte is in, and a reply that cannot be read is
// known as soon as the bytes that show it are. The body goes to the
// destination (which may be the buffer the reply arrives in): a chunked body
// as it comes, any other once it is whole.
class HttpReplyReader {
 public:
  enum Result { kMore, kWhole, kFailed };

  HttpReplyReader(char* dst, int32_t capacity) : dst_(dst), capacity_(capacity), chunks_(dst, capacity) {}
  // The reply so far, `len` bytes: the same bytes as before with more behind.
  Result Read(const char* raw, int32_t len);
  // The body length once the bytes have ended (the peer closed or fell
  // silent) before the framing said the reply was whole: a reply without a
  // length ends here, any other is cut short (0). Also the body length of a
  // reply already whole, 0 for one that failed.
  int32_t AtEnd(const char* raw, int32_t len);
  // Once whole: the body's length, and where the reply ended in the bytes.
  int32_t BodyLength() const { return body_; }
  int32_t End() const { return end_; }

 private:
  enum State { kHead, kDeclared, kToTheEnd, kChunked, kDone, kBroken };
  Result ReadHead(const char* raw, int32_t len);
  Result Framed(const char* raw, int32_t len);
  Result Whole(int32_t body, int32_t end);
  Result Fail()
  {
    state_ = kBroken;
    body_ = 0;
    return kFailed;
  }
  // Moves a body that stands whole at bodyStart_ to the destination.
  int32_t MoveBody(const char* raw, int64_t length);

  char* dst_;
  int32_t capacity_;
  State state_ = kHead;
  int32_t headStart_ = 0;  // the status line of the head being read
  int32_t lineStart_ = 0;  // the head line being read
  int32_t scan_ = 0;       // where the search for its LF goes on
  int32_t status_ = -1;
  int32_t bodyStart_ = 0;
  int64_t declared_ = 0;
  int32_t body_ = 0;
  int32_t end_ = 0;
  HttpChunkReader chunks_;
};

// Moves the body of a raw reply (decoded when chunked) to dst; source and
// destination may be the same buffer. The reply is read as HttpReplyReader
// reads it, its bytes ending at len. 0 when there is no status line or no
// head end, no body (also a 204 or 304 reply), a plain body that is not
// below the capacity or is shorter than its Content-Length, a Content-Length
// that is no plain number, a Content-Length or Transfer-Encoding name with a
// blank before its colon, a 101 head, a transfer coding other than chunked,
// or a chunked body that DecodeChunkedBody refuses.
int32_t GetReplyBody(const char* raw, int32_t len, char* dst, int32_t capacity);
// True when the head's Transfer-Encoding fields (name in any case, each a
// comma list of codings, several fields one list, folded lines joined;
// blanks around a coding and empty items ignored, identity passed over) name
// chunked and no other coding. The head's first line is its status line.
// Lines of any length are looked at.
bool IsChunkedReply(const char* head, int32_t headLen);
// Decodes a chunked body with HttpChunkReader; the number of bytes written
// once its last chunk (size 0, its line whole) is reached. 0 when the data
// ends before it or the reader fails it: such a body is cut short or
// broken. src and dst may be the same buffer, or dst may lie before src in
// one buffer.
int32_t DecodeChunkedBody(const char* src, int32_t len, char* dst, int32_t capacity);

}  // namespace qv
